// Elastic fraction of a strain increment: classification of the increment, unload-reload
// check, bound refinement and Pegasus iteration, driven through a function table whose
// stress is one normal component: a bar with Delta_sigma_11 = E Delta_eps_11. The strain
// increment is a unit one scaled into E, so each elastic trial's strain is its fraction.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Intersection.hpp"
#include "Voigt.hpp"
#include "log_capture.hpp"

namespace {

const char* const SOLVE = "Intersection::solve";
const char* const PEGASUS = "Intersection::pegasus_regula_falsi";

struct Bar {
  Settings settings;
  ModelFunctions functions;
  Intersection intersection{&settings, &functions};
  std::function<double(double)> f;   // yield function of sigma_11
  std::function<double(double)> df;  // its derivative
  std::vector<double> fractions;     // strain of every elastic trial, i.e. its fraction of a unit increment
  int f_calls = 0;

  Bar() {
    functions.compute_f = [this](Matrix3d sigma, VectorXd) {
      ++f_calls;
      return f(sigma(0, 0));
    };
    functions.compute_elastic_increment = [this](Matrix3d, VectorXd state, Vector6d Delta_epsilon_tilde,
                                                 Matrix3d& Delta_sigma, VectorXd& Delta_state) {
      fractions.push_back(Delta_epsilon_tilde(0));
      Delta_sigma = E * voigt_to_tensor(Delta_epsilon_tilde);
      Delta_state = VectorXd::Zero(state.size());
    };
    functions.compute_D_e = [this](Matrix3d, Matrix3d) { return (E * Matrix6d::Identity()).eval(); };
    functions.compute_derivatives = [this](Matrix3d sigma, VectorXd) {
      Derivatives d;
      d.df_dsigma_prime(0, 0) = df(sigma(0, 0));
      d.dg_dsigma_prime = d.df_dsigma_prime;
      return d;
    };
  }

  // f = sigma_11^2 - 1: on the surface at sigma_11 = -1 and 1, inside between them.
  void use_parabola() {
    f = [](double s) { return s * s - 1.0; };
    df = [](double s) { return 2.0 * s; };
  }

  // alpha for an increment that takes sigma_11 from sigma_0 to sigma_0 + Delta_sigma on
  // the elastic trial.
  double solve(double sigma_0, double Delta_sigma) {
    E = Delta_sigma == 0.0 ? 1.0 : Delta_sigma;
    Matrix3d sigma = Matrix3d::Zero();
    sigma(0, 0) = sigma_0;
    Vector6d Delta_epsilon_tilde = Vector6d::Zero();
    Delta_epsilon_tilde(0) = Delta_sigma == 0.0 ? 0.0 : 1.0;
    return intersection.solve(sigma, VectorXd::Constant(1, 3.0), Delta_epsilon_tilde);
  }

  double E = 1.0;
};

// ---------------------------------------------------------------------------------------
// Classification of an increment from f at its start and at the end of the elastic trial.

struct ClassCase {
  std::string name;
  double f_scale;  // f = f_scale * (sigma_11 - f_shift)
  double f_shift;
  double sigma_0;
  double Delta_sigma;  // stress change over the elastic trial
  double alpha;
  int f_calls;
  std::string severity;
  std::string record;  // prefix of the record that names the outcome (tag Intersection::solve
                       // unless it starts with "Performed", then the Pegasus tag)
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, GivesAlphaAndRecord) {
  const ClassCase& c = GetParam();
  Bar bar;
  const double FTOL = bar.settings.FTOL;
  // f_scale 0 stands for "FTOL": f = FTOL * sigma_11 puts f exactly on +-FTOL.
  const double scale = c.f_scale == 0.0 ? FTOL : c.f_scale;
  bar.f = [&](double s) { return scale * (s - c.f_shift); };
  bar.df = [&](double) { return scale; };

  LogCapture log(logging::Severity::info);
  const double alpha = bar.solve(c.sigma_0, c.Delta_sigma);
  const std::string tag = c.record.rfind("Performed", 0) == 0 ? PEGASUS : SOLVE;
  const std::size_t found = log.count(tag, c.record, c.severity);

  EXPECT_EQ(alpha, c.alpha);
  EXPECT_EQ(bar.f_calls, c.f_calls);
  EXPECT_EQ(found, 1u) << "missing " << c.severity << " record \"" << c.record << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Intersection, Classification,
    ::testing::Values(
        ClassCase{"InsideStaysInside", 1.0, 1.0, 0.0, 0.5, 1.0, 2, "INFO", "Fully elastic increment; alpha = 1.0"},
        ClassCase{"TrialEndingOnFTOLIsElastic", 0.0, 0.0, -1.0, 2.0, 1.0, 2, "INFO",
                  "Fully elastic increment; alpha = 1.0"},
        ClassCase{"ZeroIncrementInside", 1.0, 1.0, 0.0, 0.0, 1.0, 2, "INFO", "Fully elastic increment; alpha = 1.0"},
        ClassCase{"ZeroIncrementOutside", 1.0, 1.0, 2.0, 0.0, 0.0, 2, "FATAL", "Illegal stress state."},
        ClassCase{"StartOutside", 1.0, 1.0, 2.0, 1.0, 0.0, 2, "FATAL", "Illegal stress state."},
        ClassCase{"OnSurfaceOutwardIsFullyPlastic", 1.0, 1.0, 1.0, 1.0, 0.0, 2, "INFO",
                  "Fully plastic increment; alpha = 0.0."},
        // f_0 on +FTOL or -FTOL is "on the surface": the unload-reload check decides, not
        // the illegal-state branch nor the direct Pegasus branch.
        ClassCase{"StartOnPlusFTOLIsOnSurface", 0.0, 0.0, 1.0, 2.0, 0.0, 2, "INFO",
                  "Check potential for elastoplastic unloading-reloading."},
        ClassCase{"StartOnMinusFTOLIsOnSurface", 0.0, 0.0, -1.0, 3.0, 0.0, 2, "INFO",
                  "Fully plastic increment; alpha = 0.0."},
        // Linear along the path: the first secant step is the root, one iteration.
        ClassCase{"LinearCrossingInOnePegasusIteration", 1.0, 1.0, 0.0, 4.0, 0.25, 3, "INFO",
                  "Performed 1 Pegasus iteration(s): alpha = 0.25; |f| = 0 < tolerance = 1e-08."},
        ClassCase{"LinearCrossingFromNearTheSurface", 1.0, 1.0, 0.5, 4.0, 0.125, 3, "INFO",
                  "Performed 1 Pegasus iteration(s): alpha = 0.125; |f| = 0 < tolerance = 1e-08."}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Start on the surface with an increment that first unloads: bounds refined by sampling,
// then Pegasus. f = sigma_11^2 - 1 from sigma_11 = 1 with a negative trial: the path
// enters the surface and leaves it again at sigma_11 = -1, at the fraction 2 / |Delta_sigma|.

struct RefineCase {
  int NSUB;
  double crossing;
  int outside_sample;  // index k of the first sample beyond the crossing
  std::string bounds;  // as printed in the info record
};

void PrintTo(const RefineCase& c, std::ostream* os) { *os << "NSUB " << c.NSUB << ", crossing " << c.crossing; }

class UnloadReload : public ::testing::TestWithParam<RefineCase> {};

TEST_P(UnloadReload, SamplesRunningSumsThenFindsCrossing) {
  const RefineCase& c = GetParam();
  Bar bar;
  bar.settings.NSUB = c.NSUB;
  bar.use_parabola();

  LogCapture log(logging::Severity::info);
  const double alpha = bar.solve(1.0, -2.0 / c.crossing);

  // The samples are running sums of (1 - 0) / NSUB, formed in floating point.
  const double d = 1.0 / c.NSUB;
  std::vector<double> samples;
  double a = 0.0;
  for (int k = 1; k <= c.outside_sample; ++k) samples.push_back(a += d);

  ASSERT_GE(bar.fractions.size(), samples.size() + 3);
  EXPECT_EQ(bar.fractions[0], 1.0);  // elastic trial of the whole increment
  if (c.NSUB == 10) {
    EXPECT_GT(bar.fractions[3], 0.3);  // 0.1 + 0.1 + 0.1, not 3 / 10
  }
  for (std::size_t k = 0; k < samples.size(); ++k) EXPECT_EQ(bar.fractions[k + 1], samples[k]) << "sample " << k + 1;
  // The bounds are re-evaluated: the sample before the transition, then the transition.
  const double alpha_0 = c.outside_sample > 1 ? samples[samples.size() - 2] : 0.0;
  EXPECT_EQ(bar.fractions[samples.size() + 1], alpha_0);
  EXPECT_EQ(bar.fractions[samples.size() + 2], samples.back());

  EXPECT_EQ(log.count("Intersection::check_unload_reload", "Elastoplastic unload-reload increment.", "INFO"), 1u);
  EXPECT_EQ(log.count(SOLVE, "Plastic increment: finding alpha via the Pegasus algorithm using " + c.bounds, "INFO"),
            1u);
  EXPECT_EQ(log.count(PEGASUS, "Performed ", "INFO"), 1u);
  EXPECT_NEAR(alpha, c.crossing, 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Intersection, UnloadReload,
                         ::testing::Values(RefineCase{10, 0.85, 9, "alpha_0 = 0.8 and alpha_1 = 0.9."},
                                           RefineCase{4, 0.85, 4, "alpha_0 = 0.75 and alpha_1 = 1."},
                                           RefineCase{10, 0.31, 4, "alpha_0 = 0.3 and alpha_1 = 0.4."}));

// The crossing lies in the first subinterval: the first sample is already outside while the
// start is on the surface, so the first subinterval is scanned again (in at least two
// pieces) until a sample inside precedes the first one outside.
struct ShortElasticCase {
  int NSUB;
  double crossing;
  std::string bounds;
};

void PrintTo(const ShortElasticCase& c, std::ostream* os) { *os << "NSUB " << c.NSUB << ", crossing " << c.crossing; }

class ShortElasticPart : public ::testing::TestWithParam<ShortElasticCase> {};

TEST_P(ShortElasticPart, FirstSubintervalIsRefinedUntilItsStartIsInside) {
  const ShortElasticCase& c = GetParam();
  Bar bar;
  bar.settings.NSUB = c.NSUB;
  bar.use_parabola();
  LogCapture log(logging::Severity::info);
  // |f| < FTOL at the root, and |df/dalpha| = 2 |sigma_11| |Delta_sigma| = 4 / crossing there.
  EXPECT_NEAR(bar.solve(1.0, -2.0 / c.crossing), c.crossing, bar.settings.FTOL * c.crossing / 4.0);
  EXPECT_EQ(log.count(SOLVE, "Plastic increment: finding alpha via the Pegasus algorithm using " + c.bounds, "INFO"),
            1u);
  EXPECT_EQ(log.count(PEGASUS, "Performed ", "INFO"), 1u);
  EXPECT_EQ(log.count("Intersection::refine_alpha_bounds", "", "FATAL"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Intersection, ShortElasticPart,
                         ::testing::Values(ShortElasticCase{10, 0.035, "alpha_0 = 0.03 and alpha_1 = 0.04."},
                                           ShortElasticCase{10, 5e-5, "alpha_0 = 5e-05 and alpha_1 = 6e-05."},
                                           ShortElasticCase{1, 0.3, "alpha_0 = 0.25 and alpha_1 = 0.5."},
                                           ShortElasticCase{4, 0.1, "alpha_0 = 0.0625 and alpha_1 = 0.125."}));

TEST(ShortElasticPart, RefinementStopsBelowTheResolutionOfTheIncrement) {
  // The path re-enters f > 0 after a fraction of 1e-17 of the increment, below the machine
  // epsilon of the whole increment: the refinement stops there after a bounded number of
  // samples and alpha is that negligible fraction or 0.
  Bar bar;
  bar.use_parabola();
  const double alpha = bar.solve(1.0, -2.0 / 1e-17);
  EXPECT_GE(alpha, 0.0);
  EXPECT_LE(alpha, 2.3e-16);
  EXPECT_LE(bar.fractions.size(), 200u);
}

TEST(UnloadReloadCheck, OutwardIncrementOnSurfaceIsFullyPlasticWithoutSampling) {
  Bar bar;
  bar.use_parabola();
  LogCapture log(logging::Severity::info);
  EXPECT_EQ(bar.solve(1.0, 0.5), 0.0);
  EXPECT_EQ(bar.fractions, std::vector<double>{1.0});
  EXPECT_EQ(log.count("Intersection::check_unload_reload", "No unload-reload in current increment.", "INFO"), 1u);
}

TEST(UnloadReloadCheck, CosineExactlyMinusLTOLIsNotUnloading) {
  // The normal a = (1, 0, ...) at sigma_11 = 1 and a stiffness that turns the increment into
  // the stress direction (-3, 4, 0, ...) / 5: the cosine of their angle is exactly -0.6.
  Bar bar;
  bar.f = [](double s) { return std::abs(s) - 1.0; };
  bar.df = [](double s) { return s < 0.0 ? -1.0 : 1.0; };
  bar.functions.compute_D_e = [](Matrix3d, Matrix3d) {
    Matrix6d D = Matrix6d::Zero();
    D(0, 0) = -3.0;
    D(1, 0) = 4.0;
    return D;
  };
  bar.settings.LTOL = 0.6;
  {
    LogCapture log(logging::Severity::info);
    EXPECT_EQ(bar.solve(1.0, -5.0), 0.0);
    EXPECT_EQ(log.count("Intersection::check_unload_reload", "No unload-reload in current increment.", "INFO"), 1u);
  }
  // A slightly smaller tolerance counts it as unloading: sigma_11 runs from 1 to -4 and
  // crosses f = 0 again at sigma_11 = -1, alpha = 0.4.
  bar.settings.LTOL = 0.5999;
  LogCapture log(logging::Severity::info);
  EXPECT_NEAR(bar.solve(1.0, -5.0), 0.4, 1e-15);
  EXPECT_EQ(log.count("Intersection::check_unload_reload", "Elastoplastic unload-reload increment.", "INFO"), 1u);
}

// The same reversal in other units of stress: a bar on its surface |sigma_11| = k reversed to
// -4 k unloads and reloads at alpha = 0.4 whatever k is. (A decision on the ratio
// a.D de / (|D de|^2 |a|^2) = -1 / (5 k) took k = 1e6 and above as no unloading.)
class UnitsOfStress : public ::testing::TestWithParam<double> {};

TEST_P(UnitsOfStress, UnloadingIsDecidedTheSameWay) {
  const double k = GetParam();
  Bar bar;
  bar.f = [k](double s) { return std::abs(s) - k; };
  bar.df = [](double s) { return s < 0.0 ? -1.0 : 1.0; };
  LogCapture log(logging::Severity::info);
  EXPECT_NEAR(bar.solve(k, -5.0 * k), 0.4, 1e-12);
  EXPECT_EQ(log.count("Intersection::check_unload_reload", "Elastoplastic unload-reload increment.", "INFO"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Intersection, UnitsOfStress, ::testing::Values(1e-3, 1.0, 1e3, 1e6, 1e9));

// LTOL bounds a cosine: 1 takes every reversal for no unloading (the natural "never"); beyond
// [0, 1] it means nothing.
class InvalidLTOL : public ::testing::TestWithParam<double> {};

TEST_P(InvalidLTOL, IsRejectedWithNameAndValue) {
  Bar bar;
  bar.settings.LTOL = GetParam();
  bar.f = [](double s) { return std::abs(s) - 1.0; };
  bar.df = [](double s) { return s < 0.0 ? -1.0 : 1.0; };
  std::ostringstream expected;
  expected << "Invalid setting LTOL = " << GetParam() << ": it must be a number from 0 to 1.";
  try {
    bar.solve(1.0, -5.0);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), expected.str());
  }
}

INSTANTIATE_TEST_SUITE_P(Intersection, InvalidLTOL,
                         ::testing::Values(1.0 + 0x1p-52, 2.0, 1e300, -1e-6, std::numeric_limits<double>::infinity(),
                                           std::nan("")));

TEST(UnloadReloadCheck, LTOLOfOneNeverUnloads) {
  // The reversal of UnitsOfStress, which unloads and reloads at alpha = 0.4 with the default
  // tolerance, is plastic from the start when every cosine counts as loading.
  Bar bar;
  bar.settings.LTOL = 1.0;
  bar.f = [](double s) { return std::abs(s) - 1.0; };
  bar.df = [](double s) { return s < 0.0 ? -1.0 : 1.0; };
  LogCapture log(logging::Severity::info);
  EXPECT_EQ(bar.solve(1.0, -5.0), 0.0);
  EXPECT_EQ(log.count("Intersection::check_unload_reload", "No unload-reload in current increment.", "INFO"), 1u);
}

TEST(Pegasus, IteratesFollowTheRecurrence) {
  // Regula falsi on [0, 1] whose retained end's value is scaled by f_r f_n / (f_r + f_new)
  // (Dowell and Jarratt) when the new value has the sign of the last one, written out here
  // independently; f = sigma_11^3 - 1 along sigma_11 = 4 alpha.
  Bar bar;
  bar.settings.MAXITS_PEG = 100;
  auto f = [](double s) { return s * s * s - 1.0; };
  bar.f = f;
  bar.df = [](double s) { return 3.0 * s * s; };
  const double alpha = bar.solve(0.0, 4.0);

  std::vector<double> expected;
  double x_last = 0.0, f_last = f(0.0), x_kept = 1.0, f_kept = f(4.0);
  for (int i = 0; i < 100; ++i) {
    const double x = x_kept - (x_kept - x_last) * f_kept / (f_kept - f_last);
    const double fx = f(4.0 * x);
    expected.push_back(x);
    if (fx * f_last < 0.0) {
      x_kept = x_last;
      f_kept = f_last;
    } else {
      f_kept = f_kept * f_last / (f_last + fx);
    }
    x_last = x;
    f_last = fx;
    if (std::abs(fx) < bar.settings.FTOL) break;
  }
  ASSERT_EQ(bar.fractions.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(bar.fractions[i + 1], expected[i]) << i;
  EXPECT_GT(expected.size(), 3u);  // a curved function: several iterations
  EXPECT_EQ(alpha, expected.back());
}

// ---------------------------------------------------------------------------------------
// Pegasus stopping on the iteration count. f = sigma_11^50 - 1 on [0, 4]: the secant steps
// creep along the flat part, far from converging within a few iterations.

class PegasusLimit : public ::testing::TestWithParam<int> {};

TEST_P(PegasusLimit, ReportsMaxitsAndReturnsClampedIterate) {
  const int MAXITS_PEG = GetParam();
  Bar bar;
  bar.settings.MAXITS_PEG = MAXITS_PEG;
  bar.f = [](double s) { return std::pow(s, 50) - 1.0; };
  bar.df = [](double s) { return 50.0 * std::pow(s, 49); };
  LogCapture log(logging::Severity::info);
  const double alpha = bar.solve(0.0, 4.0);

  EXPECT_EQ(bar.f_calls, 2 + MAXITS_PEG);
  const std::vector<LogLine> fatal = log.find(PEGASUS, "Performed ", "FATAL");
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0].message.rfind("Performed " + std::to_string(MAXITS_PEG) + " Pegasus iteration(s): alpha = ", 0),
            0u)
      << fatal[0].message;
  EXPECT_NE(fatal[0].message.find(" > tolerance = 1e-08."), std::string::npos) << fatal[0].message;
  EXPECT_GE(alpha, 0.0);
  EXPECT_LT(alpha, 0.25);  // the crossing is at 0.25; regula falsi approaches it from below
  EXPECT_EQ(bar.intersection.alpha, alpha);
}

INSTANTIATE_TEST_SUITE_P(Intersection, PegasusLimit, ::testing::Values(1, 3, 10));

TEST(PegasusDefaults, LimitIsTen) {
  Bar bar;
  bar.f = [](double s) { return std::pow(s, 50) - 1.0; };
  bar.df = [](double s) { return 50.0 * std::pow(s, 49); };
  LogCapture log(logging::Severity::info);
  bar.solve(0.0, 4.0);
  EXPECT_EQ(bar.f_calls, 12);
  EXPECT_EQ(log.count(PEGASUS, "Performed 10 Pegasus iteration(s): alpha = ", "FATAL"), 1u);
}

TEST(Pegasus, ConvergesOnCurvedFunction) {
  // Same function, a generous iteration budget: the root sigma_11 = 1 at alpha = 0.25.
  Bar bar;
  bar.settings.MAXITS_PEG = 500;
  bar.f = [](double s) { return std::pow(s, 3) - 1.0; };
  bar.df = [](double s) { return 3.0 * s * s; };
  LogCapture log(logging::Severity::info);
  const double alpha = bar.solve(0.0, 4.0);
  EXPECT_NEAR(alpha, 0.25, 1e-8);
  EXPECT_LE(std::abs(std::pow(4.0 * alpha, 3) - 1.0), bar.settings.FTOL);
  EXPECT_EQ(log.count(PEGASUS, "Performed ", "INFO"), 1u);
  EXPECT_EQ(log.count(PEGASUS, "Performed ", "FATAL"), 0u);
}

// ---------------------------------------------------------------------------------------
// Iteration settings that leave the scan or the iteration without a defined result.

struct BadSetting {
  std::string name;
  int NSUB;
  int MAXITS_PEG;
  bool unload_reload;  // the path through refine_alpha_bounds, else the direct Pegasus branch
  std::string expected;
};

void PrintTo(const BadSetting& c, std::ostream* os) { *os << c.name; }

class InvalidIterationSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(InvalidIterationSetting, IsRejectedWithNameAndValue) {
  const BadSetting& c = GetParam();
  Bar bar;
  bar.settings.NSUB = c.NSUB;
  bar.settings.MAXITS_PEG = c.MAXITS_PEG;
  bar.use_parabola();
  try {
    if (c.unload_reload) {
      bar.solve(1.0, -2.0 / 0.85);
    } else {
      bar.solve(0.0, 2.0);
    }
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Intersection, InvalidIterationSetting,
                         ::testing::Values(BadSetting{"NSUBZero", 0, 10, true, "NSUB = 0"},
                                           BadSetting{"NSUBNegative", -3, 10, true, "NSUB = -3"},
                                           BadSetting{"MAXITSPEGZero", 10, 0, false, "MAXITS_PEG = 0"},
                                           BadSetting{"MAXITSPEGNegative", 10, -1, true, "MAXITS_PEG = -1"}),
                         [](const ::testing::TestParamInfo<BadSetting>& info) { return info.param.name; });

TEST(IntersectionFunctions, ModelExceptionPassesThrough) {
  Bar bar;
  bar.f = [](double) -> double { throw std::runtime_error("model failure"); };
  bar.df = [](double) { return 1.0; };
  EXPECT_THROW(bar.solve(0.0, 1.0), std::runtime_error);
}

}  // namespace
