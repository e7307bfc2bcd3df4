// Elastic moduli, the isotropic linear elastic matrix with its parameter check, and the
// purely elastic solve.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.hpp"
#include "concrete_models.hpp"

using namespace core_test;

// Local to this file: the test executable links other suites with helpers of their own.
namespace {

namespace {

// With p' = 1 and an increment and kappa both 0.1, the exponent is exactly 1, so the expected bulk
// moduli below can be written in closed form with e.
const double e = std::exp(1.0);
// A comparison such as nan <= 0 is false, so a NaN modulus needs a check of its own; the parameter
// cases below expect a separate message for it.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Component order is xx, yy, zz, xy, xz, yz, which is what head<3>() for normal and tail<3>() for
// shear components rely on. Shear values go in unscaled, so the caller decides whether they are
// stresses or engineering strains.
Vector6d voigt(double xx, double yy, double zz, double xy, double xz, double yz) {
  Vector6d v;
  v << xx, yy, zz, xy, xz, yz;
  return v;
}

class ElasticTest : public testing::Test {
 protected:
  // The logger is shared by the whole process, so a test that raises the level to verbose would
  // leave it raised for the next one without this reset.
  void TearDown() override { model.initialise_log("none"); }
  // K = 20 and G = 12 belong together at a Poisson's ratio of 0.25: 3 * 20 * (1 - 0.5) / (2 *
  // 1.25) = 12.
  ConstantModuliElastic model{20.0, 12.0};
};

}  // namespace

// Each construction sets the level of the one shared logger, so the second object, built without a
// threshold, puts it back to none although the first asked for info. isZero(0) allows no
// tolerance, so both matrices must start as exact zeros.
TEST(ElasticConstruction, BaseRunsWithNoneThenOwnThreshold) {
  ConstantModuliElastic first(1.0, 1.0, "info");
  EXPECT_EQ(logging::Logger::get()->get_max_severity(), logging::Severity::info);
  EXPECT_TRUE(first.D_e.isZero(0));
  EXPECT_TRUE(first.D.isZero(0));
  ConstantModuliElastic second(1.0, 1.0);
  EXPECT_EQ(logging::Logger::get()->get_max_severity(), logging::Severity::none);
}

// ---------------------------------------------------------------------------------------
// Moduli

TEST_F(ElasticTest, VolumetricStrainIsTraceWhateverTheShear) {
  // The diagonal sums to exactly 1 in binary, and the large unsymmetric off-diagonal entries would
  // show up at once if any of them leaked into the trace.
  Matrix3d M;
  M << 0.5, 7, -3, 2, 0.25, 11, -9, 4, 0.25;
  EXPECT_DOUBLE_EQ(model.compute_Delta_epsilon_vol(M), 1.0);
  EXPECT_DOUBLE_EQ(model.compute_Delta_epsilon_vol(voigt_to_tensor(voigt(1e-3, -2e-3, 4e-3, 1, 1, 1))), 3e-3);
}

// One input set for the bulk modulus. The name becomes part of the test name, so it must be unique
// and use only letters, digits and underscores.
struct ButterfieldCase {
  std::string name;
  double p_prime, Delta_epsilon_vol, kappa, tolerance, expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the struct.
void PrintTo(const ButterfieldCase& c, std::ostream* os) { *os << c.name; }

class ButterfieldTest : public ElasticTest, public testing::WithParamInterface<ButterfieldCase> {};

TEST_P(ButterfieldTest, BulkModulus) {
  const ButterfieldCase& c = GetParam();
  // The tolerance is relative to the expected value, so a case with an expected modulus of zero
  // would demand an exact match.
  EXPECT_NEAR(model.compute_K_Butterfield(c.p_prime, c.Delta_epsilon_vol, c.kappa, c.tolerance), c.expected,
              1e-12 * std::abs(c.expected));
}

// The secant form is p' (exp(de / kappa) - 1) / de: compression gives (e - 1) / 0.1. Once |de| is
// no larger than the tolerance the tangent p' / kappa applies, 1 / 0.1 = 10 or 50 / 0.02 = 2500.
// At de = 1e-10 the exact secant is about 5e-9 above 10, far outside the 1e-11 allowed, so these
// cases do tell the two branches apart. With both increment and tolerance zero, the secant would
// be 0 / 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButterfieldTest,
    testing::Values(ButterfieldCase{"compression", 1, 0.1, 0.1, 1e-10, 10 * (e - 1)},
                    ButterfieldCase{"swelling", 1, -0.1, 0.1, 1e-10, 10 * (1 - 1 / e)},
                    ButterfieldCase{"zero_increment_is_tangent", 1, 0.0, 0.1, 1e-10, 10},
                    ButterfieldCase{"increment_equal_to_tolerance_is_tangent", 1, 1e-10, 0.1, 1e-10, 10},
                    ButterfieldCase{"negative_increment_equal_to_tolerance", 1, -1e-10, 0.1, 1e-10, 10},
                    ButterfieldCase{"zero_increment_zero_tolerance", 50, 0.0, 0.02, 0.0, 2500}),
    [](const testing::TestParamInfo<ButterfieldCase>& info) { return info.param.name; });

TEST_F(ElasticTest, ButterfieldSecantModulusReproducesTheLogarithmicLaw) {
  // ln(p'_1 / p'_0) = Delta eps_vol / kappa, so K Delta eps_vol must equal p'_1 - p'_0.
  std::mt19937 gen(7);
  // The exponent de / kappa is at most 0.05 / 0.005 = 10 in size, so exp stays near 22000 at most
  // and cannot overflow.
  std::uniform_real_distribution<double> p(1.0, 500.0), eps(-0.05, 0.05), kappa(0.005, 0.1);
  for (int trial = 0; trial < 100; ++trial) {
    const double p0 = p(gen), de = eps(gen), k = kappa(gen);
    const double K = model.compute_K_Butterfield(p0, de, k, 1e-12);
    // The allowed error grows with exp(|de| / k), the larger of the two exponentials, so that
    // swelling draws with a small p'_1 are not held to a tighter bound than p0 itself supports.
    EXPECT_NEAR(K * de, p0 * std::exp(de / k) - p0, 1e-10 * p0 * std::exp(std::abs(de) / k));
  }
  // Just past the tolerance the secant modulus is close to the tangent one.
  EXPECT_NEAR(model.compute_K_Butterfield(100.0, 2e-9, 0.1, 1e-9), 1000.0, 1e-4);
}

// Expected values follow G = 3K(1 - 2 nu) / (2 (1 + nu)).
struct ShearModulusCase {
  double K, nu, expected;
};
// The case as CTest lists it (GoogleTest would print the bytes of the struct).
void PrintTo(const ShearModulusCase& c, std::ostream* os) { *os << "K=" << c.K << ",nu=" << c.nu; }

class ShearModulusTest : public ElasticTest, public testing::WithParamInterface<ShearModulusCase> {};

TEST_P(ShearModulusTest, FromBulkModulusAndPoissonsRatio) {
  EXPECT_NEAR(model.compute_G_given_K_nu(GetParam().K, GetParam().nu), GetParam().expected, 1e-12);
}

// At nu = 0.5 the factor 1 - 2 nu vanishes and G is 0, while nu = 0 gives 3 * 30 / 2 = 45. A
// negative ratio is accepted as well: 100 and -0.5 give 300 * 2 / 1 = 600.
INSTANTIATE_TEST_SUITE_P(Cases, ShearModulusTest,
                         testing::Values(ShearModulusCase{20, 0.25, 12}, ShearModulusCase{20, 0.5, 0},
                                         ShearModulusCase{30, 0.0, 45},
                                         // Through Young's modulus: E = 3K(1 - 2 nu), G = E / (2 (1 + nu)).
                                         ShearModulusCase{100, 0.3, 3 * 100 * (1 - 0.6) / (2 * 1.3)},
                                         ShearModulusCase{100, -0.5, 3 * 100 * 2.0 / (2 * 0.5)}));

TEST_F(ElasticTest, ModuliWriteVerboseRecords) {
  model.initialise_log("verbose");
  // Both calls run inside one capture, so the records must also appear in call order. The zero
  // increment takes the tangent branch, 1 / 0.1 = 10.
  const auto lines = capture_log([&] {
    model.compute_K_Butterfield(1.0, 0.0, 0.1, 1e-10);
    model.compute_G_given_K_nu(20.0, 0.25);
  });
  // An ASSERT, because indexing lines below would run past the end if a record were absent. The
  // severity text is padded to five characters, hence the trailing blank in the expected value.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].severity, "VERB ");
  EXPECT_EQ(lines[0].tag, "Elastic::compute_K_Butterfield");
  EXPECT_EQ(lines[0].message, "Bulk modulus, K = 10");
  EXPECT_EQ(lines[1].severity, "VERB ");
  EXPECT_EQ(lines[1].tag, "Elastic::compute_G_given_K_nu");
  EXPECT_EQ(lines[1].message, "Shear modulus, G = 12");

  // Verbose is more detailed than debug, so at the debug level the same call has to stay silent.
  model.initialise_log("debug");
  EXPECT_TRUE(capture_log([&] { model.compute_G_given_K_nu(20.0, 0.25); }).empty());
}

// ---------------------------------------------------------------------------------------
// Isotropic linear elastic matrix

TEST_F(ElasticTest, IsotropicMatrixEntries) {
  // The normal diagonal is K + 4G/3 = 20 + 16 = 36, the normal off-diagonal K - 2G/3 = 20 - 8 =
  // 12, and the shear diagonal is G = 12.
  const Matrix6d D = model.compute_isotropic_linear_elastic_matrix(20.0, 12.0);
  Matrix6d expected = Matrix6d::Zero();
  expected.topLeftCorner<3, 3>().setConstant(12.0);
  expected.topLeftCorner<3, 3>().diagonal().setConstant(36.0);
  expected.bottomRightCorner<3, 3>().diagonal().setConstant(12.0);
  EXPECT_TRUE(D.isApprox(expected, 1e-14)) << D;
  // isApprox compares norms and could let a tiny stray entry pass, so the coupling blocks are
  // tested for exact zeros. The extra parentheses keep the macro from splitting the template
  // arguments at the comma.
  EXPECT_TRUE((D.topRightCorner<3, 3>().isZero(0)));
  EXPECT_TRUE((D.bottomLeftCorner<3, 3>().isZero(0)));
}

TEST_F(ElasticTest, IsotropicMatrixSeparatesVolumetricAndShearResponse) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> modulus(0.1, 1e4), strain(-1e-3, 1e-3);
  for (int trial = 0; trial < 50; ++trial) {
    const double K = modulus(gen), G = modulus(gen);
    const Matrix6d D = model.compute_isotropic_linear_elastic_matrix(K, G);
    // Strains stay within 1e-3, so stresses are small against K + G and one bound scaled by the
    // moduli covers each draw.
    const double tol = 1e-12 * (K + G);
    EXPECT_TRUE(D.isApprox(D.transpose()));

    // Volumetric strain: p' = K eps_vol, no deviatoric stress.
    const double ev = strain(gen);
    const Vector6d volumetric = D * voigt(ev / 3, ev / 3, ev / 3, 0, 0, 0);
    EXPECT_NEAR(volumetric.head<3>().mean(), K * ev, tol);
    EXPECT_NEAR((volumetric.head<3>().array() - volumetric.head<3>().mean()).abs().maxCoeff(), 0.0, tol);
    // Exact zero is a fair demand here: each term of these sums is a product with a zero strain or
    // a zero matrix entry.
    EXPECT_TRUE(volumetric.tail<3>().isZero(0));

    // Deviatoric normal strain: s = 2 G e, no mean stress.
    const double a = strain(gen), b = strain(gen);
    // The third component makes the trace zero, so K drops out: (K + 4G/3) a + (K - 2G/3)(b - a -
    // b) = 2 G a.
    const Vector6d deviatoric = D * voigt(a, b, -a - b, 0, 0, 0);
    EXPECT_NEAR(deviatoric(0), 2 * G * a, tol);
    EXPECT_NEAR(deviatoric(1), 2 * G * b, tol);
    EXPECT_NEAR(deviatoric.head<3>().sum(), 0.0, 3 * tol);

    // Engineering shear strain: tau = G gamma.
    const double g1 = strain(gen), g2 = strain(gen), g3 = strain(gen);
    // The shear entries are engineering strains, twice the tensor components, which is why the
    // factor is G and not 2 G.
    const Vector6d shear = D * voigt(0, 0, 0, g1, g2, g3);
    EXPECT_TRUE(shear.head<3>().isZero(0));
    EXPECT_NEAR(shear(3), G * g1, tol);
    EXPECT_NEAR(shear(4), G * g2, tol);
    EXPECT_NEAR(shear(5), G * g3, tol);
  }
}

// ---------------------------------------------------------------------------------------
// Elastic parameter check

struct ParameterCase {
  // Used as the test name, so the same limits on characters and uniqueness apply as for the
  // Butterfield cases.
  std::string name;
  double K, G;
  std::vector<std::string> records;  // fatal messages, in order
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class ElasticParameterTest : public ElasticTest, public testing::WithParamInterface<ParameterCase> {};

TEST_P(ElasticParameterTest, FatalRecordsThenThrow) {
  const ParameterCase& c = GetParam();
  // Through the matrix function and directly.
  for (int direct = 0; direct < 2; ++direct) {
    // At the most detailed level any additional record would be captured too, so the size check
    // below also rules out extra messages.
    model.initialise_log("verbose");
    // Stays empty if nothing is thrown, which makes the comparison with the message fail. The
    // exception is caught inside the lambda so that capture_log returns normally with the records
    // written before the throw.
    std::string error;
    const auto lines = capture_log([&] {
      try {
        if (direct) model.check_elastic_parameters(c.K, c.G);
        else model.compute_isotropic_linear_elastic_matrix(c.K, c.G);
      } catch (const std::invalid_argument& ex) {
        error = ex.what();
      }
    });
    EXPECT_EQ(error, "Invalid elastic parameters.") << "direct " << direct;
    // Guards the loop below, which reads c.records at the same index as lines.
    ASSERT_EQ(lines.size(), c.records.size()) << "direct " << direct;
    for (size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].severity, "FATAL");
      EXPECT_EQ(lines[k].tag, "Elastic::check_elastic_parameters");
      EXPECT_EQ(lines[k].message, c.records[k]);
    }
  }

  // With logging off the throw is the same and nothing is written.
  model.initialise_log("none");
  // Only the type of the exception is checked in this pass, since the message was compared above;
  // the level none must suppress the records but not the throw.
  bool thrown = false;
  const auto lines = capture_log([&] {
    try {
      model.check_elastic_parameters(c.K, c.G);
    } catch (const std::invalid_argument&) {
      thrown = true;
    }
  });
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(lines.empty());
}

// The order of the messages fixes the order of the checks: both moduli for NaN first, then both
// for the sign. A NaN G with K = -5 therefore reports the shear modulus before the bulk modulus,
// and two NaN values give two records, not four, because NaN <= 0 is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElasticParameterTest,
    testing::Values(
        ParameterCase{"zero_G", 20, 0, {"Shear modulus less than or equal to zero."}},
        ParameterCase{"negative_K", -1, 12, {"Bulk modulus less than or equal to zero."}},
        ParameterCase{"nan_K", nan, 12, {"Bulk modulus is nan."}},
        ParameterCase{
            "nan_G_negative_K", -5, nan, {"Shear modulus is nan.", "Bulk modulus less than or equal to zero."}},
        ParameterCase{"both_nan", nan, nan, {"Bulk modulus is nan.", "Shear modulus is nan."}},
        ParameterCase{"both_zero",
                      0,
                      0,
                      {"Bulk modulus less than or equal to zero.", "Shear modulus less than or equal to zero."}}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return info.param.name; });

TEST_F(ElasticTest, ValidParametersPassSilently) {
  model.initialise_log("verbose");
  const auto lines = capture_log([&] {
    model.check_elastic_parameters(20.0, 12.0);
    // The limit is zero itself, not some small positive threshold, so even 1e-300 passes without a
    // record.
    model.check_elastic_parameters(1e-300, 1e-300);
  });
  EXPECT_TRUE(lines.empty());
}

// ---------------------------------------------------------------------------------------
// Elastic solve

namespace {

// Stress increment of isotropic elasticity written out component by component.
Vector6d isotropic_increment(double K, double G, const Vector6d& de) {
  // Works from the strain components instead of a matrix, so it checks the solve independently.
  // For de = (1e-3, -2e-4, 5e-4), ev is 1.3e-3 and ds(0) = 0.026 + 24 * (1e-3 - 1.3e-3 / 3) =
  // 0.0396, the same as 36 * 1e-3 + 12 * 3e-4.
  const double ev = de(0) + de(1) + de(2);
  Vector6d ds;
  for (int i = 0; i < 3; ++i) ds(i) = K * ev + 2 * G * (de(i) - ev / 3);
  for (int i = 3; i < 6; ++i) ds(i) = G * de(i);
  return ds;
}

double q_of(const Vector6d& s) {
  // For (100, 80, 60, 5, -3, 2) the differences give 0.5 * (400 + 400 + 1600) = 1200 and the shear
  // terms 3 * 38 = 114, so q is the root of 1314, about 36.25.
  const double a = s(0) - s(1), b = s(1) - s(2), c = s(2) - s(0);
  return std::sqrt(0.5 * (a * a + b * b + c * c) + 3 * (s(3) * s(3) + s(4) * s(4) + s(5) * s(5)));
}

}  // namespace

TEST_F(ElasticTest, SolveAppliesIncrementAndRefreshesEveryStressMeasure) {
  const Vector6d sigma0 = voigt(100, 80, 60, 5, -3, 2);
  const Vector6d de = voigt(1e-3, -2e-4, 5e-4, 4e-4, 0, -1e-4);
  model.set_sigma_prime_tilde(sigma0);
  model.set_Delta_epsilon_tilde(de);
  // Builds a fresh model whose measures come only from the stress setter, as the yardstick for
  // what solve must leave behind.
  const auto at = [](const Vector6d& sigma) {
    PlainModel r;
    r.set_sigma_prime_tilde(sigma);
    return r;
  };

  model.solve();
  // Taken from the stress the solve actually stored, not from sigma1; identical input is what
  // allows the exact comparisons of the derived measures below.
  const PlainModel reference = at(model.get_sigma_prime_tilde());
  const Vector6d ds = isotropic_increment(20.0, 12.0, de);
  const Vector6d sigma1 = sigma0 + ds;
  // A tolerance is needed here because isotropic_increment adds its terms in another order than
  // the matrix product and may round differently.
  EXPECT_TRUE(model.get_sigma_prime_tilde().isApprox(sigma1, 1e-14));
  EXPECT_EQ(model.sigma_prime, voigt_to_tensor(model.get_sigma_prime_tilde()));
  EXPECT_NEAR(model.get_p_prime(), sigma1.head<3>().mean(), 1e-12);
  EXPECT_NEAR(model.get_q(), q_of(sigma1), 1e-12);
  const Matrix6d D_iso = model.compute_isotropic_linear_elastic_matrix(20.0, 12.0);
  EXPECT_EQ(model.D_e, D_iso);
  EXPECT_EQ(model.D, D_iso);

  // compute_D_e saw the stress and strain tensors as they stood.
  ASSERT_EQ(model.seen_sigma_prime.size(), 1u);
  EXPECT_EQ(model.seen_sigma_prime[0], voigt_to_tensor(sigma0));
  EXPECT_EQ(model.seen_Delta_epsilon[0], voigt_to_tensor(de));

  // Every derived measure describes the new stress, as set_sigma_prime_tilde would leave it.
  EXPECT_EQ(model.get_I_1(), reference.get_I_1());
  EXPECT_EQ(model.get_I_2(), reference.get_I_2());
  EXPECT_EQ(model.get_I_3(), reference.get_I_3());
  EXPECT_EQ(model.get_J_2(), reference.get_J_2());
  EXPECT_EQ(model.get_J_3(), reference.get_J_3());
  EXPECT_EQ(model.sigma_prime_shifted, reference.sigma_prime_shifted);
  EXPECT_EQ(model.p_prime_shifted, reference.p_prime_shifted);
  EXPECT_EQ(model.theta_c, reference.theta_c);
  EXPECT_EQ(model.theta_s, reference.theta_s);
  EXPECT_EQ(model.sigma_1, reference.sigma_1);
  EXPECT_EQ(model.sigma_3, reference.sigma_3);
  EXPECT_EQ(model.equivalent_stress, reference.equivalent_stress);
  EXPECT_EQ(model.max_shear_stress, reference.max_shear_stress);
  EXPECT_EQ(model.Delta_epsilon_tilde, de);
  // The elastic solve does not mark the increment as used up, which is why the second call below
  // applies it once more.
  EXPECT_FALSE(model.solved);
  EXPECT_NEAR(model.get_I_1(), 3 * model.get_p_prime(), 1e-12);

  // A second solve applies the same increment again, from the updated stress.
  model.solve();
  EXPECT_TRUE(model.get_sigma_prime_tilde().isApprox(sigma0 + 2 * ds, 1e-14));
  EXPECT_NEAR(model.get_p_prime(), (sigma0 + 2 * ds).head<3>().mean(), 1e-12);
  EXPECT_NEAR(model.get_q(), q_of(sigma0 + 2 * ds), 1e-12);
  ASSERT_EQ(model.seen_sigma_prime.size(), 2u);
  EXPECT_TRUE(model.seen_sigma_prime[1].isApprox(voigt_to_tensor(sigma1), 1e-14));
  EXPECT_EQ(model.get_I_1(), at(model.get_sigma_prime_tilde()).get_I_1());
}

TEST_F(ElasticTest, ThrowingStiffnessLeavesStateUnchanged) {
  model.set_sigma_prime_tilde(voigt(50, 50, 50, 0, 0, 0));
  model.set_Delta_epsilon_tilde(voigt(1e-3, 0, 0, 0, 0, 0));
  // A successful solve first, so that D_e and D hold a known stiffness and the stress measures are
  // current before the failing one.
  model.solve();
  const Vector6d sigma = model.get_sigma_prime_tilde();
  const double p = model.get_p_prime(), q = model.get_q();

  model.fail_next = true;
  model.K = 99.0;  // a stiffness that must not reach D_e or D
  EXPECT_THROW(model.solve(), std::runtime_error);
  EXPECT_EQ(model.get_sigma_prime_tilde(), sigma);
  EXPECT_EQ(model.sigma_prime, voigt_to_tensor(sigma));
  EXPECT_EQ(model.get_p_prime(), p);
  EXPECT_EQ(model.get_q(), q);
  // The moduli are passed in explicitly, so the changed member K does not affect this matrix; it
  // is the stiffness left by the first solve.
  const Matrix6d D_iso = model.compute_isotropic_linear_elastic_matrix(20.0, 12.0);
  EXPECT_EQ(model.D_e, D_iso);
  EXPECT_EQ(model.D, D_iso);
}

TEST_F(ElasticTest, InvalidModuliInCompleteSolveThrowWithoutChangingStress) {
  // The constructor accepts the negative shear modulus. It is rejected only when solve builds the
  // stiffness, before the stress or D is written, so D still has its initial zeros.
  ConstantModuliElastic broken(20.0, -1.0);
  broken.set_sigma_prime_tilde(voigt(10, 5, 5, 0, 0, 0));
  broken.set_Delta_epsilon_tilde(voigt(1e-3, 0, 0, 0, 0, 0));
  EXPECT_THROW(broken.solve(), std::invalid_argument);
  EXPECT_EQ(broken.get_sigma_prime_tilde(), voigt(10, 5, 5, 0, 0, 0));
  EXPECT_TRUE(broken.D.isZero(0));
}

}  // namespace
