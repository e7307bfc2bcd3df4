#pragma once
// Derivatives of a model at one stress and state, as returned by compute_derivatives.

#include "Types.hpp"

struct Derivatives {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Matrix3d df_dsigma_prime = Matrix3d::Zero();  // yield-surface normal (tensor, shear entries once)
  Matrix3d dg_dsigma_prime = Matrix3d::Zero();  // plastic flow direction
  VectorXd H_s;                                 // hardening contributions; H is their sum
  VectorXd B_s;                                 // state change per unit multiplier: Delta_state = -delta_lambda B_s
};
