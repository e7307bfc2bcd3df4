#pragma once
// Modified Euler (Heun) estimate of one substep: second order, with the difference from
// forward Euler as its error.

#include "Explicit.hpp"

class ModifiedEuler : public Explicit {
 public:
  ModifiedEuler(Settings* settings, ModelFunctions* functions) : Explicit(settings, functions, 2.0) {}
  void compute_initial_estimate() override;

 private:
  // The state increments of the two stages and the state of the second; members so that their
  // storage is reused from substep to substep.
  VectorXd Delta_state_1;
  VectorXd Delta_state_2;
  VectorXd stage_state;
};
