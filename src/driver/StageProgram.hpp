#pragma once
// A loading program made of stages, each run in its own number of equal increments, with the
// same kind of control throughout a stage: the strain directions A of the unknowns, the
// constraints C, and
// - the known strain increment: a fixed increment per step, or one that drives a strain
//   component to a target (the direction times the distance from that component's value at
//   the start of the stage, divided by the number of steps);
// - the constraint targets, on a straight line from their start (given, or the value of C
//   sigma' at the start of the stage) to their end value, reached exactly at the last step.
// Element tests (isotropic, oedometer, triaxial, simple shear) and programs of strain and
// stress targets are such programs.

#include <vector>

#include "LoadingProgram.hpp"

class StageProgram final : public LoadingProgram {
 public:
  struct Stage {
    Eigen::Index n_steps = 1;
    Vector6d strain_increment = Vector6d::Zero();   // per step, when strain_component < 0
    int strain_component = -1;                      // >= 0: drive this strain component ...
    double strain_target = 0.0;                     // ... to this value ...
    Vector6d strain_direction = Vector6d::Zero();   // ... along this direction (scaled: not zero there)
    UnknownDirections A = UnknownDirections(6, 0);
    Constraints C = Constraints(0, 6);
    ConstraintVector start_value = ConstraintVector(0);
    Eigen::Matrix<bool, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1> start_from_stress =
        Eigen::Matrix<bool, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1>(0);  // start at C sigma' instead
    ConstraintVector end_value = ConstraintVector(0);
  };

  // Throws std::invalid_argument for a stage that is not consistent (sizes, steps, finiteness,
  // a strain direction that does not move the driven component) and for more than
  // max_increments increments in all.
  explicit StageProgram(std::vector<Stage> stages);

  Eigen::Index size() const override { return total; }
  void start(const Vector6d& sigma_prime_tilde) override;
  void control(Eigen::Index n, const Vector6d& sigma_prime_tilde, const Vector6d& epsilon,
               IncrementControl& out) override;
  std::unique_ptr<LoadingProgram> clone() const override;

  const std::vector<Stage>& stages() const { return stage_list; }

 private:
  std::vector<Stage> stage_list;
  Eigen::Index total = 0;
  // Along a run: the stage of the previous increment, its first increment, and what it started from.
  int current = -1;
  Eigen::Index first = 0;
  Vector6d step_strain = Vector6d::Zero();
  ConstraintVector start_target = ConstraintVector(0);
};
