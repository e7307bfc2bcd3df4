// Safeguards of the solve in the core: the interrupt hook of long loops, non-finite model
// outputs, unusable settings, re-entrant solves, the path driver's completed rows and the
// diagnostics of the last solve, on the native von Mises model.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "InterruptHook.hpp"
#include "Interrupted.hpp"
#include "PathDriver.hpp"
#include "VonMises.hpp"

namespace {

// File-level state, because the hook is a plain function without captures. Tests that install it
// reset the count first.
int hook_calls = 0;
int interrupt_at = 0;  // the hook reports a signal from this call on

// The count rises before the comparison: with interrupt_at = 2 the first call returns false, and
// the second and later ones return true until the count is reset.
bool counting_hook() { return ++hook_calls >= interrupt_at; }

class Safeguards : public ::testing::Test {
 protected:
  // The hook outlives a test, so it is cleared here even when a test ends early; otherwise it
  // could interrupt the solves of the next one.
  void TearDown() override { InterruptHook::set(nullptr); }

  // On the surface q = 250 in uniaxial tension; the isochoric increment reverses the deviator,
  // which needs the refinement of the first subinterval (elastic fraction 0.043).
  static void reversal(VonMises& model) {
    model.set_sigma_prime_tilde((Vector6d() << 250, 0, 0, 0, 0, 0).finished());
    model.set_Delta_epsilon_tilde((Vector6d() << -0.05, 0.025, 0.025, 0, 0, 0).finished());
  }
};

TEST_F(Safeguards, HookIsAskedOncePerPeriodAndItsSignalThrows) {
  hook_calls = 0;
  interrupt_at = 2;
  InterruptHook::set(&counting_hook);
  int polls = 0;
  // Only the exception ends this loop. The count rises before each poll, so it includes the poll
  // that throws.
  EXPECT_THROW(
      {
        for (;;) {
          ++polls;
          InterruptHook::poll();
        }
      },
      Interrupted);
  EXPECT_EQ(hook_calls, 2);
  // A bound rather than an equality, so the result does not depend on where within a period the
  // counting begins.
  EXPECT_LE(polls, 2 * static_cast<int>(InterruptHook::kPeriod));
  InterruptHook::set(nullptr);
  for (std::uint32_t k = 0; k < 4 * InterruptHook::kPeriod; ++k) InterruptHook::poll();  // nothing to ask
}

TEST_F(Safeguards, InterruptedRefinementLeavesTheModelAsBefore) {
  VonMises model(2e5, 0.3, 250.0, 1e4);
  reversal(model);
  Settings settings = model.get_settings();
  // The refinement is made far too long to finish in a normal test run, so the hook has to be what
  // ends it.
  settings.NSUB = std::numeric_limits<int>::max();  // 2e9 samples
  model.set_settings(settings);
  hook_calls = 0;
  interrupt_at = 3;
  InterruptHook::set(&counting_hook);
  const Vector6d sigma = model.get_sigma_prime_tilde();
  EXPECT_THROW(model.solve(), Interrupted);
  EXPECT_EQ(model.get_sigma_prime_tilde(), sigma);
  EXPECT_EQ(model.get_state_variables()(0), 250.0);
  EXPECT_FALSE(model.solved);
  EXPECT_TRUE(model.diagnostics.unload_reload);  // what the attempt reached

  // The hook goes first: its count has already reached interrupt_at, so it would signal again the
  // next time it was asked.
  InterruptHook::set(nullptr);
  model.set_settings(Settings());
  model.solve();
  // G = 2e5 / 2.6 = 76923, so the full elastic increment moves q by 2 G * 0.075 = 11538. Going
  // from +250 through zero to 250 on the opposite side takes 500, hence alpha = 0.0433.
  EXPECT_NEAR(model.diagnostics.alpha, 500.0 / (2.0 * 2e5 / 2.6 * 0.075), 1e-12);
  EXPECT_EQ(model.diagnostics.substeps_accepted, 1);
}

class NanAfterCalls : public VonMises {
 public:
  using VonMises::VonMises;
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    // The first good_calls evaluations reach the real yield function and later ones give NaN. The
    // count runs over the object's whole life.
    return ++calls > good_calls ? std::nan("") : VonMises::compute_f(sigma_prime, state);
  }
  int calls = 0;
  int good_calls = 2;
};

TEST_F(Safeguards, NonFiniteYieldFunctionNamesTheStressAndState) {
  NanAfterCalls model(2e5, 0.3, 250.0, 1e4);
  reversal(model);
  try {
    model.solve();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    // rfind with position 0 is a test for a prefix; the stress components that follow are left
    // open.
    EXPECT_EQ(std::string(error.what()).rfind("compute_f returned nan for sigma_prime_tilde = [", 0), 0u)
        << error.what();
    EXPECT_NE(std::string(error.what()).find("and state = [250]."), std::string::npos) << error.what();
  }
  EXPECT_EQ(model.get_sigma_prime_tilde()(0), 250.0);
}

TEST_F(Safeguards, UnusableToleranceIsNamed) {
  VonMises model(2e5, 0.3, 250.0, 1e4);
  reversal(model);
  Settings settings;
  settings.FTOL = std::nan("");
  model.set_settings(settings);
  try {
    model.solve();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid setting FTOL = nan: it must be a positive finite number.");
  }
  // Starting again from the defaults leaves EPS equal to STOL as the only thing to refuse.
  settings = Settings();
  settings.EPS = settings.STOL;
  model.set_settings(settings);
  EXPECT_THROW(model.solve(), std::invalid_argument);
  EXPECT_EQ(model.get_sigma_prime_tilde()(0), 250.0);
}

class SolvesItself : public VonMises {
 public:
  using VonMises::VonMises;
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    if (!tried) {
      // Set before the nested call, so that a compute_f reached from there could not recurse
      // again.
      tried = true;
      try {
        solve();
      } catch (const std::runtime_error& error) {
        // The refusal is kept for the test and not rethrown, so the outer evaluation goes on to
        // return its normal value.
        refused = error.what();
      }
    }
    return VonMises::compute_f(sigma_prime, state);
  }
  bool tried = false;
  std::string refused;
};

TEST_F(Safeguards, ReentrantSolveIsRefusedAndTheOuterSolveGoesOn) {
  SolvesItself model(2e5, 0.3, 250.0, 1e4);
  // An identical model without the nested call gives the reference; exact equality shows that the
  // refused attempt left no trace.
  VonMises plain(2e5, 0.3, 250.0, 1e4);
  reversal(model);
  reversal(plain);
  model.solve();
  plain.solve();
  EXPECT_NE(model.refused.find("already solving"), std::string::npos);
  EXPECT_EQ(model.get_sigma_prime_tilde(), plain.get_sigma_prime_tilde());
  EXPECT_EQ(model.get_state_variables(), plain.get_state_variables());
}

TEST_F(Safeguards, PathDriverCountsTheRowsCompletedBeforeAFailure) {
  PathMatrix path = PathMatrix::Zero(4, 6);
  path.col(0).setConstant(1e-3);
  // Rows count from 0, so the third increment fails after two good ones. Those two cover both
  // regimes: q grows elastically by 2 G * 1e-3 = 153.8 per row, passing 250 within the second.
  path(2, 1) = std::nan("");
  VonMises model(2e5, 0.3, 250.0, 1e4);
  VonMises reference(2e5, 0.3, 250.0, 1e4);
  PathMatrix stresses, expected;
  StateMatrix states, expected_states;
  // A value that no row count can take, so the check also shows that the driver wrote it.
  Eigen::Index completed = -1;
  EXPECT_THROW(PathDriver::integrate(model, path, stresses, states, &completed), std::invalid_argument);
  EXPECT_EQ(completed, 2);
  PathDriver::integrate(reference, path.topRows(2), expected, expected_states);
  EXPECT_EQ(stresses.topRows(2), expected);
  EXPECT_EQ(states.topRows(2), expected_states);
  // The model stays at the end of the last completed row; the transpose turns that row into a
  // column for the comparison.
  EXPECT_EQ(model.get_sigma_prime_tilde(), expected.row(1).transpose());
}

}  // namespace
