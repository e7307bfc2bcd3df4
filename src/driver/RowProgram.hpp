#pragma once
// A loading program given row by row: for increment n, each of the six components is either
// strain-controlled (its strain increment is values(n, j)) or stress-controlled (its stress
// changes by values(n, j)). Prescribed stresses are tracked as absolute values along the path
// (no round-off accumulates from step to step); a component that switches to stress control
// starts from the stress it has reached.

#include <vector>

#include "LoadingProgram.hpp"

class RowProgram final : public LoadingProgram {
 public:
  // values: n x 6 row-major; stress_controlled: n x 6 row-major flags.
  RowProgram(std::vector<double> values, std::vector<bool> stress_controlled);

  Eigen::Index size() const override { return rows; }
  void start(const Vector6d& sigma_prime_tilde) override;
  void control(Eigen::Index n, const Vector6d& sigma_prime_tilde, const Vector6d& epsilon,
               IncrementControl& out) override;
  std::unique_ptr<LoadingProgram> clone() const override;

 private:
  std::vector<double> values;
  std::vector<bool> stress_controlled;
  Eigen::Index rows = 0;
  Vector6d prescribed = Vector6d::Zero();
  Eigen::Matrix<bool, 6, 1> previous = Eigen::Matrix<bool, 6, 1>::Constant(false);
};
