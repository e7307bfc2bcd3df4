#pragma once
// Runge-Kutta-Dormand-Prince 5(4) estimate of one substep: the fifth-order combination is
// the estimate, its difference from the embedded fourth-order one the error.

#include <array>

#include "Explicit.hpp"

class RKDP : public Explicit {
 public:
  RKDP(Settings* settings, ModelFunctions* functions) : Explicit(settings, functions, 5.0) {}
  void compute_initial_estimate() override;

 private:
  // Fifth-order state increment and its difference from the fourth-order one; members so
  // that their storage is reused from substep to substep.
  VectorXd state_b;
  VectorXd state_e;
  // The state increments of the six stages and the state of the current one, likewise.
  std::array<VectorXd, 6> Delta_state;
  VectorXd stage_state;
};
