// The elastoplastic object: settings, increments, drift correction and the solve, on the
// native test models, with every model checked against an independent solution.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriftCorrectionError.hpp"
#include "Voigt.hpp"
#include "log_capture.hpp"
#include "test_models.hpp"

namespace {

using test_models::LinearYield;
// The library's Modified Cam Clay with the tests' elastic stiffness.
using CamClay = test_models::ModifiedCamClay;
using test_models::VonMises;

// Tags that the log queries below match on; a renamed tag in the library would make the expected
// counts fail.
const char* const DRIFT = "Elastoplastic::check_yield_surface_drift";
const char* const SOLVE = "Elastoplastic::solve";

// The first three entries are normal components and the last three shear components. Strains are
// given with engineering shear, so a tensor strain needs its shear entries halved, as the radial
// solution below does.
Vector6d voigt(double a, double b, double c, double d, double e, double f) {
  Vector6d v;
  v << a, b, c, d, e, f;
  return v;
}

Matrix3d diag(double a, double b, double c) { return voigt_to_tensor(voigt(a, b, c, 0, 0, 0)); }

// Stress and state variables of one material point.
struct Point {
  // Tensor form, as the models' functions take it; relative_error compares two of these points.
  Matrix3d sigma;
  VectorXd state;
};

// Number of substeps reported by the closing record of the substep loop, -1 when absent.
int reported_substeps(LogCapture& log) {
  // Needs a capture at info level or more detailed, otherwise the record is never there and the
  // result is -1.
  const std::vector<LogLine> lines =
      log.find("Explicit::solve", "Elastoplastic stress increment integrated to within a tolerance FTOL = ", "INFO");
  // Several matching records are treated like none, so a count is returned only when exactly one
  // substep loop ran.
  if (lines.size() != 1) return -1;
  const std::size_t via = lines[0].message.find(" via ");
  // Skips the five characters of " via "; stoi then reads the digits and ignores the text that
  // follows them.
  return via == std::string::npos ? -1 : std::stoi(lines[0].message.substr(via + 5));
}

// ---------------------------------------------------------------------------------------
// Settings.

TEST(ElastoplasticSettings, DefaultsExactly) {
  // The defaults are compared exactly, since each is stored from the same decimal literal and
  // involves no arithmetic.
  VonMises model(10.0, 200.0, 100.0, 50.0);
  const Settings s = model.get_settings();
  EXPECT_EQ(s.solver, "Explicit");
  EXPECT_EQ(s.method, "ModifiedEuler");
  EXPECT_EQ(s.FTOL, 1e-8);
  EXPECT_EQ(s.LTOL, 1e-6);
  EXPECT_EQ(s.STOL, 1e-4);
  EXPECT_EQ(s.EPS, 1e-16);
  EXPECT_EQ(s.DT_MIN, 1e-6);
  EXPECT_EQ(s.MAXITS_PEG, 10);
  EXPECT_EQ(s.MAXITS_YSC, 30);
  EXPECT_EQ(s.NSUB, 10);
}

TEST(ElastoplasticSettings, CopyIsIndependentUntilSetThenUsedEverywhere) {
  LinearYield model(10.0, 100.0, 60.0);
  Settings copy = model.get_settings();
  // get_settings hands out a copy, so these edits must not reach the model until set_settings is
  // called. The three changed values each concern a different stage: drift correction, surface
  // intersection and integration.
  copy.MAXITS_YSC = 0;
  copy.MAXITS_PEG = 0;
  copy.method = "Heun";
  EXPECT_EQ(model.get_settings().MAXITS_YSC, 30);
  EXPECT_EQ(model.get_settings().MAXITS_PEG, 10);
  EXPECT_EQ(model.get_settings().method, "ModifiedEuler");

  // Off the surface by 5: corrected with the default settings ...
  const Matrix3d off = diag(15, 15, 15);
  Matrix3d sigma_c = off;
  VectorXd state_c = model.state;
  int ITS_YSC = -1;
  // With k = 10, a mean stress of 15 gives f = 5, and a linear yield function needs a single step
  // to remove it.
  model.check_yield_surface_drift(off, model.state, sigma_c, state_c, ITS_YSC);
  EXPECT_EQ(ITS_YSC, 1);

  // ... and after set_settings the drift correction, the intersection and the
  // integrator all see the new values.
  model.set_settings(copy);
  EXPECT_THROW(model.check_yield_surface_drift(off, model.state, sigma_c, state_c, ITS_YSC), std::range_error);
  // Starts inside at p' = 5. The strain adds K * 0.1 = 10 to the mean stress, so the path meets
  // the surface halfway and the intersection search has to run.
  model.set_sigma_prime_tilde(voigt(5, 5, 5, 0, 0, 0));
  model.set_Delta_epsilon_tilde(voigt(0.05, 0.05, 0.0, 0, 0, 0));  // crosses the surface
  EXPECT_THROW(model.solve(), std::invalid_argument);               // MAXITS_PEG = 0
  // With iterations allowed again the intersection is found and the solve gets as far as choosing
  // the integrator, where the unknown method name is rejected. Without this the earlier exception
  // would hide the later one.
  copy.MAXITS_PEG = 10;
  model.set_settings(copy);
  try {
    model.solve();
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid method defined. This option is not yet implemented. method = \"Heun\"; the methods are "
                 "\"ModifiedEuler\" and \"RKDP\".");
  }
  EXPECT_FALSE(model.solved);
}

// ---------------------------------------------------------------------------------------
// Drift correction.

TEST(DriftCorrection, LinearYieldWithoutHardeningIsCorrectedInOneIteration) {
  LinearYield model(10.0, 100.0, 60.0);
  const Matrix3d sigma_u = voigt_to_tensor(voigt(17, 14, 14, 3, 1, 2));  // p' = 15, f = 5
  Matrix3d sigma_c = sigma_u;
  VectorXd state_c = model.state;
  int ITS_YSC = -1;
  LogCapture log(logging::Severity::debug);
  // Here a and b are both I / 3, so a . D_e b = K = 100 and the multiplier is 5 / 100 = 0.05,
  // which takes 0.05 * 100 = 5 off each normal stress.
  model.check_yield_surface_drift(sigma_u, model.state, sigma_c, state_c, ITS_YSC);
  EXPECT_EQ(ITS_YSC, 1);
  // Along D_e b = K (1, 1, 1, 0, 0, 0) by -f / K: the mean stress drops by 5, nothing else moves.
  EXPECT_LT((sigma_c - (sigma_u - 5.0 * Matrix3d::Identity())).norm(), 1e-12);
  EXPECT_LE(std::abs(model.compute_f(sigma_c, state_c)), model.settings.FTOL);
  // Without hardening the correction must leave the state exactly as it was, not just nearly so.
  EXPECT_EQ(state_c, model.state);
  EXPECT_EQ(log.count(DRIFT, "Yield surface drift correction converged in 1 iterations.", "DEBUG"), 1u);
}

TEST(DriftCorrection, NoIterationAllowedThrowsAtOnce) {
  LinearYield model(10.0, 100.0, 60.0);
  Settings s = model.get_settings();
  s.MAXITS_YSC = 0;
  model.set_settings(s);
  // An unlikely value in the outputs makes any write to them visible.
  const Matrix3d sentinel = Matrix3d::Constant(-7.0);
  Matrix3d sigma_c = sentinel;
  VectorXd state_c = VectorXd::Constant(1, -7.0);
  int ITS_YSC = -1;
  LogCapture log(logging::Severity::fatal);
  try {
    model.check_yield_surface_drift(diag(15, 15, 15), model.state, sigma_c, state_c, ITS_YSC);
    ADD_FAILURE() << "no exception";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "Maximum number of yield surface correction iterations performed.");
  }
  // The counter is written even though the call throws, while the corrected stress and state keep
  // what the caller put in.
  EXPECT_EQ(ITS_YSC, 0);
  EXPECT_EQ(sigma_c, sentinel);
  EXPECT_EQ(state_c, VectorXd::Constant(1, -7.0));
  EXPECT_EQ(log.count(DRIFT,
                      "Maximum number of 0 yield surface correction iterations performed and |f| = 5 > FTOL = 1e-08.",
                      "FATAL"),
            1u);
}

// A yield function that no correction can reduce: f = 1 everywhere.
class StuckYield : public LinearYield {
 public:
  // The counters make the number of evaluations observable, and derivatives still come from the
  // base class so that each correction step is an ordinary one.
  StuckYield() : LinearYield(10.0, 100.0, 60.0) {}
  double compute_f(Matrix3d, VectorXd) override {
    ++f_calls;
    return value;
  }
  Derivatives compute_derivatives(Matrix3d sigma, VectorXd state) override {
    ++derivative_calls;
    return LinearYield::compute_derivatives(sigma, state);
  }
  // Can be changed from outside so that the tolerance test can put f exactly at plus or minus
  // FTOL.
  double value = 1.0;
  int f_calls = 0;
  int derivative_calls = 0;
};

class DriftLimit : public ::testing::TestWithParam<int> {};

TEST_P(DriftLimit, StopsAfterExactlyMAXITSYSCIterations) {
  const int MAXITS_YSC = GetParam();
  StuckYield model;
  // 30 is the default, so that case runs on untouched settings and checks the default limit
  // itself.
  if (MAXITS_YSC != 30) {
    Settings s = model.get_settings();
    s.MAXITS_YSC = MAXITS_YSC;
    model.set_settings(s);
  }
  Matrix3d sigma_c = diag(1, 1, 1);
  VectorXd state_c = model.state;
  int ITS_YSC = -1;
  LogCapture log(logging::Severity::fatal);
  EXPECT_THROW(model.check_yield_surface_drift(diag(1, 1, 1), model.state, sigma_c, state_c, ITS_YSC),
               std::range_error);
  EXPECT_EQ(ITS_YSC, MAXITS_YSC);
  EXPECT_EQ(model.derivative_calls, MAXITS_YSC);
  // One evaluation for the starting point and one after each iteration; the derivatives are needed
  // once per iteration only.
  EXPECT_EQ(model.f_calls, 1 + MAXITS_YSC);
  EXPECT_EQ(log.count(DRIFT,
                      "Maximum number of " + std::to_string(MAXITS_YSC) +
                          " yield surface correction iterations performed and |f| = 1 > FTOL = 1e-08.",
                      "FATAL"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Elastoplastic, DriftLimit, ::testing::Values(1, 5, 30));

class DriftOnTolerance : public ::testing::TestWithParam<double> {};

TEST_P(DriftOnTolerance, NeedsNoIteration) {
  StuckYield model;
  // Places |f| exactly on the tolerance from either side: the comparison has to include equality
  // and use the absolute value.
  model.value = GetParam() * model.settings.FTOL;
  const Matrix3d sentinel = Matrix3d::Constant(-7.0);
  Matrix3d sigma_c = sentinel;
  VectorXd state_c = VectorXd::Constant(1, -7.0);
  int ITS_YSC = -1;
  LogCapture log(logging::Severity::debug);
  model.check_yield_surface_drift(diag(1, 1, 1), model.state, sigma_c, state_c, ITS_YSC);
  EXPECT_EQ(ITS_YSC, 0);
  // When the point already counts as converged the outputs are not written, so a caller must
  // initialise them with the uncorrected stress and state.
  EXPECT_EQ(sigma_c, sentinel);
  EXPECT_EQ(state_c, VectorXd::Constant(1, -7.0));
  EXPECT_EQ(model.f_calls, 1);
  EXPECT_EQ(model.derivative_calls, 0);
  EXPECT_EQ(log.count(DRIFT, "Yield surface drift correction converged in 0 iterations.", "DEBUG"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Elastoplastic, DriftOnTolerance, ::testing::Values(1.0, -1.0));

TEST(DriftCorrection, WorseConsistentCorrectionFallsBackToNormalWithStateUnchanged) {
  // f = p' - k with K = G = 1 and a B_s of -10 that H = 0 does not account for: the
  // consistent step moves k by 10 f, so |f| grows tenfold; the normal step along
  // a = I / 3 by -f / |a|^2 = -3 f lowers p' by f exactly.
  LinearYield model(10.0, 1.0, 1.0, 0.0, -10.0);
  const Matrix3d sigma_u = voigt_to_tensor(voigt(11, 10, 9, 1, 0, 0));  // p' = 10
  const Matrix3d sigma_off = sigma_u + 0.5 * Matrix3d::Identity();       // f = 0.5
  Matrix3d sigma_c = sigma_off;
  VectorXd state_c = model.state;
  int ITS_YSC = -1;
  // Starting from f = 0.5, the consistent step would lower p' by 0.5 but move k by 5, leaving |f|
  // = 5. The normal step has |a|^2 = 1/3, so each normal stress changes by -1.5 / 3 = -0.5, which
  // leads back to sigma_u with k untouched.
  model.check_yield_surface_drift(sigma_off, model.state, sigma_c, state_c, ITS_YSC);
  EXPECT_EQ(ITS_YSC, 1);
  EXPECT_EQ(state_c, model.state);
  EXPECT_LT((sigma_c - sigma_u).norm(), 1e-14);
  EXPECT_LE(std::abs(model.compute_f(sigma_c, state_c)), model.settings.FTOL);
}

// ---------------------------------------------------------------------------------------
// Increments.

TEST(PlasticIncrement, StrainAlongFlowDirectionWithoutHardeningGivesNoStress) {
  // The stress used below has p' = 10 and lies on the surface. With K = 100, a . D_e de is 0.3 and
  // a . D_e b is 100, so delta_lambda = 0.003 and the plastic strain 0.001 per normal component
  // uses up the whole increment.
  LinearYield model(10.0, 100.0, 60.0);
  Vector6d Delta_sigma_tilde;
  VectorXd Delta_state;
  // b = I / 3: a purely volumetric strain, all of it plastic.
  model.compute_plastic_increment(diag(12, 9, 9), model.state, voigt(1e-3, 1e-3, 1e-3, 0, 0, 0), Delta_sigma_tilde,
                                  Delta_state);
  EXPECT_LT(Delta_sigma_tilde.norm(), 1e-12);
  EXPECT_EQ(Delta_state, VectorXd::Zero(1));
}

TEST(PlasticIncrement, HardeningConsistencyAndFlowRule) {
  // a . Delta_sigma - H delta_lambda = 0 and Delta_sigma = D_e (Delta_eps - delta_lambda b),
  // with delta_lambda read from the state increment -delta_lambda B_s.
  CamClay model(200.0, 1.5, 0.2, 0.04, 0.25, 2.0);
  // p' = 160 and q = 120 satisfy (q / 1.5)^2 = p' (200 - p'), both sides being 6400, so the point
  // is on the Cam Clay ellipse.
  const Matrix3d sigma = voigt_to_tensor(voigt(240, 120, 120, 0, 0, 0));
  // Two strain directions, one with all normal parts positive and one of mixed signs. Neither
  // identity depends on the sign of delta_lambda.
  for (const Vector6d& de : {voigt(0.01, 0.002, 0.002, 0.004, 0, 0), voigt(-0.002, 0.003, 0.001, 0, -0.001, 0.002)}) {
    Vector6d Delta_sigma_tilde;
    VectorXd Delta_state;
    model.compute_plastic_increment(sigma, model.get_state_variables(), de, Delta_sigma_tilde, Delta_state);
    const Derivatives d = model.compute_derivatives(sigma, model.get_state_variables());
    // Inverts the state update, which requires a nonzero B_s. The multiplier is not an output of
    // the increment, so this is how the test gets hold of it.
    const double delta_lambda = -Delta_state(0) / d.B_s(0);
    const Vector6d a = tensor_to_voigt(d.df_dsigma_prime);
    const Matrix6d D_e = model.compute_D_e(sigma, Matrix3d::Zero());
    // The bound is scaled by the norms of the two factors, because the difference is of two nearly
    // equal numbers whose rounding grows with them.
    EXPECT_NEAR(a.dot(Delta_sigma_tilde) - d.H_s.sum() * delta_lambda, 0.0, 1e-9 * a.norm() * Delta_sigma_tilde.norm());
    EXPECT_LT((Delta_sigma_tilde - D_e * (de - delta_lambda * tensor_to_voigt(d.dg_dsigma_prime))).norm(),
              1e-10 * Delta_sigma_tilde.norm());
  }
}

// Modified Cam Clay that records the strain increment with which each stiffness is asked for.
class StiffnessRequests : public CamClay {
 public:
  StiffnessRequests() : CamClay(200.0, 1.5, 0.2, 0.04, 0.25, 2.0) {}
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override {
    // Stored before delegating, so the list holds one entry per stiffness request in call order.
    requests.push_back(Delta_epsilon);
    return CamClay::compute_D_e(sigma_prime, Delta_epsilon);
  }
  std::vector<Matrix3d> requests;
};

TEST(Increments, ElasticAsksForSecantStiffnessPlasticAndDriftForTangent) {
  // A model may return a secant stiffness for the actual strain; the plastic increment and
  // the drift correction work with the tangent one (zero strain increment).
  StiffnessRequests model;
  const Matrix3d sigma = voigt_to_tensor(voigt(240, 120, 120, 0, 0, 0));
  const Vector6d de = voigt(0.01, 0.002, 0.002, 0.004, 0, 0);
  Matrix3d ds3;
  Vector6d ds6;
  VectorXd dk;
  model.compute_elastic_increment(sigma, model.get_state_variables(), de, ds3, dk);
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(model.requests[0], voigt_to_tensor(de));

  // Emptied before each call, so the counts that follow belong to one operation alone.
  model.requests.clear();
  model.compute_plastic_increment(sigma, model.get_state_variables(), de, ds6, dk);
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(model.requests[0], Matrix3d::Zero());

  model.requests.clear();
  const Matrix3d off = sigma + 0.01 * Matrix3d::Identity();
  Matrix3d sigma_c = off;
  VectorXd state_c = model.get_state_variables();
  int ITS_YSC = 0;
  model.check_yield_surface_drift(off, model.get_state_variables(), sigma_c, state_c, ITS_YSC);
  // Without at least one iteration the list would be empty and the loop below would pass without
  // checking anything.
  ASSERT_GE(ITS_YSC, 1);
  ASSERT_EQ(model.requests.size(), static_cast<std::size_t>(ITS_YSC));
  for (const Matrix3d& request : model.requests) EXPECT_EQ(request, Matrix3d::Zero());
}

// ---------------------------------------------------------------------------------------
// The solve.

TEST(ElastoplasticSolve, SecondSolveWithoutNewIncrementChangesAndLogsNothing) {
  VonMises model(30.0, 200.0, 100.0, 50.0);
  // q = 70 - 40 = 30 equals the initial k, so the point starts on the surface and the deviatoric
  // strain loads it plastically.
  model.set_sigma_prime_tilde(voigt(70, 40, 40, 0, 0, 0));
  model.set_Delta_epsilon_tilde(voigt(0.02, -0.01, -0.01, 0.05, 0, 0));
  model.solve();
  ASSERT_TRUE(model.solved);
  const Vector6d sigma_tilde = model.sigma_prime_tilde;
  const Matrix3d sigma = model.sigma_prime;
  const VectorXd state = model.state;
  const double p = model.p_prime, q = model.q;
  EXPECT_GT(state(0), 30.0);  // it hardened

  // Opened after the first solve and at the most detailed level, so even a single record from the
  // repeated call would be seen. A model with solved set has no increment left to apply, unlike
  // the purely elastic model, where each solve adds the strain again.
  LogCapture log(logging::Severity::verbose);
  model.solve();
  EXPECT_TRUE(log.lines().empty());
  // Exact comparisons: the repeated call must not even recompute and round these values again.
  EXPECT_EQ(model.sigma_prime_tilde, sigma_tilde);
  EXPECT_EQ(model.sigma_prime, sigma);
  EXPECT_EQ(model.state, state);
  EXPECT_EQ(model.p_prime, p);
  EXPECT_EQ(model.q, q);
}

// Von Mises whose elastic straining changes the state variables.
class VonMisesElasticHook : public VonMises {
 public:
  // The default length fits the single state variable of Von Mises; another length provokes the
  // size check in the tests further down.
  VonMisesElasticHook(Eigen::Index length = 1) : VonMises(30.0, 200.0, 100.0, 50.0), length(length) {}
  VectorXd compute_elastic_state_variable_increment(Matrix3d, VectorXd, Vector6d) override {
    return VectorXd::Constant(length, 1.0);
  }
  Eigen::Index length;
};

TEST(ElastoplasticSolve, FullyElasticIncrementKeepsStateDespiteElasticHook) {
  // q of the starting stress is the root of 342, about 18.5, well below k = 30, and the strain
  // changes the stress by less than 1, so the path never reaches the surface.
  VonMisesElasticHook model;
  const Vector6d sigma_0 = voigt(60, 50, 40, 1, 2, 3);
  const Vector6d de = voigt(1e-3, -2e-3, 5e-4, 1e-3, 0, -1e-3);
  model.set_sigma_prime_tilde(sigma_0);
  model.set_Delta_epsilon_tilde(de);

  // The hook is what the elastic increment reports ...
  Matrix3d Delta_sigma;
  VectorXd Delta_state;
  model.compute_elastic_increment(model.sigma_prime, model.state, de, Delta_sigma, Delta_state);
  EXPECT_EQ(Delta_state, VectorXd::Constant(1, 1.0));

  // ... but the solve leaves the state alone in the elastic part.
  LogCapture log(logging::Severity::info);
  model.solve();
  // Still 30 and not 31: the increment of 1 reported by the hook is not added when the solve
  // stores a purely elastic result.
  EXPECT_EQ(model.state, VectorXd::Constant(1, 30.0));
  const Matrix6d D_e = model.compute_isotropic_linear_elastic_matrix(200.0, 100.0);
  EXPECT_LT((model.sigma_prime_tilde - (sigma_0 + D_e * de)).norm(), 1e-12);
  EXPECT_EQ(log.count(SOLVE, "Fully elastic stress increment integrated directly.", "INFO"), 1u);
  // Matches on the start of the message, since the plastic record goes on with the value of alpha.
  EXPECT_EQ(log.count(SOLVE, "Plastic increment; alpha = "), 0u);
}

TEST(ElastoplasticSolve, DriftCorrectionErrorLeavesModelUnchanged) {
  CamClay model(200.0, 1.5, 0.2, 0.04, 0.25, 2.0);
  Settings s = model.get_settings();
  // A single iteration together with the unreachable tolerance makes the correction give up as
  // soon as it is asked for.
  s.MAXITS_YSC = 1;
  s.FTOL = 1e-300;  // below the rounding of f: no correction reaches it
  model.set_settings(s);
  const Vector6d sigma_0 = voigt(240, 120, 120, 0, 0, 0);
  model.set_sigma_prime_tilde(sigma_0);
  model.set_Delta_epsilon_tilde(voigt(0.01, 0.002, 0.002, 0.004, 0, 0));
  try {
    model.solve();
    ADD_FAILURE() << "no exception";
  } catch (const DriftCorrectionError& e) {
    // The point where the correction stopped, as the error carries it.
    EXPECT_STREQ(e.what(), "Maximum number of yield surface correction iterations performed.");
    EXPECT_EQ(e.FTOL, 1e-300);
    EXPECT_GT(std::abs(e.f), 1e-300);
    // Stress, state and f in the error must describe the same point; evaluating f again from the
    // first two has to give exactly the third.
    EXPECT_EQ(e.f, model.compute_f(voigt_to_tensor(e.sigma_prime_tilde), e.state));
    EXPECT_EQ(e.state.size(), 1);
    // The error carries the trial point where the correction stopped, while the model itself,
    // checked below, still has the stress from before the solve.
    EXPECT_NE(e.sigma_prime_tilde, sigma_0);
  }
  EXPECT_EQ(model.sigma_prime_tilde, sigma_0);
  EXPECT_EQ(model.sigma_prime, voigt_to_tensor(sigma_0));
  EXPECT_EQ(model.get_state_variables(), VectorXd::Constant(1, 200.0));
  EXPECT_FALSE(model.solved);
}

// ---------------------------------------------------------------------------------------
// Model outputs of the wrong length.

class VonMisesLongB : public VonMises {
 public:
  VonMisesLongB() : VonMises(30.0, 200.0, 100.0, 50.0) {}
  Derivatives compute_derivatives(Matrix3d sigma, VectorXd state) override {
    Derivatives d = VonMises::compute_derivatives(sigma, state);
    // Two entries against a state of one. Code that indexed or added B_s without a size check
    // would read or write out of bounds.
    d.B_s = VectorXd::Constant(2, -H);
    return d;
  }
};

template <typename Model, typename Call>
void expect_length_error(Model& model, Call call, const std::string& text) {
  // Takes the model by its concrete type so that the lambdas can call it directly. The complete
  // text is compared, as it names both lengths.
  try {
    call(model);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

TEST(ModelOutputLength, BsLongerThanStateIsRejected) {
  VonMisesLongB model;
  const std::string text = "B_s has 2 entries but the state has 1.";
  // q = 30 equals k, so the solve further down needs the derivatives from the start of the
  // increment.
  const Matrix3d on_surface = diag(70, 40, 40);
  expect_length_error(
      model,
      [&](VonMisesLongB& m) {
        Vector6d ds;
        VectorXd dk;
        m.compute_plastic_increment(on_surface, m.state, voigt(0.01, 0, 0, 0, 0, 0), ds, dk);
      },
      text);
  expect_length_error(
      model,
      [&](VonMisesLongB& m) {
        // q = 40 is 10 above the surface, which forces an iteration. A point already on the
        // surface would converge in zero iterations without looking at B_s.
        Matrix3d sigma_c = diag(80, 40, 40);
        VectorXd state_c = m.state;
        int its = 0;
        m.check_yield_surface_drift(diag(80, 40, 40), m.state, sigma_c, state_c, its);
      },
      text);

  model.set_sigma_prime_tilde(tensor_to_voigt(on_surface));
  model.set_Delta_epsilon_tilde(voigt(0.02, -0.01, -0.01, 0, 0, 0));
  expect_length_error(model, [](VonMisesLongB& m) { m.solve(); }, text);
  // The length error has to come before anything is stored, so stress, state and the solved flag
  // are as they were before the call.
  EXPECT_EQ(model.sigma_prime, on_surface);
  EXPECT_EQ(model.state, VectorXd::Constant(1, 30.0));
  EXPECT_FALSE(model.solved);
}

TEST(ModelOutputLength, ElasticStateIncrementOfWrongLengthIsRejected) {
  // The hook now returns three entries for a state of one.
  VonMisesElasticHook model(3);
  const std::string text = "The elastic state variable increment has 3 entries but the state has 1.";
  expect_length_error(
      model,
      [](VonMisesElasticHook& m) {
        Matrix3d ds;
        VectorXd dk;
        m.compute_elastic_increment(diag(60, 50, 40), m.state, voigt(1e-3, 0, 0, 0, 0, 0), ds, dk);
      },
      text);

  // Here q is about 17.3 and the strain is small, so the step is elastic throughout. The length is
  // checked even on this path, although the solve would not add the elastic state increment.
  const Vector6d sigma_0 = voigt(60, 50, 40, 0, 0, 0);
  model.set_sigma_prime_tilde(sigma_0);
  model.set_Delta_epsilon_tilde(voigt(1e-3, 0, 0, 0, 0, 0));
  expect_length_error(model, [](VonMisesElasticHook& m) { m.solve(); }, text);
  EXPECT_EQ(model.sigma_prime_tilde, sigma_0);
  EXPECT_EQ(model.state, VectorXd::Constant(1, 30.0));
  EXPECT_FALSE(model.solved);
}

// ---------------------------------------------------------------------------------------
// A result that is not finite is not stored.

// Never yields; a stiffness near the largest double overflows on any sizeable strain.
class OverflowingElastic : public LinearYield {
 public:
  OverflowingElastic() : LinearYield(10.0, 1e308, 1.0) {}
  // A constant negative f keeps the solve on the elastic path, so the overflow arises in the
  // elastic update and not in the substep loop.
  double compute_f(Matrix3d, VectorXd) override { return -1.0; }
  void set_state_variables(VectorXd new_state) override {
    // Counts each store of the state, which shows a write even when the value written equals the
    // old one.
    ++set_calls;
    LinearYield::set_state_variables(std::move(new_state));
  }
  int set_calls = 0;
};

TEST(ElastoplasticSolve, NonFiniteResultIsRejectedAndNothingStored) {
  OverflowingElastic model;
  const Vector6d sigma_0 = voigt(1, 2, 3, 0, 0, 0);
  model.set_sigma_prime_tilde(sigma_0);
  // The matrix entries near 1e308 are still finite; multiplied by a strain of 10 they exceed the
  // largest double and become infinite.
  model.set_Delta_epsilon_tilde(voigt(10, 0, 0, 0, 0, 0));
  const double p = model.p_prime, q = model.q;
  try {
    model.solve();
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Integration produced a non-finite stress or state.");
  }
  EXPECT_EQ(model.sigma_prime, voigt_to_tensor(sigma_0));
  EXPECT_EQ(model.sigma_prime_tilde, sigma_0);
  EXPECT_EQ(model.p_prime, p);
  EXPECT_EQ(model.q, q);
  EXPECT_EQ(model.state, VectorXd::Constant(1, 10.0));
  // The check for finite values comes before the state is stored, so the setter must not have been
  // called at all.
  EXPECT_EQ(model.set_calls, 0);
  EXPECT_FALSE(model.solved);
}

// ---------------------------------------------------------------------------------------
// Properties every test model has. Each case is a model, a start point and a strain
// increment, with an independent solution: a closed form where the mechanics give one,
// otherwise classical RK4 on the rate equations of plasticity with tiny steps from the
// point where the elastic trial meets the surface.

using Factory = std::function<std::unique_ptr<Elastoplastic>()>;

// A case carries a factory and not a model, so each run starts from a fresh object and results of
// one method or tolerance cannot affect the next.
struct ModelCase {
  std::string name;
  Factory make;
  Vector6d sigma_0;
  VectorXd state_0;
  Vector6d Delta_epsilon_tilde;
  std::function<Point(Elastoplastic&, const ModelCase&)> closed_form;  // empty: RK4 reference
  bool exact;  // the schemes reproduce the solution in one substep (constant plastic rates)
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// Rates of stress and state per unit pseudo-time for the strain increment de, plastic loading.
void plastic_rates(Elastoplastic& m, const Matrix3d& sigma, const VectorXd& state, const Vector6d& de, Vector6d& dsigma,
                   VectorXd& dstate) {
  // The zero strain increment requests the tangent stiffness, the right one for a rate equation.
  const Matrix6d D = m.compute_D_e(sigma, Matrix3d::Zero());
  const Derivatives d = m.compute_derivatives(sigma, state);
  const Vector6d a = tensor_to_voigt(d.df_dsigma_prime);
  const Vector6d b = tensor_to_voigt(d.dg_dsigma_prime);
  // Follows from requiring f to stay constant: a . dsigma = H lambda with dsigma = D (de - lambda
  // b).
  const double lambda_rate = a.dot(D * de) / (a.dot(D * b) + d.H_s.sum());
  // A negative multiplier would mean unloading, for which these equations do not hold. The check
  // is non-fatal: it marks the calling test as failed and the integration continues.
  EXPECT_GE(lambda_rate, 0.0) << "the reference path must load plastically throughout";
  dsigma = D * (de - lambda_rate * b);
  dstate = -lambda_rate * d.B_s;
}

// Fraction of the increment at which the elastic trial reaches f = 0, by bisection.
double elastic_fraction(Elastoplastic& m, const Matrix3d& sigma, const VectorXd& state, const Vector6d& de) {
  // Uses the stiffness for the partial strain itself, as a model may return a secant stiffness,
  // and holds the state fixed because the elastic part does not change it.
  auto f_at = [&](double alpha) {
    const Vector6d part = alpha * de;
    const Matrix6d D = m.compute_D_e(sigma, voigt_to_tensor(part));
    return m.compute_f(sigma + voigt_to_tensor(D * part), state);
  };
  // A start on the surface may give a tiny negative f from rounding, so it is compared with the
  // size of f at the full increment. Returning 0 makes the whole increment plastic.
  if (f_at(0.0) >= -1e-12 * std::abs(f_at(1.0))) return 0.0;
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 200 && hi - lo > 0.0; ++i) {
    const double mid = 0.5 * (lo + hi);
    // The midpoint coincides with an end once no double lies between them, so the bisection runs
    // to full precision. If the trial never reaches the surface, lo climbs and the result tends to
    // 1.
    if (mid == lo || mid == hi) break;
    (f_at(mid) < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

Point rk4_reference(Elastoplastic& m, const ModelCase& c) {
  const Matrix3d sigma_0 = voigt_to_tensor(c.sigma_0);
  const double alpha = elastic_fraction(m, sigma_0, c.state_0, c.Delta_epsilon_tilde);
  const Vector6d elastic = alpha * c.Delta_epsilon_tilde;
  const Matrix6d D = m.compute_D_e(sigma_0, voigt_to_tensor(elastic));
  // The point where the elastic path meets the surface; starting RK4 there keeps the kink between
  // elastic and plastic response out of the steps.
  Vector6d y = c.sigma_0 + D * elastic;
  VectorXd k = c.state_0;
  // The remaining strain is applied over a pseudo-time from 0 to 1, so the rates are per whole
  // remaining increment and h is 1 / 20000.
  const Vector6d de = (1.0 - alpha) * c.Delta_epsilon_tilde;
  const int steps = 20000;
  const double h = 1.0 / steps;
  Vector6d s1, s2, s3, s4;
  VectorXd k1, k2, k3, k4;
  for (int n = 0; n < steps; ++n) {
    // Stress and state advance together through the four stages, each stage evaluating both at the
    // same intermediate point. y and k must therefore stay unchanged until all four slopes are
    // known.
    plastic_rates(m, voigt_to_tensor(y), k, de, s1, k1);
    plastic_rates(m, voigt_to_tensor(y + 0.5 * h * s1), k + 0.5 * h * k1, de, s2, k2);
    plastic_rates(m, voigt_to_tensor(y + 0.5 * h * s2), k + 0.5 * h * k2, de, s3, k3);
    plastic_rates(m, voigt_to_tensor(y + h * s3), k + h * k3, de, s4, k4);
    y += h / 6.0 * (s1 + 2.0 * s2 + 2.0 * s3 + s4);
    k += h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
  }
  return {voigt_to_tensor(y), k};
}

Point reference(const ModelCase& c) {
  std::unique_ptr<Elastoplastic> m = c.make();
  // A case given nullptr holds an empty std::function, which tests false and selects the numerical
  // reference.
  return c.closed_form ? c.closed_form(*m, c) : rk4_reference(*m, c);
}

struct SolveRun {
  Point result;
  // -1 when the solve wrote no single closing record, for example because it never entered the
  // substep loop.
  int substeps;
  double f;
  double FTOL;
};

SolveRun run_solve(const ModelCase& c, const std::string& method, double STOL) {
  std::unique_ptr<Elastoplastic> m = c.make();
  Settings s = m->get_settings();
  s.method = method;
  s.STOL = STOL;
  m->set_settings(s);
  m->set_sigma_prime_tilde(c.sigma_0);
  // The case's state replaces the one from the constructor and has to be in place before the
  // solve, since it fixes where the surface lies.
  m->set_state_variables(c.state_0);
  m->set_Delta_epsilon_tilde(c.Delta_epsilon_tilde);
  // Must exist before the solve, and at info level, or reported_substeps finds nothing.
  LogCapture log(logging::Severity::info);
  m->solve();
  SolveRun run;
  run.result = {m->sigma_prime, m->get_state_variables()};
  run.substeps = reported_substeps(log);
  // Evaluated afresh at the stored point, so the callers check the consistency of the final result
  // and not a value reported by the solver.
  run.f = m->compute_f(run.result.sigma, run.result.state);
  run.FTOL = s.FTOL;
  EXPECT_TRUE(m->solved);
  EXPECT_EQ(m->sigma_prime_tilde, tensor_to_voigt(m->sigma_prime));
  EXPECT_DOUBLE_EQ(m->p_prime, m->sigma_prime.trace() / 3.0);
  return run;
}

double relative_error(const Point& p, const Point& ref) {
  double e = (p.sigma - ref.sigma).norm() / ref.sigma.norm();
  // Each state variable is measured on its own and the largest error wins, so an error in the
  // state cannot hide behind a large stress norm. The reference values must be nonzero.
  for (Eigen::Index i = 0; i < ref.state.size(); ++i) {
    e = std::max(e, std::abs(p.state(i) - ref.state(i)) / std::abs(ref.state(i)));
  }
  return e;
}

class EveryModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(EveryModel, ConsistentAfterPlasticIncrement) {
  for (const std::string method : {"ModifiedEuler", "RKDP"}) {
    const SolveRun run = run_solve(GetParam(), method, 1e-4);
    // Guards against an empty test: a purely elastic step would also satisfy the bound on f.
    EXPECT_GT(run.substeps, 0) << method << ": the increment must reach the substep loop";
    EXPECT_LE(std::abs(run.f), run.FTOL) << method;
  }
}

TEST_P(EveryModel, ConvergesToReferenceAsSTOLShrinks) {
  const ModelCase& c = GetParam();
  // Computed once for both methods and all tolerances, since the numerical reference takes 20000
  // steps with four rate evaluations each.
  const Point ref = reference(c);
  for (const std::string method : {"ModifiedEuler", "RKDP"}) {
    std::vector<double> errors;
    for (double STOL : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
      errors.push_back(relative_error(run_solve(c, method, STOL).result, ref));
      // Cases with constant plastic rates must be right to rounding level at any STOL; for the
      // others the total error may be up to ten times the tolerance set per substep.
      EXPECT_LT(errors.back(), c.exact ? 1e-9 : 10.0 * STOL) << method << " STOL " << STOL;
    }
    if (!c.exact) {
      for (std::size_t i = 1; i < errors.size(); ++i) {
        // The factor 1.5 lets neighbouring tolerances give similar errors, as substep counts
        // change in whole numbers. The check on the first and last error then requires a real
        // gain, a hundredfold over four decades of STOL.
        EXPECT_LT(errors[i], errors[i - 1] * 1.5) << method << " STOL index " << i;
      }
      EXPECT_LT(errors.back(), 1e-2 * errors.front()) << method;
    }
  }
}

TEST_P(EveryModel, RKDPNeedsFewerSubstepsAtTightSTOL) {
  const ModelCase& c = GetParam();
  const int me = run_solve(c, "ModifiedEuler", 1e-6).substeps;
  const int rkdp = run_solve(c, "RKDP", 1e-6).substeps;
  if (c.exact) {
    // With constant rates the error estimate vanishes up to rounding, so one substep is accepted
    // by either method and there is nothing to compare.
    EXPECT_EQ(me, 1);
    EXPECT_EQ(rkdp, 1);
  } else {
    // The higher order of RKDP lets it take longer substeps for the same error, and this shows
    // most clearly at a tight tolerance.
    EXPECT_LT(rkdp, me);
  }
}

TEST_P(EveryModel, PlasticIncrementKeepsYieldFunctionStationary) {
  // At the point where the path meets the surface the plastic increment is tangent to the
  // surface: the central difference of f along it vanishes against the size of its terms.
  const ModelCase& c = GetParam();
  std::unique_ptr<Elastoplastic> m = c.make();
  const Matrix3d sigma_0 = voigt_to_tensor(c.sigma_0);
  const double alpha = elastic_fraction(*m, sigma_0, c.state_0, c.Delta_epsilon_tilde);
  const Vector6d elastic = alpha * c.Delta_epsilon_tilde;
  const Matrix3d sigma = sigma_0 + voigt_to_tensor(m->compute_D_e(sigma_0, voigt_to_tensor(elastic)) * elastic);
  // The second strain has no relation to the case's loading path: the increment has to be tangent
  // to the surface for any strain direction.
  for (const Vector6d& de : {c.Delta_epsilon_tilde, voigt(3e-3, -1e-3, 2e-3, 1e-3, -2e-3, 5e-4)}) {
    Vector6d ds;
    VectorXd dk;
    m->compute_plastic_increment(sigma, c.state_0, de, ds, dk);
    ASSERT_EQ(dk.size(), c.state_0.size());
    // Small enough for the cubic remainder to be negligible, yet large enough for the difference
    // of two f values to keep its significant digits.
    const double h = 1e-4;
    const double slope = (m->compute_f(sigma + h * voigt_to_tensor(ds), c.state_0 + h * dk) -
                          m->compute_f(sigma - h * voigt_to_tensor(ds), c.state_0 - h * dk)) /
                         (2.0 * h);
    const Derivatives d = m->compute_derivatives(sigma, c.state_0);
    // The size of a . ds before cancellation against the hardening term. The small constant keeps
    // the bound above zero when the stress increment vanishes.
    const double scale = tensor_to_voigt(d.df_dsigma_prime).norm() * ds.norm() + 1e-12;
    EXPECT_LT(std::abs(slope), 1e-6 * scale) << "slope " << slope << " scale " << scale;
  }
}

TEST_P(EveryModel, ZeroStrainGivesZeroIncrements) {
  const ModelCase& c = GetParam();
  std::unique_ptr<Elastoplastic> m = c.make();
  const Matrix3d sigma = voigt_to_tensor(c.sigma_0);
  Matrix3d elastic_sigma;
  VectorXd elastic_state;
  m->compute_elastic_increment(sigma, c.state_0, Vector6d::Zero(), elastic_sigma, elastic_state);
  // Exact zeros are required, which also rules out NaN, since NaN compares unequal to everything.
  EXPECT_EQ(elastic_sigma, Matrix3d::Zero());
  EXPECT_EQ(elastic_state, VectorXd::Zero(c.state_0.size()));
  Vector6d plastic_sigma;
  VectorXd plastic_state;
  m->compute_plastic_increment(sigma, c.state_0, Vector6d::Zero(), plastic_sigma, plastic_state);
  EXPECT_EQ(plastic_sigma, Vector6d::Zero());
  EXPECT_EQ(plastic_state, VectorXd::Zero(c.state_0.size()));
}

// f = p' - k, perfectly plastic: p' stays at k, the deviatoric response stays elastic.
Point linear_closed_form(Elastoplastic& m, const ModelCase& c) {
  const double k = c.state_0(0);
  const Matrix6d D = m.compute_D_e(voigt_to_tensor(c.sigma_0), Matrix3d::Zero());
  // Applies the whole strain elastically first. For the case starting on the surface the
  // volumetric strain 0.009 raises p' from 10 to 10.9, and the next line takes the excess 0.9 off
  // each normal stress.
  Matrix3d sigma = voigt_to_tensor(c.sigma_0 + D * c.Delta_epsilon_tilde);
  sigma -= (sigma.trace() / 3.0 - k) * Matrix3d::Identity();
  return {sigma, c.state_0};
}

// Von Mises from a hydrostatic stress under a fixed deviatoric strain direction: the
// deviator stays parallel to the strain deviator e, q grows by 3 G de_q up to k_0, then by
// 3 G H / (3 G + H) de_q; k follows q. de_q = sqrt(2/3) |e|.
Point von_mises_radial_closed_form(Elastoplastic& m, const ModelCase& c) {
  // G and H are needed from the concrete model. The reference cast throws std::bad_cast if a case
  // pairs this solution with another model.
  const auto& vm = dynamic_cast<const VonMises&>(m);
  Vector6d tensor_strain = c.Delta_epsilon_tilde;
  tensor_strain.tail(3) *= 0.5;  // engineering to tensor shear strains
  Matrix3d e = voigt_to_tensor(tensor_strain);
  // The norm taken below counts each shear component twice, as a tensor norm does, which is why
  // the halving has to come first.
  e -= e.trace() / 3.0 * Matrix3d::Identity();
  const double eps_q = std::sqrt(2.0 / 3.0) * e.norm();
  const double k_0 = c.state_0(0);
  // The deviatoric strain at first yield, 10 / 300 = 0.0333 for the case below. The formula holds
  // only if the increment goes beyond it.
  const double eps_y = k_0 / (3.0 * vm.G);
  // In the case below eps_q is about 0.1058 and the plastic slope is 300 * 50 / 350 = 42.86, so q
  // ends near 10 + 42.86 * 0.0725 = 13.11.
  const double q = k_0 + 3.0 * vm.G * vm.H / (3.0 * vm.G + vm.H) * (eps_q - eps_y);
  const Matrix3d s = std::sqrt(2.0 / 3.0) * q * e / e.norm();
  // Only the deviator is added to the starting stress, so the strain of the case must have zero
  // trace; otherwise the mean stress would change too.
  return {voigt_to_tensor(c.sigma_0) + s, VectorXd::Constant(1, q)};
}

std::vector<ModelCase> model_cases() {
  std::vector<ModelCase> cases;
  cases.push_back({"LinearYieldFromSurface", [] { return std::make_unique<LinearYield>(10.0, 100.0, 60.0); },
                   voigt(12, 9, 9, 2, 0, 0), VectorXd::Constant(1, 10.0), voigt(0.01, 0.002, -0.003, 0.004, 0, 0.001),
                   linear_closed_form, true});
  // Starts at p' = 5 below k = 10, and the volumetric strain 0.1 would add 10, so half of the
  // increment is elastic.
  cases.push_back({"LinearYieldFromInside", [] { return std::make_unique<LinearYield>(10.0, 100.0, 60.0); },
                   voigt(6, 5, 4, 1, 0, 0), VectorXd::Constant(1, 10.0), voigt(0.05, 0.03, 0.02, 0.01, -0.01, 0),
                   linear_closed_form, true});
  cases.push_back({"VonMisesRadialFromHydrostatic", [] { return std::make_unique<VonMises>(10.0, 200.0, 100.0, 50.0); },
                   voigt(50, 50, 50, 0, 0, 0), VectorXd::Constant(1, 10.0), voigt(0.1, -0.05, -0.05, 0.06, 0, 0),
                   von_mises_radial_closed_form, true});
  // Starts at q = 30 on the surface, with shear strains that turn the stress direction during
  // loading. The plastic rates then vary along the path, so there is no exact single substep.
  cases.push_back({"VonMisesNonRadialFromSurface", [] { return std::make_unique<VonMises>(30.0, 200.0, 100.0, 50.0); },
                   voigt(70, 40, 40, 0, 0, 0), VectorXd::Constant(1, 30.0), voigt(0.02, -0.01, -0.01, 0.1, 0, 0.05),
                   nullptr, false});
  cases.push_back({"ModifiedCamClayTangentFromSurface",
                   [] { return std::make_unique<CamClay>(200.0, 1.5, 0.2, 0.04, 0.25, 2.0); },
                   voigt(240, 120, 120, 0, 0, 0), VectorXd::Constant(1, 200.0), voigt(0.01, 0.002, 0.002, 0.004, 0, 0),
                   nullptr, false});
  // Here p' is about 116.7 and q is 50, inside the ellipse for 200, so the run includes an elastic
  // part and a surface intersection before plastic loading.
  cases.push_back({"ModifiedCamClayConstantKFromInside",
                   [] { return std::make_unique<CamClay>(200.0, 1.5, 0.2, 0.04, 0.25, 2.0, 5000.0); },
                   voigt(150, 100, 100, 0, 0, 0), VectorXd::Constant(1, 200.0), voigt(0.05, 0.01, 0.01, 0.005, 0, 0),
                   nullptr, false});
  return cases;
}

// Each property test above runs once per case, so a model added to model_cases is covered by all
// of them without further code.
INSTANTIATE_TEST_SUITE_P(Elastoplastic, EveryModel, ::testing::ValuesIn(model_cases()),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

}  // namespace
