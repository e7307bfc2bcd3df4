// Stress state of a material point: Voigt conversions, invariants, Lode angles, principal
// stresses, the deviator stress q and its gradient.

#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "Voigt.hpp"
#include "concrete_models.hpp"

using namespace core_test;

// Local to this file: the test executable links other suites with helpers of their own.
namespace {

namespace {

// Fixes the ranges of the expected Lode angles: an arc cosine over three lies in [0, pi/3], an arc
// sine over three in [-pi/6, pi/6].
const double pi = std::acos(-1.0);

// Takes the components in the order the conversions use, with xz before yz. Shears are plain
// tensor components, not doubled.
Vector6d voigt(double xx, double yy, double zz, double xy, double xz, double yz) {
  Vector6d v;
  v << xx, yy, zz, xy, xz, yz;
  return v;
}

// Random symmetric stress with entries in [-scale, scale].
Vector6d random_stress(std::mt19937& gen, double scale) {
  // The caller's generator is taken by reference, so each call draws on; a copy would give every
  // trial the same stress.
  std::uniform_real_distribution<double> u(-scale, scale);
  Vector6d v;
  for (int i = 0; i < 6; ++i) v(i) = u(gen);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Voigt conversions

TEST(Voigt, TensorToVoigtReadsUpperTriangleOnly) {
  Matrix3d M;
  // The lower triangle holds 40, 50 and 60 against 4, 5 and 6 above, so averaging the two halves
  // (22 for xy) or reading the wrong one would show.
  M << 1, 4, 5, 40, 2, 6, 50, 60, 3;
  EXPECT_EQ(tensor_to_voigt(M), voigt(1, 2, 3, 4, 5, 6));
}

TEST(Voigt, VoigtToTensorIsSymmetricWithoutShearFactor) {
  const Matrix3d M = voigt_to_tensor(voigt(1, 2, 3, 4, 5, 6));
  Matrix3d expected;
  // Halving the shears, as for engineering strains, would put 2, 2.5 and 3 off the diagonal
  // instead of 4, 5 and 6.
  expected << 1, 4, 5, 4, 2, 6, 5, 6, 3;
  EXPECT_EQ(M, expected);
  EXPECT_EQ(tensor_to_voigt(M), voigt(1, 2, 3, 4, 5, 6));
}

// ---------------------------------------------------------------------------------------
// Construction and strain increment

TEST(ModelState, NewModelHasZeroStateAndDefaultIdentity) {
  PlainModel m;
  EXPECT_EQ(m.get_model_name(), "");
  EXPECT_EQ(m.get_model_type(), "None");
  // A precision of zero makes isZero exact: any entry other than zero fails, however small.
  EXPECT_TRUE(m.get_sigma_prime_tilde().isZero(0));
  EXPECT_TRUE(m.sigma_prime.isZero(0));
  EXPECT_TRUE(m.Delta_epsilon_tilde.isZero(0));
  EXPECT_TRUE(m.D.isZero(0));
  EXPECT_EQ(m.eye, Matrix3d::Identity());
  // Compared approximately because a third has no exact binary value, and two ways of computing it
  // may differ in the last bit.
  EXPECT_TRUE(m.eye_over_3.isApprox(Matrix3d::Identity() / 3.0));
  EXPECT_EQ(m.stress_shift, 0.0);
  EXPECT_EQ(m.get_p_prime(), 0.0);
  EXPECT_EQ(m.get_q(), 0.0);
  EXPECT_EQ(m.get_I_1(), 0.0);
  EXPECT_EQ(m.get_J_2(), 0.0);
  EXPECT_FALSE(m.solved);

  m.set_model_name("Cam clay");
  m.set_model_type("Critical state");
  EXPECT_EQ(m.get_model_name(), "Cam clay");
  EXPECT_EQ(m.get_model_type(), "Critical state");
}

TEST(ModelState, SetDeltaEpsilonTildeBuildsTensorAndClearsSolved) {
  PlainModel m;
  // A nonzero stress comes first, so that a strain setter that disturbed it would be noticed
  // below.
  m.set_sigma_prime_tilde(voigt(10, 5, 5, 0, 0, 0));
  // Raised by hand, since no solve runs here; otherwise the check that the setter clears it would
  // pass trivially.
  m.solved = true;
  m.set_Delta_epsilon_tilde(voigt(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(m.Delta_epsilon_tilde, voigt(1, 2, 3, 4, 5, 6));
  Matrix3d expected;
  expected << 1, 4, 5, 4, 2, 6, 5, 6, 3;
  EXPECT_EQ(m.Delta_epsilon, expected);
  EXPECT_FALSE(m.solved);
  // The stress state is not touched.
  EXPECT_EQ(m.get_sigma_prime_tilde(), voigt(10, 5, 5, 0, 0, 0));
  EXPECT_DOUBLE_EQ(m.get_I_1(), 20.0);
}

TEST(ModelState, SetSigmaPrimeTildeLeavesStrainAndSolvedAlone) {
  PlainModel m;
  m.set_Delta_epsilon_tilde(voigt(1, 2, 3, 4, 5, 6));
  // Must follow the strain setter, which clears this flag; in the other order the check below
  // would fail.
  m.solved = true;
  m.set_sigma_prime_tilde(voigt(3, 2, 1, 0.5, 0.25, 0.125));
  EXPECT_TRUE(m.solved);
  EXPECT_EQ(m.Delta_epsilon_tilde, voigt(1, 2, 3, 4, 5, 6));
  EXPECT_EQ(m.sigma_prime, voigt_to_tensor(voigt(3, 2, 1, 0.5, 0.25, 0.125)));
}

// ---------------------------------------------------------------------------------------
// Derived quantities of hand-worked stress states

struct StressCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  Vector6d stress;
  // Rows are filled by position, so reordering or inserting fields here silently shifts the
  // expected values. I_2 is the sum of the principal minors: 10*5 + 5*5 + 10*5 = 125 for triaxial
  // compression.
  double I_1, I_2, I_3, J_2, J_3;
  double p_prime, q;
  double sigma_1, sigma_2, sigma_3;
  double max_shear;
  // With x = 1.5 sqrt(3) J_3 / J_2^1.5, theta_c is acos(x)/3 and theta_s is asin(x)/3, so the two
  // add up to pi/6 in each row.
  double theta_c, theta_s;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StressCase. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class StressStateTest : public testing::TestWithParam<StressCase> {};

TEST_P(StressStateTest, DerivedQuantities) {
  const StressCase& c = GetParam();
  PlainModel m;
  m.set_sigma_prime_tilde(c.stress);
  // Scales with the largest component but never drops below 1e-12, so the zero state keeps a
  // usable tolerance. For a largest stress of 10 it is 1e-11; the factors of 100 and 1000 below
  // allow for invariants that grow with the square and cube of stress.
  const double tol = 1e-12 * std::max(1.0, c.stress.cwiseAbs().maxCoeff());

  EXPECT_EQ(m.get_sigma_prime_tilde(), c.stress);
  EXPECT_EQ(m.sigma_prime, voigt_to_tensor(c.stress));
  EXPECT_NEAR(m.get_I_1(), c.I_1, tol);
  EXPECT_NEAR(m.get_I_2(), c.I_2, 100 * tol);
  EXPECT_NEAR(m.get_I_3(), c.I_3, 1000 * tol);
  EXPECT_NEAR(m.get_J_1(), 0.0, tol);
  EXPECT_NEAR(m.get_J_2(), c.J_2, 100 * tol);
  EXPECT_NEAR(m.get_J_3(), c.J_3, 1000 * tol);
  EXPECT_NEAR(m.get_p_prime(), c.p_prime, tol);
  // Equals the unshifted mean because stress_shift keeps its default of zero in these cases.
  EXPECT_NEAR(m.p_prime_shifted, c.p_prime, tol);
  EXPECT_NEAR(m.get_q(), c.q, tol);
  EXPECT_NEAR(m.equivalent_stress, c.q, 1e-9);
  EXPECT_NEAR(m.sigma_1, c.sigma_1, tol);
  EXPECT_NEAR(m.sigma_2, c.sigma_2, tol);
  EXPECT_NEAR(m.sigma_3, c.sigma_3, tol);
  EXPECT_NEAR(m.max_shear_stress, c.max_shear, tol);
  // Where |cos 3 theta| = 1 the angle is only resolved to about sqrt(eps).
  EXPECT_NEAR(m.theta_c, c.theta_c, 1e-6);
  EXPECT_NEAR(m.theta_s, c.theta_s, 1e-6);
  EXPECT_EQ(m.theta_s_bar, -m.theta_s);
}

// In pure shear of 10 the principal stresses are 10, 0 and -10, so J_2 = 100, q = sqrt(300) and
// J_3 = 0, which puts theta_c halfway, at pi/6. In the last row x is about 0.338, so theta_c is
// about 0.409 and theta_s about 0.115.
INSTANTIATE_TEST_SUITE_P(
    HandWorked, StressStateTest,
    testing::Values(
        StressCase{"zero", voigt(0, 0, 0, 0, 0, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, pi / 6, 0},
        // Triaxial compression: s = (10/3, -5/3, -5/3), cos 3 theta = 1.
        StressCase{"triaxial_compression", voigt(10, 5, 5, 0, 0, 0), 20, 125, 250, 25.0 / 3, 250.0 / 27, 20.0 / 3, 5,
                   10, 5, 5, 2.5, 0, pi / 6},
        // Triaxial extension: s = (5/3, 5/3, -10/3), cos 3 theta = -1.
        StressCase{"triaxial_extension", voigt(10, 10, 5, 0, 0, 0), 25, 200, 500, 25.0 / 3, -250.0 / 27, 25.0 / 3, 5,
                   10, 10, 5, 2.5, pi / 3, -pi / 6},
        StressCase{"pure_shear", voigt(0, 0, 0, 10, 0, 0), 0, -100, 0, 100, 0, 0, std::sqrt(300.0), 10, 0, -10, 10,
                   pi / 6, 0},
        // Principal stresses less than one apart must still come out fully ordered.
        // I_2 = 0.14 + 0.28 + 0.08, J_2 = 1.69/3 - 0.5, s = (-0.2333, 0.2667, -0.0333).
        StressCase{
            "close_principal_stresses", voigt(0.2, 0.7, 0.4, 0, 0, 0), 1.3, 0.5, 0.056, 1.69 / 3 - 0.5,
            (-0.7 / 3) * (0.8 / 3) * (-0.1 / 3), 1.3 / 3, std::sqrt(3 * (1.69 / 3 - 0.5)), 0.7, 0.4, 0.2, 0.25,
            std::acos(1.5 * std::sqrt(3.0) * ((-0.7 / 3) * (0.8 / 3) * (-0.1 / 3)) / std::pow(1.69 / 3 - 0.5, 1.5)) / 3,
            std::asin(1.5 * std::sqrt(3.0) * ((-0.7 / 3) * (0.8 / 3) * (-0.1 / 3)) / std::pow(1.69 / 3 - 0.5, 1.5)) /
                3}),
    [](const testing::TestParamInfo<StressCase>& info) { return info.param.name; });

TEST(StressState, ZeroStressGivesNegativeZeroThetaSBar) {
  PlainModel m;
  m.set_sigma_prime_tilde(Vector6d::Zero());
  EXPECT_EQ(m.theta_s, 0.0);
  // Negative zero compares equal to zero, so only the sign bit tells them apart. Negating theta_s
  // gives it; subtracting theta_s from zero would not.
  EXPECT_TRUE(std::signbit(m.theta_s_bar));
  EXPECT_DOUBLE_EQ(m.theta_c, pi / 6);
}

TEST(StressState, LodeAnglesStayFiniteAtTheClampedBounds) {
  // cos 3 theta rounds just past +-1 on these axisymmetric states; the clamp keeps the
  // arc functions defined.
  for (double scale : {1.0, 3.0, 7.0, 1e3, 1e-3}) {
    PlainModel m;
    m.set_sigma_prime_tilde(scale * voigt(10, 5, 5, 0, 0, 0));
    // Outside [-1, 1] acos and asin return NaN, which isfinite rejects.
    EXPECT_TRUE(std::isfinite(m.theta_c) && std::isfinite(m.theta_s)) << scale;
    m.set_sigma_prime_tilde(scale * voigt(10, 10, 5, 0, 0, 0));
    EXPECT_TRUE(std::isfinite(m.theta_c) && std::isfinite(m.theta_s)) << scale;
  }
}

TEST(StressState, StressShiftMovesInvariantsButNotMeanOrDeviatorStress) {
  PlainModel m;
  // Set before the stress, so that the quantities the stress setter derives already include the
  // shift.
  m.stress_shift = 1.0;
  m.set_sigma_prime_tilde(voigt(10, 5, 5, 0, 0, 0));
  EXPECT_EQ(m.sigma_prime_shifted, voigt_to_tensor(voigt(11, 6, 6, 0, 0, 0)));
  EXPECT_DOUBLE_EQ(m.get_I_1(), 23.0);
  EXPECT_DOUBLE_EQ(m.get_I_2(), 66.0 + 36.0 + 66.0);
  // 11 * 6 * 6, where the unshifted stress would give 250.
  EXPECT_DOUBLE_EQ(m.get_I_3(), 396.0);
  EXPECT_NEAR(m.get_J_2(), 25.0 / 3, 1e-12);  // a shift of the mean leaves the deviator alone
  EXPECT_DOUBLE_EQ(m.get_p_prime(), 20.0 / 3);
  EXPECT_DOUBLE_EQ(m.p_prime_shifted, 23.0 / 3);
  EXPECT_DOUBLE_EQ(m.get_q(), 5.0);
  // Principal stresses belong to the unshifted stress.
  EXPECT_NEAR(m.sigma_1, 10.0, 1e-12);
  EXPECT_NEAR(m.sigma_3, 5.0, 1e-12);
}

// ---------------------------------------------------------------------------------------
// Random symmetric stresses against independent formulas

TEST(StressState, RandomStressesAgreeWithSpectralDecomposition) {
  std::mt19937 gen(20261215);
  for (int trial = 0; trial < 200; ++trial) {
    // The exponent cycles through -1 to 3, so each of the five magnitudes gets 40 trials.
    const double scale = std::pow(10.0, trial % 5 - 1);  // 0.1 .. 1000
    const Vector6d v = random_stress(gen, scale);
    const Matrix3d S = voigt_to_tensor(v);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", stress " << v.transpose());

    PlainModel m;
    m.set_sigma_prime_tilde(v);

    // Reference: eigenvalues of the symmetric tensor, ascending.
    Eigen::SelfAdjointEigenSolver<Matrix3d> eig(S);
    const Eigen::Vector3d l = eig.eigenvalues();
    const double mean = l.sum() / 3.0;
    // The principal deviatoric stresses. J_2 is half their squared norm and J_3 their product, so
    // neither reference value uses the model's own formulas.
    const Eigen::Vector3d d = l.array() - mean;
    // Second and third invariants scale with stress squared and cubed, and so must their
    // tolerances.
    const double s2 = scale * scale, s3 = s2 * scale;

    EXPECT_NEAR(m.get_I_1(), l.sum(), 1e-12 * scale);
    EXPECT_NEAR(m.get_I_2(), l(0) * l(1) + l(1) * l(2) + l(2) * l(0), 1e-11 * s2);
    EXPECT_NEAR(m.get_I_3(), l.prod(), 1e-11 * s3);
    EXPECT_NEAR(m.get_J_1(), 0.0, 1e-12 * scale);
    EXPECT_NEAR(m.get_J_2(), d.squaredNorm() / 2.0, 1e-11 * s2);
    EXPECT_NEAR(m.get_J_3(), d.prod(), 1e-11 * s3);
    EXPECT_NEAR(m.get_p_prime(), mean, 1e-12 * scale);
    EXPECT_NEAR(m.get_q(), std::sqrt(1.5) * d.norm(), 1e-11 * scale);
    EXPECT_NEAR(m.equivalent_stress, m.get_q(), 1e-10 * scale);

    // Principal stresses: sorted eigenvalues, and roots of the characteristic polynomial
    // lambda^3 - I_1 lambda^2 + I_2 lambda - I_3 built from the model's own invariants.
    EXPECT_NEAR(m.sigma_1, l(2), 1e-11 * scale);
    EXPECT_NEAR(m.sigma_2, l(1), 1e-11 * scale);
    EXPECT_NEAR(m.sigma_3, l(0), 1e-11 * scale);
    for (double lambda : {m.sigma_1, m.sigma_2, m.sigma_3}) {
      const double chi = ((lambda - m.get_I_1()) * lambda + m.get_I_2()) * lambda - m.get_I_3();
      EXPECT_NEAR(chi, 0.0, 1e-10 * s3);
    }
    EXPECT_NEAR(m.max_shear_stress, 0.5 * (l(2) - l(0)), 1e-11 * scale);

    // Solver-ordered eigenpairs: unit columns with S v = lambda v, eigenvalues on the diagonal.
    Eigen::Vector3d diagonal = m.principal_stress_matrix.diagonal();
    std::sort(diagonal.data(), diagonal.data() + 3);
    EXPECT_TRUE(diagonal.isApprox(l, 1e-10) || (diagonal - l).norm() < 1e-11 * scale);
    EXPECT_TRUE((m.principal_stress_matrix - Matrix3d(m.principal_stress_matrix.diagonal().asDiagonal())).isZero(0));
    for (int k = 0; k < 3; ++k) {
      const Eigen::Vector3d vk = m.principal_directions.col(k);
      EXPECT_NEAR(vk.norm(), 1.0, 1e-12);
      // An eigenvector is fixed only up to its sign, so the residual is tested rather than the
      // vector itself. This also proves that column k belongs to diagonal entry k.
      EXPECT_LT((S * vk - m.principal_stress_matrix(k, k) * vk).norm(), 1e-10 * scale);
    }

    // Lode angle from the principal deviatoric stresses.
    const double x = std::clamp(1.5 * std::sqrt(3.0) * d.prod() / std::pow(d.squaredNorm() / 2.0, 1.5), -1.0, 1.0);
    EXPECT_NEAR(m.theta_c, std::acos(x) / 3.0, 1e-7);
    EXPECT_NEAR(m.theta_s, std::asin(x) / 3.0, 1e-7);
    EXPECT_NEAR(m.theta_c + m.theta_s, pi / 6, 1e-7);

    // The stored quantities are those of the compute_ functions.
    EXPECT_EQ(m.get_p_prime(), m.compute_p_prime(S));
    EXPECT_EQ(m.get_q(), m.compute_q(S));
  }
}

TEST(StressState, ComputeFunctionsLeaveMembersUntouched) {
  PlainModel m;
  m.set_sigma_prime_tilde(voigt(10, 5, 5, 0, 0, 0));
  const Matrix3d other = voigt_to_tensor(voigt(1, 2, 3, 4, 5, 6));
  double I_1, I_2, I_3, J_1, J_2, J_3;
  m.compute_invariants(other, I_1, I_2, I_3, J_1, J_2, J_3);
  EXPECT_DOUBLE_EQ(I_1, 6.0);
  // Comes to -66, far from the 125 of the stress the model holds.
  EXPECT_DOUBLE_EQ(I_2, 2 + 6 + 3 - 16 - 25 - 36);
  EXPECT_NEAR(I_3, other.determinant(), 1e-12);
  EXPECT_NEAR(m.compute_p_prime(other), 2.0, 1e-15);
  EXPECT_EQ(m.compute_s(other, 2.0), other - 2.0 * Matrix3d::Identity());
  EXPECT_DOUBLE_EQ(m.get_I_1(), 20.0);
  EXPECT_DOUBLE_EQ(m.get_p_prime(), 20.0 / 3);
  EXPECT_DOUBLE_EQ(m.get_q(), 5.0);
}

// ---------------------------------------------------------------------------------------
// Gradient of q

TEST(DqDsigmaPrime, ZeroWhenQIsZero) {
  PlainModel m;
  const Matrix3d sigma = voigt_to_tensor(voigt(1, 2, 3, 4, 5, 6));
  const Matrix3d s = m.compute_s(sigma, 2.0);
  // The zero is passed in by hand for a stress that is not hydrostatic, so the q argument alone
  // must select the zero result. The general gradient, 3 s / (2 q), would divide by it.
  EXPECT_TRUE(m.compute_dq_dsigma_prime(sigma, s, 0.0).isZero(0));
}

TEST(DqDsigmaPrime, MatchesFiniteDifferenceOfQOverSixComponents) {
  PlainModel m;
  std::mt19937 gen(42);
  for (int trial = 0; trial < 50; ++trial) {
    const Vector6d v = random_stress(gen, 100.0);
    const Matrix3d sigma = voigt_to_tensor(v);
    const double p = m.compute_p_prime(sigma);
    const double q = m.compute_q(sigma);
    // Shear entries must hold the change of q per Voigt component, twice the plain tensor
    // derivative. For pure shear of 10 that is 30 / sqrt(300), about 1.73, not 0.87.
    const Vector6d gradient = tensor_to_voigt(m.compute_dq_dsigma_prime(sigma, m.compute_s(sigma, p), q));

    // Central differences, each Voigt component perturbed once (a shear component moves both
    // of its tensor entries).
    Vector6d fd;
    // Balances two errors: truncation shrinks with the square of the step, while round-off in q,
    // magnified by 1 / h, stays near 1e-10 for stresses of about 100.
    const double h = 1e-4;
    for (int k = 0; k < 6; ++k) {
      Vector6d plus = v, minus = v;
      plus(k) += h;
      minus(k) -= h;
      fd(k) = (m.compute_q(voigt_to_tensor(plus)) - m.compute_q(voigt_to_tensor(minus))) / (2 * h);
    }
    EXPECT_LT((gradient - fd).norm(), 1e-7) << "stress " << v.transpose() << "\nanalytic " << gradient.transpose()
                                            << "\nfinite difference " << fd.transpose();
    // The result is symmetric, so converting it loses nothing.
    const Matrix3d R = m.compute_dq_dsigma_prime(sigma, m.compute_s(sigma, p), q);
    // The comparison above sees only the upper triangle, because tensor_to_voigt reads nothing
    // else; a wrong lower half would show only here.
    EXPECT_EQ(R, R.transpose());
  }
}

}  // namespace
