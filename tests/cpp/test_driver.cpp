// The drivers of one material point: the mixed-control driver against closed forms, its failure
// reports, the loading programs' controls, the point-driver loop, and state that follows the
// total strain (the updated void ratio of Modified Cam Clay).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "InterruptHook.hpp"
#include "MixedControlDriver.hpp"
#include "ModelStepper.hpp"
#include "ModifiedCamClay.hpp"
#include "PointDriver.hpp"
#include "RowProgram.hpp"
#include "StageProgram.hpp"
#include "VonMises.hpp"

namespace {

// A drained triaxial stage: axial strain steps, the radial stresses (y, z) held at `radial`.
StageProgram::Stage drained_stage(Eigen::Index n, double axial_step, double radial) {
  StageProgram::Stage stage;
  stage.n_steps = n;
  stage.strain_increment << axial_step, 0, 0, 0, 0, 0;
  stage.A = UnknownDirections::Zero(6, 2);
  stage.A(1, 0) = stage.A(2, 1) = 1.0;
  stage.C = Constraints::Zero(2, 6);
  stage.C(0, 1) = stage.C(1, 2) = 1.0;
  stage.start_value = ConstraintVector::Constant(2, radial);
  stage.start_from_stress = Eigen::Matrix<bool, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1>::Constant(2, false);
  stage.end_value = stage.start_value;
  return stage;
}

// A stage of the axial stress from where it is to `end`, the radial stresses held.
StageProgram::Stage axial_stress_stage(Eigen::Index n, double end, double radial) {
  StageProgram::Stage stage;
  stage.n_steps = n;
  stage.A = UnknownDirections::Identity(6, 3);
  stage.C = Constraints::Identity(3, 6);
  stage.start_value = ConstraintVector::Constant(3, radial);
  stage.start_from_stress = Eigen::Matrix<bool, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1>::Constant(3, false);
  stage.start_from_stress(0) = true;
  stage.end_value = ConstraintVector::Constant(3, radial);
  stage.end_value(0) = end;
  return stage;
}

// A stage that drives strain component 0 to `target` along `direction` in n steps.
StageProgram::Stage strain_target_stage(Eigen::Index n, double target, const Vector6d& direction) {
  StageProgram::Stage stage;
  stage.n_steps = n;
  stage.strain_component = 0;
  stage.strain_target = target;
  stage.strain_direction = direction;
  return stage;
}

Vector6d triaxial_direction(double axial) {
  Vector6d d;
  d << axial, -0.5, -0.5, 0, 0, 0;
  return d;
}

// Runs `program` on the default settings, expecting increment `step` to fail beyond the model's
// strength (no model error); the rows before it.
PathRecord run_beyond_the_strength(ModelStepper& stepper, StageProgram program, Eigen::Index step) {
  PathRecord record;
  PathFailure failure;
  MixedControlDriver(stepper, MixedControlSettings()).run(program, record, failure);
  EXPECT_EQ(failure.step(), step);
  EXPECT_TRUE(failure.beyond_strength);
  EXPECT_EQ(failure.error, nullptr);
  EXPECT_NE(failure.reason.find("beyond the model's strength"), std::string::npos);
  return record;
}

Vector6d isotropic(double p) {
  Vector6d s;
  s << p, p, p, 0, 0, 0;
  return s;
}

}  // namespace

TEST(MixedControlDriver, DrainedElasticTriaxialFollowsTheClosedForm) {
  // Far below yield: sigma_a - sigma_r = E eps_a and eps_r = -nu eps_a, the radial stress held.
  const double E = 2e4, nu = 0.3;
  VonMises model(E, nu, 1e9, 0.0);
  model.set_sigma_prime_tilde(isotropic(50.0));
  ModelStepper stepper(model);
  StageProgram program({drained_stage(10, 1e-4, 50.0)});
  PathRecord record;
  PathFailure failure;
  MixedControlDriver(stepper, MixedControlSettings()).run(program, record, failure);
  ASSERT_FALSE(failure.failed());
  ASSERT_EQ(record.rows(), 11);
  for (Eigen::Index i = 0; i < record.rows(); ++i) {
    const double eps_a = record.strain[6 * i];
    EXPECT_NEAR(eps_a, 1e-4 * static_cast<double>(i), 1e-18);
    EXPECT_NEAR(record.stress[6 * i] - 50.0, E * eps_a, 1e-9 * 50.0);
    EXPECT_NEAR(record.strain[6 * i + 1], -nu * eps_a, 1e-12);
    EXPECT_NEAR(record.stress[6 * i + 2], 50.0, 1e-10 * 50.0);
  }
  EXPECT_EQ(record.subincrements, std::vector<int>(10, 1));
  EXPECT_TRUE(record.has_diagnostics);
  EXPECT_EQ(model.get_sigma_prime_tilde(), Eigen::Map<const Vector6d>(&record.stress[60]));
}

TEST(MixedControlDriver, ItsTrialsLeaveTheStressMeasuresToTheEndOfTheRun) {
  // A plastic drained path: many trials, none of which reads the model's derived measures, so
  // they keep the start's values until the run ends with those of the final stress, bit for bit.
  ModifiedCamClay model(1.0, 0.16, 0.03, 0.25, 0.0, 0.9, 200.0);
  model.set_sigma_prime_tilde(isotropic(200.0));
  ModelStepper stepper(model);
  StageProgram program({drained_stage(20, 1e-3, 200.0)});
  PathRecord record;
  PathFailure failure;
  int trials = 0;
  bool measures_kept = true;
  MixedControlDriver(stepper, MixedControlSettings(), [&] {
    ++trials;
    measures_kept = measures_kept && model.q == 0.0 && model.p_prime == 200.0;
  }).run(program, record, failure);
  ASSERT_FALSE(failure.failed());
  EXPECT_GT(trials, 40);
  EXPECT_TRUE(measures_kept);
  ModifiedCamClay reference(1.0, 0.16, 0.03, 0.25, 0.0, 0.9, 200.0);
  reference.set_sigma_prime_tilde(model.get_sigma_prime_tilde());
  EXPECT_GT(reference.q, 10.0);
  for (const auto member :
       {&Model::p_prime, &Model::q, &Model::sigma_1, &Model::sigma_3, &Model::J_2, &Model::theta_c}) {
    EXPECT_EQ(model.*member, reference.*member);
  }
}

TEST(MixedControlDriver, TargetBeyondTheStrengthFailsSayingSoWithTheModelAtTheLastIncrement) {
  // Perfectly plastic von Mises, sigma_y = 60 from 50 kPa all round: axial stress steps of 11 kPa
  // reach q = 55 after five; the sixth (q = 66) lies beyond the strength.
  VonMises model(2e4, 0.3, 60.0, 0.0);
  model.set_sigma_prime_tilde(isotropic(50.0));
  ModelStepper stepper(model);
  const PathRecord record = run_beyond_the_strength(stepper, StageProgram({axial_stress_stage(7, 127.0, 50.0)}), 6);
  ASSERT_EQ(record.rows(), 6);
  EXPECT_NEAR(record.stress[6 * 5], 105.0, 1e-8);
  EXPECT_EQ(model.get_sigma_prime_tilde(), Eigen::Map<const Vector6d>(&record.stress[30]));
}

TEST(MixedControlDriver, TargetAboveThePeakOfASofteningSampleIsBeyondTheStrengthWithinAFewHundredSolves) {
  // Modified Cam Clay overconsolidated 4 times (pc = 400, p' = 100): the drained path p' = 100 + q/3
  // meets the yield surface q^2/M^2 + p'(p' - pc) = 0 on its dry side at q = 176.1, and softens
  // from there. Deviator steps of 50: the fourth (150 to 200) passes the peak.
  struct Counting : ModelStepper {
    using ModelStepper::ModelStepper;
    int solves = 0;
    void step(const Vector6d& Delta_epsilon_tilde) override {
      ++solves;
      ModelStepper::step(Delta_epsilon_tilde);
    }
  };
  ModifiedCamClay model(0.9, 0.16, 0.03, 0.25, 0.0, 1.0, 400.0, "none", false);
  model.set_sigma_prime_tilde(isotropic(100.0));
  Counting stepper(model);
  const PathRecord record = run_beyond_the_strength(stepper, StageProgram({axial_stress_stage(4, 300.0, 100.0)}), 4);
  ASSERT_EQ(record.rows(), 4);
  EXPECT_NEAR(record.stress[6 * 3] - record.stress[6 * 3 + 1], 150.0, 1e-6);
  int followed = 0;
  for (const int solves : record.iterations) followed += solves;
  EXPECT_LE(stepper.solves - followed, 400);
  EXPECT_EQ(model.get_sigma_prime_tilde(), Eigen::Map<const Vector6d>(&record.stress[18]));
}

TEST(MixedControlDriver, ModelErrorIsReportedWithItsIncrementAndOtherErrorsPropagate) {
  VonMises model(2e4, 0.3, 60.0, 1e3);
  model.set_sigma_prime_tilde(isotropic(50.0));
  ModelStepper stepper(model);
  StageProgram::Stage stage = drained_stage(5, 1e-4, 50.0);
  stage.strain_increment(0) = 1e300;  // a trial far beyond what the model can integrate
  StageProgram program({stage});
  PathRecord record;
  PathFailure failure;
  MixedControlDriver(stepper, MixedControlSettings()).run(program, record, failure);
  ASSERT_TRUE(failure.failed());
  EXPECT_EQ(failure.step(), 1);
  EXPECT_EQ(record.rows(), 1);
  EXPECT_EQ(model.get_sigma_prime_tilde(), isotropic(50.0));

  MixedControlSettings bad;
  bad.subincrement_tolerance = -1.0;
  EXPECT_THROW(MixedControlDriver(stepper, bad), std::invalid_argument);
  const MixedControlDriver::Check interrupt = [] { throw std::logic_error("stop"); };
  StageProgram again({drained_stage(5, 1e-4, 50.0)});
  EXPECT_THROW(MixedControlDriver(stepper, MixedControlSettings(), interrupt).run(again, record, failure),
               std::logic_error);
  EXPECT_EQ(model.get_sigma_prime_tilde(), isotropic(50.0));
}

TEST(LoadingPrograms, StageTargetsRunStraightFromWhereTheStageStartsAndEndExactly) {
  StageProgram program({strain_target_stage(4, 0.01, triaxial_direction(1.0)), axial_stress_stage(3, 10.0, 50.0)});
  EXPECT_EQ(program.size(), 7);
  program.start(isotropic(50.0));
  IncrementControl control;
  Vector6d epsilon = Vector6d::Zero();
  epsilon(0) = 0.002;  // strain reached before the program: the stage goes from there
  program.control(0, isotropic(50.0), epsilon, control);
  EXPECT_TRUE(control.fresh);
  EXPECT_EQ(control.unknowns(), 0);
  EXPECT_DOUBLE_EQ(control.Delta_epsilon(0), 0.002);
  EXPECT_DOUBLE_EQ(control.Delta_epsilon(1), -0.001);
  program.control(1, isotropic(50.0), epsilon, control);
  EXPECT_FALSE(control.fresh);
  Vector6d sigma = isotropic(50.0);
  sigma(0) = 70.0;
  program.control(4, sigma, epsilon, control);
  EXPECT_TRUE(control.fresh);
  EXPECT_EQ(control.stage, 1);
  EXPECT_DOUBLE_EQ(control.target(0), 70.0 + (10.0 - 70.0) / 3.0);
  program.control(6, sigma, epsilon, control);
  EXPECT_EQ(control.target(0), 10.0);
  EXPECT_EQ(control.target(1), 50.0);

  StageProgram::Stage wrong = drained_stage(2, 1e-4, 50.0);
  wrong.end_value.resize(1);
  EXPECT_THROW(StageProgram({wrong}), std::invalid_argument);
  EXPECT_THROW(StageProgram({}), std::invalid_argument);
}

TEST(LoadingPrograms, StrainTargetIsReachedAlongAnyDirectionThatMovesItsComponent) {
  // Component 0 driven from 0.002 to 0.01 in 4 steps along (4, -1, -1, ...): the direction is
  // scaled so that component 0 steps by 0.002 and the others in proportion.
  StageProgram program({strain_target_stage(4, 0.01, 2.0 * triaxial_direction(2.0))});
  program.start(isotropic(50.0));
  IncrementControl control;
  Vector6d epsilon = Vector6d::Zero();
  epsilon(0) = 0.002;
  program.control(0, isotropic(50.0), epsilon, control);
  EXPECT_DOUBLE_EQ(control.Delta_epsilon(0), 0.002);
  EXPECT_DOUBLE_EQ(control.Delta_epsilon(1), -0.0005);

  // A direction with a zero at the driven component would move the others only.
  try {
    StageProgram({strain_target_stage(4, 0.01, Vector6d::Unit(1))});
    FAIL() << "a direction that does not move the driven component was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("strain_direction does not move strain_component 0"), std::string::npos);
  }
}

TEST(LoadingPrograms, MoreIncrementsThanTheRowsKeptAreRefusedWhenMade) {
  StageProgram::Stage huge = drained_stage(LoadingProgram::max_increments, 1e-4, 50.0);
  EXPECT_EQ(StageProgram({huge}).size(), LoadingProgram::max_increments);
  // Two stages whose sum exceeds the bound, and one far beyond it (would not fit in memory).
  EXPECT_THROW(StageProgram({huge, drained_stage(1, 1e-4, 50.0)}), std::invalid_argument);
  huge.n_steps = 1'000'000'000'000;
  EXPECT_THROW(StageProgram({huge}), std::invalid_argument);
}

TEST(LoadingPrograms, RowsTrackPrescribedStressesFromWhereControlSwitches) {
  // Row 0: all strain-controlled; rows 1 and 2: xx stress-controlled, +5 each.
  std::vector<double> values = {1e-3, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
  std::vector<bool> flags(18, false);
  flags[6] = flags[12] = true;
  RowProgram program(values, flags);
  program.start(isotropic(50.0));
  IncrementControl control;
  program.control(0, isotropic(50.0), Vector6d::Zero(), control);
  EXPECT_EQ(control.unknowns(), 0);
  Vector6d sigma = isotropic(50.0);
  sigma(0) = 80.0;  // reached under strain control
  program.control(1, sigma, Vector6d::Zero(), control);
  ASSERT_EQ(control.unknowns(), 1);
  EXPECT_EQ(control.target(0), 85.0);
  program.control(2, isotropic(0.0), Vector6d::Zero(), control);  // tracked, whatever the stress
  EXPECT_EQ(control.target(0), 90.0);
  values[3] = std::nan("");
  EXPECT_THROW(RowProgram(values, flags), std::invalid_argument);
}

TEST(PointDriver, HookStopsTheLoopAndTheRowsDoneAreCounted) {
  VonMises model(2e5, 0.3, 250.0, 1e4);
  ModelStepper stepper(model);
  std::vector<double> increments(6 * 5, 0.0);
  for (int i = 0; i < 5; ++i) increments[6 * i] = 1e-4;
  std::vector<double> stresses(6 * 5), states(5);
  Eigen::Index completed = -1;
  PointDriver::integrate(stepper, increments.data(), 5, 1, stresses.data(), states.data(), completed,
                         [](Eigen::Index done) { return done < 3; });
  EXPECT_EQ(completed, 3);
  EXPECT_EQ(model.get_sigma_prime_tilde()(0), stresses[12]);
}

TEST(TotalStrainState, UpdatedVoidRatioFollowsTheVolumeAndFixedKeepsOneStateVariable) {
  // Elastic isotropic compression of lightly loaded clay: e = (1 + e0) exp(-eps_vol) - 1.
  ModifiedCamClay model(1.2, 0.2, 0.04, 0.3, 0.0, 0.9, 400.0, "none", true);
  model.set_sigma_prime_tilde(isotropic(100.0));
  Vector6d step;
  step << 1e-3, 1e-3, 1e-3, 0, 0, 0;
  for (int i = 1; i <= 10; ++i) {
    model.set_Delta_epsilon_tilde(step);
    model.solve();
    ASSERT_EQ(model.get_state_variables().size(), 2);
    EXPECT_NEAR(model.e, 1.9 * std::exp(-3e-3 * i) - 1.0, 1e-14);
    EXPECT_DOUBLE_EQ(model.v, 1.0 + model.e);
  }
  // A failed solve puts the void ratio back.
  const VectorXd before = model.get_state_variables();
  step(0) = std::nan("");
  model.set_Delta_epsilon_tilde(step);
  EXPECT_THROW(model.solve(), std::invalid_argument);
  EXPECT_EQ(model.get_state_variables(), before);

  ModifiedCamClay fixed(1.2, 0.2, 0.04, 0.3, 0.0, 0.9, 400.0);
  EXPECT_FALSE(fixed.has_total_strain_state());
  EXPECT_EQ(fixed.get_state_variables().size(), 1);
  EXPECT_THROW(fixed.set_state_variables(VectorXd::Zero(2)), std::invalid_argument);
  EXPECT_THROW(model.set_state_variables(VectorXd::Zero(1)), std::invalid_argument);
}

TEST(InterruptHook, ThreadCheckReachesTheModelsOwnLoopsAndIsRemovedAfterwards) {
  // Millions of substeps in one solve: the thread's check, asked every kPeriod polls, ends it.
  ModifiedCamClay model(1.2, 0.25, 0.05, 0.25, 0.0, 1.1, 200.0);
  Settings settings = model.get_settings();
  settings.STOL = 1e-14;
  settings.DT_MIN = 1e-300;
  model.set_settings(settings);
  model.set_sigma_prime_tilde(isotropic(200.0));
  Vector6d step = Vector6d::Zero();
  step(0) = 0.05;
  model.set_Delta_epsilon_tilde(step);
  int calls = 0;
  {
    const std::function<void()> check = [&calls] {
      if (++calls == 50) throw std::runtime_error("stop");
    };
    const InterruptHook::ThreadCheck thread_check(check);
    EXPECT_THROW(model.solve(), std::runtime_error);
  }
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(model.get_sigma_prime_tilde(), isotropic(200.0));
  InterruptHook::check();  // the check is gone: the process-wide hook (none here) is asked again
  EXPECT_EQ(calls, 50);
}
