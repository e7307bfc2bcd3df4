// The conversions at the boundary of the compiled-material interfaces (UMAT, UDSM, MFront) and
// the opening of a library that is not there.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "LibraryConventions.hpp"
#include "SharedLibrary.hpp"

namespace lc = library_conventions;

namespace {

const Vector6d ours = (Vector6d() << 100.0, 50.0, 25.0, 4.0, 3.0, 2.0).finished();  // xx yy zz xy xz yz

}  // namespace

TEST(LibraryConventions, UmatKeepsTheOrderAndReversesTheSign) {
  double theirs[6];
  lc::to_umat(ours, theirs);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(theirs[i], -ours(i));
  EXPECT_EQ(lc::from_umat(theirs), ours);
}

TEST(LibraryConventions, UdsmTradesXzAndYz) {
  double theirs[6];
  lc::to_udsm(ours, theirs);  // xx yy zz xy yz zx
  EXPECT_EQ(theirs[4], -2.0);  // yz
  EXPECT_EQ(theirs[5], -3.0);  // zx
  EXPECT_EQ(lc::from_udsm(theirs), ours);
  // a UDSM stiffness with a modulus of its own per shear component lands on our positions
  double D[36] = {};
  D[3 + 6 * 3] = 1.0;  // xy
  D[4 + 6 * 4] = 2.0;  // yz
  D[5 + 6 * 5] = 3.0;  // zx
  const Matrix6d converted = lc::tangent_from_udsm(D);
  EXPECT_EQ(converted(3, 3), 1.0);
  EXPECT_EQ(converted(4, 4), 3.0);  // xz
  EXPECT_EQ(converted(5, 5), 2.0);  // yz
}

TEST(LibraryConventions, MandelShearFactorsAndTheIsotropicStiffness) {
  double stress[6], strain[6];
  lc::stress_to_mfront(ours, stress);
  lc::strain_to_mfront(ours, strain);
  EXPECT_DOUBLE_EQ(stress[3], -std::sqrt(2.0) * 4.0);
  EXPECT_DOUBLE_EQ(strain[3], -4.0 / std::sqrt(2.0));  // gamma / sqrt2 = sqrt2 eps
  const Vector6d back = lc::stress_from_mfront(stress);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(back(i), ours(i));
  // lambda 1x1 + 2 mu I in Mandel notation (row-major) is ours with mu on the shear diagonal
  const double lambda = 7.0, mu = 3.0;
  double K[36] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) K[6 * i + j] = lambda;
  for (int i = 0; i < 6; ++i) K[6 * i + i] += 2.0 * mu;
  const Matrix6d D = lc::tangent_from_mfront(K);
  EXPECT_DOUBLE_EQ(D(0, 0), lambda + 2.0 * mu);
  EXPECT_DOUBLE_EQ(D(0, 1), lambda);
  for (int i = 3; i < 6; ++i) EXPECT_DOUBLE_EQ(D(i, i), mu);
  // and the work is the same in both conventions: sigma . d eps
  const Vector6d d_eps = (Vector6d() << 1e-3, -2e-3, 5e-4, 3e-3, -1e-3, 2e-3).finished();
  double m_eps[6];
  lc::strain_to_mfront(d_eps, m_eps);
  double work = 0.0;
  for (int i = 0; i < 6; ++i) work += stress[i] * m_eps[i];
  EXPECT_NEAR(work, ours.dot(d_eps), 1e-15);
}

TEST(SharedLibrary, AMissingLibraryIsRefusedWithItsPath) {
  try {
    SharedLibrary::open("no/such/libmaterial.so", true);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot open the library 'no/such/libmaterial.so'"), std::string::npos);
  }
}
