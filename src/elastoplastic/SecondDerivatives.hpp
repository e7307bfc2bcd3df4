#pragma once
// Second derivatives of a model at one stress and state, as the implicit solver needs them:
// how the flow direction and the state change per unit multiplier vary with the stress and the
// state, and the derivative of f with respect to the state. Voigt order; a stress derivative is
// taken with respect to the six independent stress components (a shear stress once), like the
// first derivatives of Derivatives.

#include "Types.hpp"

struct SecondDerivatives {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Matrix6d ddg_dsigma_prime = Matrix6d::Zero();  // d dg_dsigma_prime / d sigma_prime_tilde (6 x 6)
  Eigen::MatrixXd ddg_dstate;                    // d dg_dsigma_prime / d state (6 x m)
  Eigen::MatrixXd dB_dsigma_prime;               // d B_s / d sigma_prime_tilde (m x 6)
  Eigen::MatrixXd dB_dstate;                     // d B_s / d state (m x m)
  VectorXd df_dstate;                            // d f / d state (m)
};
