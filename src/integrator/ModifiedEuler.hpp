#pragma once
// Modified Euler (Heun) estimate of one substep: second order, with the difference from
// forward Euler as its error.

#include "Explicit.hpp"

class ModifiedEuler : public Explicit {
 public:
  ModifiedEuler(Settings* settings, ModelFunctions* functions) : Explicit(settings, functions, 2.0) {}
  void compute_initial_estimate() override;
};
