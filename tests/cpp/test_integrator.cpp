// Explicit substepping: the estimates of the two schemes, the step-size rule, the substep
// loop and the choice of scheme, driven through a function table filled in by each test.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Integrator.hpp"
#include "ModelOutputError.hpp"
#include "Voigt.hpp"
#include "log_capture.hpp"

namespace {

const char* const LOOP = "Explicit::solve";
const char* const STEP = "Explicit::compute_new_substep_size";

using PlasticFn = std::function<void(const Matrix3d&, const VectorXd&, const Vector6d&, Vector6d&, VectorXd&)>;

// A function table whose plastic increment is supplied by the test and recorded; the drift
// correction counts its calls and leaves the estimate as it is.
struct Table {
  Settings settings;
  ModelFunctions functions;
  Integrator integrator{&settings, &functions};
  PlasticFn plastic;
  std::vector<Matrix3d> stage_sigma;
  std::vector<VectorXd> stage_state;
  int drift_calls = 0;

  Table() {
    functions.compute_plastic_increment = [this](Matrix3d sigma, VectorXd state, Vector6d Delta_epsilon_tilde,
                                                 Vector6d& Delta_sigma_tilde, VectorXd& Delta_state) {
      stage_sigma.push_back(sigma);
      stage_state.push_back(state);
      plastic(sigma, state, Delta_epsilon_tilde, Delta_sigma_tilde, Delta_state);
    };
    functions.check_yield_surface_drift = [this](Matrix3d, VectorXd, Matrix3d&, VectorXd&, int& ITS_YSC) {
      ++drift_calls;
      ITS_YSC = 0;
    };
  }

  Explicit& scheme(const std::string& method) {
    if (method == "RKDP") return integrator.rkdp;
    return integrator.modified_euler;
  }
  int plastic_calls() const { return static_cast<int>(stage_sigma.size()); }
};

Vector6d voigt(double a, double b, double c, double d, double e, double f) {
  Vector6d v;
  v << a, b, c, d, e, f;
  return v;
}

// A fixed stiffness, not symmetric and with shear coupling, so that every component matters.
Matrix6d stiffness() {
  Matrix6d C = 3.0 * Matrix6d::Identity();
  C(0, 1) = 1.0;
  C(1, 0) = 0.5;
  C(2, 3) = -0.25;
  C(4, 5) = 0.75;
  return C;
}

// Number of substeps reported by the closing record of the loop.
int reported_substeps(LogCapture& log) {
  const std::vector<LogLine> lines =
      log.find(LOOP, "Elastoplastic stress increment integrated to within a tolerance FTOL = ", "INFO");
  if (lines.size() != 1) return -1;
  const std::string& m = lines[0].message;
  const std::size_t via = m.find(" via ");
  return via == std::string::npos ? -1 : std::stoi(m.substr(via + 5));
}

// Solves an increment of 1 in xx from sigma_0 and a one-entry state that must throw an Error
// (of that kind exactly, not another logic error) and returns its message, after checking that
// the arguments were left as they were.
template <class Error>
std::string failure_message(Table& t, const Vector6d& sigma_0, double state_0) {
  const Matrix3d sigma_in = voigt_to_tensor(sigma_0);
  Matrix3d sigma = sigma_in;
  VectorXd state = VectorXd::Constant(1, state_0);
  try {
    t.integrator.solve(sigma, state, voigt(1, 0, 0, 0, 0, 0));
  } catch (const Error& e) {
    EXPECT_EQ(sigma, sigma_in);
    EXPECT_EQ(state, VectorXd::Constant(1, state_0));
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}

class Scheme : public ::testing::TestWithParam<std::string> {};

// ---------------------------------------------------------------------------------------
// An increment that depends neither on the stress nor on the state: both schemes reproduce
// it exactly in one substep with a zero error.

TEST_P(Scheme, StressIndependentIncrementIsOneSubstep) {
  const std::string method = GetParam();
  Table t;
  t.settings.method = method;
  const Matrix6d C = stiffness();
  const Vector6d Delta_state_per_strain = voigt(0.5, -0.25, 0, 0, 0, 0);
  t.plastic = [&](const Matrix3d&, const VectorXd&, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = C * de;
    dk = Delta_state_per_strain.head(2) * de(0);
  };
  const Matrix3d sigma_0 = voigt_to_tensor(voigt(10, 20, 30, 4, 5, 6));
  const VectorXd state_0 = (VectorXd(2) << 2.0, 3.0).finished();
  const Vector6d Delta_epsilon_tilde = voigt(0.01, -0.02, 0.005, 0.003, -0.004, 0.002);

  Matrix3d sigma = sigma_0;
  VectorXd state = state_0;
  LogCapture log(logging::Severity::info);
  t.integrator.solve(sigma, state, Delta_epsilon_tilde);

  const Vector6d Delta_sigma = C * Delta_epsilon_tilde;
  EXPECT_LT((sigma - (sigma_0 + voigt_to_tensor(Delta_sigma))).norm(), 1e-13);
  EXPECT_LT((state - (state_0 + Delta_state_per_strain.head(2) * Delta_epsilon_tilde(0))).norm(), 1e-15);

  const Explicit& s = t.scheme(method);
  const int stages = method == "RKDP" ? 6 : 2;
  EXPECT_EQ(t.plastic_calls(), stages);
  EXPECT_EQ(t.drift_calls, 1);
  EXPECT_TRUE(s.accepted);
  if (method == "ModifiedEuler") {
    EXPECT_EQ(s.R_n, t.settings.EPS);  // the two stages are identical
  } else {
    EXPECT_LT(s.R_n, 1e-14);  // the error weights cancel up to rounding
  }
  EXPECT_EQ(s.T, 1.0);
  EXPECT_EQ(s.dT, 0.0);  // the last size is capped at 1 - T
  EXPECT_EQ(reported_substeps(log), 1);
  EXPECT_EQ(log.count(LOOP,
                      "Elastoplastic stress increment integrated to within a tolerance FTOL = 1e-08 via 1 "
                      "substeps and 0 drift corrections.",
                      "INFO"),
            1u);

  // Stage k starts from the start point plus the row sum of the tableau times the increment.
  const std::vector<double> row_sum = method == "RKDP"
                                          ? std::vector<double>{0.0, 1.0 / 5, 3.0 / 10, 3.0 / 5, 2.0 / 3, 1.0}
                                          : std::vector<double>{0.0, 1.0};
  for (int k = 0; k < stages; ++k) {
    EXPECT_LT((t.stage_sigma[k] - (sigma_0 + row_sum[k] * voigt_to_tensor(Delta_sigma))).norm(), 1e-13)
        << "stage " << k + 1;
    EXPECT_LT(
        (t.stage_state[k] - (state_0 + row_sum[k] * Delta_state_per_strain.head(2) * Delta_epsilon_tilde(0))).norm(),
        1e-15)
        << "stage " << k + 1;
  }

  // The estimate was accepted with the smallest error: the next substep grows by 1.1.
  Explicit& scheme = t.scheme(method);
  scheme.T = 0.25;
  scheme.dT = 0.5;
  EXPECT_DOUBLE_EQ(scheme.compute_new_substep_size(), 0.55);
}

// ---------------------------------------------------------------------------------------
// A stress-dependent increment with a closed-form solution: d sigma = -sigma d eps_11 and
// d k = -k d eps_11 / 2, so sigma(1) = sigma_0 exp(-eps_11), k(1) = k_0 exp(-eps_11 / 2).

struct DecayRun {
  double error;
  int substeps;
  int drift_calls;
  std::vector<double> sizes;  // dT of every attempt
};

DecayRun run_decay(const std::string& method, double STOL) {
  Table t;
  t.settings.method = method;
  t.settings.STOL = STOL;
  t.plastic = [](const Matrix3d& sigma, const VectorXd& k, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = -tensor_to_voigt(sigma) * de(0);
    dk = -0.5 * k * de(0);
  };
  const Matrix3d sigma_0 = voigt_to_tensor(voigt(100, 50, 80, 10, -20, 5));
  Matrix3d sigma = sigma_0;
  VectorXd state = VectorXd::Constant(1, 40.0);
  const double strain = 2.0;
  LogCapture log(logging::Severity::debug);
  t.integrator.solve(sigma, state, voigt(strain, 0, 0, 0, 0, 0));

  DecayRun run;
  const Matrix3d sigma_exact = sigma_0 * std::exp(-strain);
  const double k_exact = 40.0 * std::exp(-0.5 * strain);
  run.error = std::max((sigma - sigma_exact).norm() / sigma_exact.norm(), std::abs(state(0) - k_exact) / k_exact);
  run.substeps = reported_substeps(log);
  run.drift_calls = t.drift_calls;
  for (const LogLine& line : log.find(LOOP, "Plastic increment, dT = ", "DEBUG")) {
    run.sizes.push_back(std::stod(line.message.substr(std::string("Plastic increment, dT = ").size())));
  }
  return run;
}

TEST_P(Scheme, ErrorShrinksWithTolerance) {
  const std::string method = GetParam();
  std::vector<double> errors;
  for (double STOL : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6}) {
    const DecayRun run = run_decay(method, STOL);
    errors.push_back(run.error);
    EXPECT_LT(run.error, 10.0 * STOL) << "STOL = " << STOL;
    EXPECT_EQ(run.drift_calls, run.substeps) << "one drift check per accepted substep";
  }
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_LT(errors[i], errors[i - 1]) << "STOL index " << i;
  EXPECT_LT(errors.back(), 1e-2 * errors.front());  // four decades of STOL
}

TEST_P(Scheme, LargeFirstStepIsRejectedThenShrunkWithinBounds) {
  const DecayRun run = run_decay(GetParam(), 1e-4);
  ASSERT_GE(run.sizes.size(), 3u);
  EXPECT_EQ(run.sizes[0], 1.0);  // the whole increment is tried first
  EXPECT_LT(run.sizes[1], 1.0);  // rejected: the retry is smaller ...
  EXPECT_GE(run.sizes[1], 0.1);  // ... by at most the floor factor
  EXPECT_GT(run.substeps, 1);
  EXPECT_LT(run.substeps, static_cast<int>(run.sizes.size()));  // some attempt was rejected
}

TEST(SchemeComparison, RKDPNeedsFewerSubstepsAtTightTolerance) {
  const DecayRun me = run_decay("ModifiedEuler", 1e-7);
  const DecayRun rkdp = run_decay("RKDP", 1e-7);
  EXPECT_LT(rkdp.substeps, me.substeps);
  EXPECT_LT(rkdp.error, 1e-6);
  EXPECT_LT(me.error, 1e-6);
}

// ---------------------------------------------------------------------------------------
// An estimate whose error does not shrink with the substep: the loop must end, with the
// fatal record and the range error, and leave its arguments alone.

TEST_P(Scheme, NeverAcceptedEstimateEndsInRangeError) {
  Table t;
  t.settings.method = GetParam();
  t.plastic = [&](const Matrix3d&, const VectorXd& k, const Vector6d&, Vector6d& ds, VectorXd& dk) {
    // The first stage of every attempt gives no state change, the later ones a unit
    // change whatever the substep size.
    ds = Vector6d::Zero();
    const bool first_stage = t.stage_state.size() % (GetParam() == "RKDP" ? 6 : 2) == 1;
    dk = VectorXd::Constant(k.size(), first_stage ? 0.0 : 1.0);
  };
  LogCapture log(logging::Severity::fatal);
  EXPECT_EQ(failure_message<std::range_error>(t, voigt(1, 2, 3, 0, 0, 0), 1.0),
            "Minimum step size reached without an accepted substep.");
  EXPECT_EQ(log.count(STEP, "Minimum step size DT_MIN = 1e-06 failed to generated an accepted increment.", "FATAL"),
            1u);
  EXPECT_EQ(t.drift_calls, 0);
  // Sizes shrinking by a factor of at most about 1/3 from 1 to 1e-6: a bounded number of
  // attempts, not an endless retry at DT_MIN.
  const int stages = GetParam() == "RKDP" ? 6 : 2;
  EXPECT_LE(t.plastic_calls(), 20 * stages);
}

// ---------------------------------------------------------------------------------------
// Errors raised in the loop reach the caller with the arguments untouched.

TEST_P(Scheme, DriftCorrectionErrorPassesThroughWithArgumentsUntouched) {
  Table t;
  t.settings.method = GetParam();
  t.plastic = [](const Matrix3d&, const VectorXd& k, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = de;
    dk = VectorXd::Zero(k.size());
  };
  t.functions.check_yield_surface_drift = [](Matrix3d, VectorXd, Matrix3d&, VectorXd&, int&) {
    throw std::range_error("Maximum number of yield surface correction iterations performed.");
  };
  const Matrix3d sigma_0 = voigt_to_tensor(voigt(1, 2, 3, 0, 0, 0));
  Matrix3d sigma = sigma_0;
  VectorXd state = VectorXd::Constant(1, 5.0);
  EXPECT_THROW(t.integrator.solve(sigma, state, voigt(1, 0, 0, 0, 0, 0)), std::range_error);
  EXPECT_EQ(sigma, sigma_0);
  EXPECT_EQ(state, VectorXd::Constant(1, 5.0));
}

// ---------------------------------------------------------------------------------------
// A model function that fails on a trial stress outside its domain: the substep is rejected
// and tried again smaller. sigma_11 decays as exp(-eps): a stage of more than a unit strain
// overshoots below zero, where the "model" refuses to be evaluated.

enum class Failure { InvalidArgument, DomainError, InDriftCorrection };

struct DomainCase {
  std::string method;
  Failure failure;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.method << " " << static_cast<int>(c.failure); }

class OutsideDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(OutsideDomain, SubstepIsRejectedAndRetriedSmaller) {
  const DomainCase& c = GetParam();
  const bool in_drift = c.failure == Failure::InDriftCorrection;
  Table t;
  t.settings.method = c.method;
  int failures = 0;
  t.plastic = [&](const Matrix3d& sigma, const VectorXd& k, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    dk = VectorXd::Zero(k.size());
    if (in_drift) {  // linear: every estimate is exact and accepted
      ds = de;
      return;
    }
    if (sigma(0, 0) < 0.0) {
      ++failures;
      if (c.failure == Failure::DomainError) throw std::domain_error("negative stress");
      throw std::invalid_argument("negative stress");
    }
    ds = -tensor_to_voigt(sigma) * de(0);
  };
  if (in_drift) {
    // The correction fails after substeps longer than 0.3.
    const Explicit& scheme = t.scheme(c.method);
    t.functions.check_yield_surface_drift = [&](Matrix3d, VectorXd, Matrix3d&, VectorXd&, int& ITS_YSC) {
      ++t.drift_calls;
      ITS_YSC = 0;
      if (scheme.dT > 0.3) {
        ++failures;
        throw std::invalid_argument("no correction");
      }
    };
  }
  const Matrix3d sigma_0 = voigt_to_tensor(voigt(10, 0, 0, 0, 0, 0));
  Matrix3d sigma = sigma_0;
  VectorXd state = VectorXd::Constant(1, 1.0);
  LogCapture log(logging::Severity::info);
  t.integrator.solve(sigma, state, voigt(3, 0, 0, 0, 0, 0));
  const Explicit& s = t.scheme(c.method);
  EXPECT_GE(failures, 1);
  EXPECT_GE(s.substeps_rejected, failures);
  EXPECT_EQ(log.count(LOOP, "Substep rejected: the model failed on a trial stress or state, dT = 1.", "INFO"), 1u);
  const double expected = in_drift ? 13.0 : 10.0 * std::exp(-3.0);
  EXPECT_NEAR(sigma(0, 0), expected, expected * 1e-3);
  EXPECT_EQ(state, VectorXd::Constant(1, 1.0));
}

TEST_P(OutsideDomain, FailureAtTheSmallestSubstepRethrowsTheFirstException) {
  const DomainCase& c = GetParam();
  Table t;
  t.settings.method = c.method;
  int calls = 0;
  // Fails on every call, with a message that counts the calls: the first one is rethrown.
  t.plastic = [&](const Matrix3d&, const VectorXd&, const Vector6d&, Vector6d&, VectorXd&) {
    const std::string text = "outside the domain, call " + std::to_string(++calls);
    if (c.failure == Failure::DomainError) throw std::domain_error(text);
    throw std::invalid_argument(text);
  };
  LogCapture log(logging::Severity::fatal);
  // Both kinds come back unchanged.
  const Vector6d sigma_0 = voigt(1, 2, 3, 0, 0, 0);
  EXPECT_EQ(c.failure == Failure::DomainError ? failure_message<std::domain_error>(t, sigma_0, 1.0)
                                              : failure_message<std::invalid_argument>(t, sigma_0, 1.0),
            "outside the domain, call 1");
  EXPECT_EQ(log.count(STEP, "Minimum step size DT_MIN = 1e-06 failed to generated an accepted increment.", "FATAL"),
            1u);
  // Each size a tenth of the last, as after an infinite error: from 1 down to a rounding above
  // 1e-6, then DT_MIN itself: eight attempts.
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(t.scheme(c.method).substeps_rejected, 8);
}

INSTANTIATE_TEST_SUITE_P(Integrator, OutsideDomain,
                         ::testing::Values(DomainCase{"ModifiedEuler", Failure::InvalidArgument},
                                           DomainCase{"RKDP", Failure::DomainError},
                                           DomainCase{"ModifiedEuler", Failure::InDriftCorrection},
                                           DomainCase{"RKDP", Failure::InDriftCorrection}));

TEST_P(Scheme, OtherExceptionsAndMalformedOutputsPassThroughAtOnce) {
  for (int kind = 0; kind < 3; ++kind) {
    Table t;
    t.settings.method = GetParam();
    t.plastic = [&](const Matrix3d&, const VectorXd&, const Vector6d&, Vector6d&, VectorXd&) {
      if (kind == 0) throw std::runtime_error("a fault");
      if (kind == 1) throw std::range_error("a range");
      throw ModelOutputError("B_s has 2 entries but the state has 1.");
    };
    Matrix3d sigma = voigt_to_tensor(voigt(1, 2, 3, 0, 0, 0));
    VectorXd state = VectorXd::Constant(1, 1.0);
    EXPECT_THROW(t.integrator.solve(sigma, state, voigt(1, 0, 0, 0, 0, 0)), std::exception);
    EXPECT_EQ(t.plastic_calls(), 1) << "kind " << kind;
  }
}

TEST_P(Scheme, EmptyStateIntegratesStressAlone) {
  Table t;
  t.settings.method = GetParam();
  t.plastic = [](const Matrix3d& sigma, const VectorXd&, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = -tensor_to_voigt(sigma) * de(0);
    dk = VectorXd();
  };
  const Matrix3d sigma_0 = voigt_to_tensor(voigt(10, 20, 30, 1, 2, 3));
  Matrix3d sigma = sigma_0;
  VectorXd state;
  t.integrator.solve(sigma, state, voigt(0.5, 0, 0, 0, 0, 0));
  EXPECT_EQ(state.size(), 0);
  EXPECT_LT((sigma - sigma_0 * std::exp(-0.5)).norm() / sigma_0.norm(), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Integrator, Scheme, ::testing::Values("ModifiedEuler", "RKDP"));

// ---------------------------------------------------------------------------------------
// One estimate on scripted stages: the relative error and the acceptance test.

struct EstimateCase {
  std::string name;
  std::string method;
  Matrix3d sigma;
  VectorXd state;
  std::vector<Vector6d> Delta_sigma;  // stage k uses entry min(k, size - 1)
  std::vector<VectorXd> Delta_state;
  double STOL;                        // 0: the default
  double R_n;                         // expected; NaN expected as NaN
  bool accepted;
  VectorXd state_scale = VectorXd();  // the model's declared scale; empty: the default
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, ErrorAndAcceptance) {
  const EstimateCase& c = GetParam();
  Table t;
  if (c.STOL > 0.0) t.settings.STOL = c.STOL;
  std::size_t call = 0;
  t.plastic = [&](const Matrix3d&, const VectorXd&, const Vector6d&, Vector6d& ds, VectorXd& dk) {
    ds = c.Delta_sigma[std::min(call, c.Delta_sigma.size() - 1)];
    dk = c.Delta_state[std::min(call, c.Delta_state.size() - 1)];
    ++call;
  };
  Explicit& scheme = t.scheme(c.method);
  scheme.sigma_prime = c.sigma;
  scheme.state = c.state;
  scheme.Delta_epsilon_tilde_dT = voigt(1, 0, 0, 0, 0, 0);
  scheme.state_scale = c.state_scale;
  scheme.compute_initial_estimate();

  if (std::isnan(c.R_n)) {
    EXPECT_TRUE(std::isnan(scheme.R_n)) << scheme.R_n;
  } else if (std::isinf(c.R_n)) {
    EXPECT_EQ(scheme.R_n, c.R_n);
  } else {
    EXPECT_NEAR(scheme.R_n, c.R_n, 1e-14 * c.R_n) << std::setprecision(17) << scheme.R_n;
  }
  EXPECT_EQ(scheme.accepted, c.accepted);
  EXPECT_EQ(call, c.method == "RKDP" ? 6u : 2u);
}

Matrix3d diag(double a, double b, double c) { return voigt_to_tensor(voigt(a, b, c, 0, 0, 0)); }
VectorXd vec(std::initializer_list<double> values) {
  VectorXd v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double x : values) v(i++) = x;
  return v;
}

std::vector<EstimateCase> estimate_cases() {
  const double d = std::ldexp(1.0, -10);
  const Vector6d zero = Vector6d::Zero();
  const Vector6d shear = voigt(0, 0, 0, 0.01, 0, 0);
  std::vector<EstimateCase> cases;
  // Error exactly STOL: |d - 0| / (2 (1 + d / 2)) is formed exactly, and STOL is that value.
  cases.push_back({"ErrorEqualToSTOLIsRejected",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({1.0}),
                   {zero},
                   {vec({0.0}), vec({d})},
                   d / (2.0 + d),
                   d / (2.0 + d),
                   false});
  // A difference in one shear component counts twice in the tensor norms:
  // sqrt(2) 0.01 / (2 sqrt(3 + 2 0.005^2)).
  cases.push_back({"ShearCountsTwiceInTheStressError",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({1.0}),
                   {zero, shear},
                   {vec({0.0})},
                   0.0,
                   std::sqrt(2.0) * 0.01 / (2.0 * std::sqrt(3.0 + 2.0 * 0.005 * 0.005)),
                   false});
  // A negative state variable is measured against its magnitude: state_ini = -1 + 0.25, so
  // 0.5 / (2 0.75) for modified Euler; for RKDP the stages after the first add 0.5 each, so
  // |e| = 0.5 e_1 = 0.5 11/360 against |-1 + 0.5 (1 - b_1)| with b_1 = 19/216.
  cases.push_back({"NegativeStateIsMeasuredByItsMagnitude",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({-1.0}),
                   {zero},
                   {vec({0.0}), vec({0.5})},
                   0.0,
                   1.0 / 3.0,
                   false});
  cases.push_back({"NegativeStateIsMeasuredByItsMagnitudeRKDP",
                   "RKDP",
                   diag(1, 1, 1),
                   vec({-1.0}),
                   {zero},
                   {vec({0.0}), vec({0.5})},
                   0.0,
                   (0.5 * 11.0 / 360.0) / (1.0 - 0.5 * (1.0 - 19.0 / 216.0)),
                   false});
  // A state variable ending at zero while its stages differ: measured against the default
  // scale 0.01, |1 - (-1)| / (2 0.01).
  cases.push_back({"ZeroStateIsMeasuredAgainstTheDefaultScale",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({0.0}),
                   {zero},
                   {vec({-1.0}), vec({1.0})},
                   0.0,
                   100.0,
                   false});
  // Below a declared scale the scale decides: 2e-6 / (2 max(1e-3 + 1e-6, 1)); above it the
  // value does, exactly as without a scale: 2e-6 / (2 (1e-3 + 1e-6)).
  cases.push_back({"DeclaredScaleAboveTheValue",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({1e-3}),
                   {zero},
                   {vec({0.0}), vec({2e-6})},
                   0.0,
                   1e-6,
                   true,
                   vec({1.0})});
  cases.push_back({"DeclaredScaleBelowTheValue",
                   "ModifiedEuler",
                   diag(1, 1, 1),
                   vec({1e-3}),
                   {zero},
                   {vec({0.0}), vec({2e-6})},
                   0.0,
                   1e-6 / (1e-3 + 1e-6),
                   false,
                   vec({1e-4})});
  // RKDP: |e| = 1e-6 11/360 against the scale 1 of a state near zero.
  cases.push_back({"DeclaredScaleAboveTheValueRKDP",
                   "RKDP",
                   diag(1, 1, 1),
                   vec({1e-3}),
                   {zero},
                   {vec({0.0}), vec({1e-6})},
                   0.0,
                   1e-6 * 11.0 / 360.0,
                   true,
                   vec({1.0})});
  // A zero stress estimate with equal stages: 0 / 0 in the stress entry rejects the substep.
  cases.push_back({"ZeroStressIsNotANumberAndRejected",
                   "ModifiedEuler",
                   Matrix3d::Zero(),
                   vec({1.0}),
                   {zero},
                   {vec({0.0})},
                   0.0,
                   std::nan(""),
                   false});
  cases.push_back({"ZeroStressIsNotANumberAndRejectedRKDP",
                   "RKDP",
                   Matrix3d::Zero(),
                   vec({1.0}),
                   {zero},
                   {vec({0.0})},
                   0.0,
                   std::nan(""),
                   false});
  // No state variables: the stress entry alone; equal stages give EPS.
  cases.push_back(
      {"NoStateVariables", "ModifiedEuler", diag(1, 2, 3), VectorXd(), {shear}, {VectorXd()}, 0.0, 1e-16, true});
  // RKDP: only stage 4 differs, by 0.01 in sigma_11; the error is |e_4| 0.01 / |sigma_ini|
  // with e_4 = 55/72 and sigma_ini_11 = 1 + b_4 0.01, b_4 = -125/216.
  cases.push_back({"RKDPErrorWeightOfStageFour",
                   "RKDP",
                   diag(1, 1, 1),
                   vec({1.0}),
                   {zero, zero, zero, voigt(0.01, 0, 0, 0, 0, 0), zero},
                   {vec({0.0})},
                   1e-2,
                   55.0 / 72.0 * 0.01 / std::sqrt(std::pow(1.0 - 125.0 / 216.0 * 0.01, 2) + 2.0),
                   true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Explicit, Estimate, ::testing::ValuesIn(estimate_cases()),
                         [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// The step-size rule on its own: factor 0.9 (STOL / R_n)^(1 / order), at most 1.1 after an
// acceptance, within [0.1, 1] after a rejection, then the floor DT_MIN and the cap 1 - T.

struct StepCase {
  std::string name;
  std::string method;
  bool accepted;
  double R_n;
  double dT;
  double T;
  double expected;
  bool fatal;  // the substep just tried was exactly DT_MIN
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepSize : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepSize, FollowsRule) {
  const StepCase& c = GetParam();
  Table t;
  Explicit& scheme = t.scheme(c.method);
  scheme.accepted = c.accepted;
  scheme.R_n = c.R_n;
  scheme.dT = c.dT;
  scheme.T = c.T;
  LogCapture log(logging::Severity::fatal);
  const double dT = scheme.compute_new_substep_size();
  EXPECT_NEAR(dT, c.expected, 1e-15 * c.expected);
  EXPECT_EQ(scheme.dT, dT);
  EXPECT_EQ(log.count(STEP, "Minimum step size DT_MIN = 1e-06 failed to generated an accepted increment.", "FATAL"),
            c.fatal ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Explicit, StepSize,
    ::testing::Values(StepCase{"RejectedFarAboveSTOLShrinksByFloor", "ModifiedEuler", false, 1e-2, 0.5, 0.0, 0.05,
                               false},
                      StepCase{"RejectedTwiceSTOL", "ModifiedEuler", false, 2e-4, 1.0, 0.0, 0.6363961030678928, false},
                      StepCase{"RejectedFourTimesSTOL", "ModifiedEuler", false, 4e-4, 1.0, 0.0, 0.45, false},
                      StepCase{"RejectedAtSTOL", "ModifiedEuler", false, 1e-4, 1.0, 0.0, 0.9, false},
                      StepCase{"AcceptedSmallErrorGrowsByCap", "ModifiedEuler", true, 1e-6, 0.2, 0.2, 0.22, false},
                      StepCase{"AcceptedNearSTOLHasNoLowerClamp", "ModifiedEuler", true, 9e-5, 0.2, 0.2,
                               0.2 * 0.9486832980505139, false},
                      StepCase{"CappedAtRemainder", "ModifiedEuler", true, 1e-6, 0.2, 0.9, 1.0 - 0.9, false},
                      StepCase{"RaisedToDTMIN", "ModifiedEuler", false, 1e-2, 5e-6, 0.0, 1e-6, false},
                      StepCase{"AcceptedAtDTMINIsReported", "ModifiedEuler", true, 1e-6, 1e-6, 0.5, 1.1e-6, true},
                      StepCase{"RKDPRejectedFarAboveSTOL", "RKDP", false, 1e-2, 1.0, 0.0, 0.35829645349814754, false},
                      StepCase{"RKDPRejectedTwiceSTOL", "RKDP", false, 2e-4, 1.0, 0.0, 0.7834955069665117, false}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

TEST(StepSize, RejectedAtDTMINThrowsAfterRecord) {
  Table t;
  Explicit& scheme = t.scheme("ModifiedEuler");
  scheme.accepted = false;
  scheme.R_n = 1.0;
  scheme.dT = t.settings.DT_MIN;
  scheme.T = 0.25;
  LogCapture log(logging::Severity::fatal);
  EXPECT_THROW(scheme.compute_new_substep_size(), std::range_error);
  EXPECT_EQ(log.count(STEP, "Minimum step size DT_MIN = 1e-06 failed to generated an accepted increment.", "FATAL"),
            1u);
}

// ---------------------------------------------------------------------------------------
// Settings the loop cannot work with.

// A plastic increment equal to the strain increment with no state change: every estimate exact.
void integrate_linearly(Table& t) {
  t.plastic = [](const Matrix3d&, const VectorXd&, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = de;
    dk = VectorXd::Zero(1);
  };
}

// The message of the std::invalid_argument by which the loop refuses its settings ("" for
// none), with the arguments and the model untouched.
std::string refusal(Table& t) {
  integrate_linearly(t);
  Matrix3d sigma = Matrix3d::Identity();
  VectorXd state = VectorXd::Constant(1, 1.0);
  std::string what;
  try {
    t.integrator.solve(sigma, state, voigt(1, 0, 0, 0, 0, 0));
  } catch (const std::invalid_argument& e) {
    what = e.what();
  }
  EXPECT_EQ(t.plastic_calls(), 0);
  EXPECT_EQ(sigma, Matrix3d::Identity());
  return what;
}

class InvalidDTMIN : public ::testing::TestWithParam<double> {};

TEST_P(InvalidDTMIN, IsRejectedBeforeAnyEstimate) {
  Table t;
  t.settings.DT_MIN = GetParam();
  std::ostringstream value;
  value << "DT_MIN = " << GetParam();
  const std::string what = refusal(t);
  EXPECT_NE(what.find(value.str()), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Explicit, InvalidDTMIN,
                         ::testing::Values(0.0, -1e-6, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(), 2.0, 1.0 + 0x1p-52));

// No drift correction at all would fail every substep off the surface.
TEST(Explicit, NoDriftCorrectionIterationIsRefusedBeforeAnyEstimate) {
  Table t;
  t.settings.MAXITS_YSC = 0;
  EXPECT_EQ(refusal(t), "Invalid setting MAXITS_YSC = 0: it must be at least 1.");
}

// The smallest substep may be the whole increment: one try, then the error of a rejection.
TEST(Explicit, SmallestSubstepOfTheWholeIncrementIsAccepted) {
  Table t;
  t.settings.DT_MIN = 1.0;
  integrate_linearly(t);
  Matrix3d sigma = Matrix3d::Identity();
  VectorXd state = VectorXd::Constant(1, 1.0);
  t.integrator.solve(sigma, state, voigt(1, 0, 0, 0, 0, 0));
  EXPECT_EQ(t.integrator.modified_euler.substeps_accepted, 1);
}

struct NameCase {
  std::string name;
  std::string solver;
  std::string method;
  std::string text;     // the fatal record
  std::string details;  // what the exception adds to it
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class UnknownName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UnknownName, IsReportedAndThrownWithoutIntegrating) {
  const NameCase& c = GetParam();
  Table t;
  t.settings.solver = c.solver;
  t.settings.method = c.method;
  t.plastic = [](const Matrix3d&, const VectorXd&, const Vector6d& de, Vector6d& ds, VectorXd& dk) {
    ds = de;
    dk = VectorXd::Zero(1);
  };
  LogCapture log(logging::Severity::fatal);
  EXPECT_EQ(failure_message<std::invalid_argument>(t, voigt(1, 2, 3, 4, 5, 6), 7.0), c.text + c.details);
  EXPECT_EQ(log.count("Integrator::solve", c.text, "FATAL"), 1u);
  EXPECT_EQ(t.plastic_calls(), 0);
}

const std::string bad_method = "Invalid method defined. This option is not yet implemented.";
const std::string bad_solver = "Invalid solver defined. This option is not yet implemented.";
const std::string methods = "; the methods are \"ModifiedEuler\" and \"RKDP\".";
const std::string solvers = "; the solvers are \"Explicit\" and \"Implicit\".";

INSTANTIATE_TEST_SUITE_P(
    Integrator, UnknownName,
    ::testing::Values(
        NameCase{"MethodInLowerCase", "Explicit", "modifiedeuler", bad_method, " method = \"modifiedeuler\"" + methods},
        NameCase{"MethodEuler", "Explicit", "Euler", bad_method, " method = \"Euler\"" + methods},
        NameCase{"MethodWithTrailingSpace", "Explicit", "RKDP ", bad_method, " method = \"RKDP \"" + methods},
        NameCase{"MethodEmpty", "Explicit", "", bad_method, " method = \"\"" + methods},
        NameCase{"SolverInLowerCase", "explicit", "ModifiedEuler", bad_solver, " solver = \"explicit\"" + solvers},
        NameCase{"SolverWithTrailingSpace", "Implicit ", "RKDP", bad_solver, " solver = \"Implicit \"" + solvers}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
