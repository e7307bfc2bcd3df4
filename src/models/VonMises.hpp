#pragma once
// Von Mises plasticity with linear isotropic hardening: f = q - sigma_y with associated
// flow, constant isotropic elasticity (E, nu), and dsigma_y = H deps_eq^p, where for this
// flow rule the equivalent plastic strain increment equals the plastic multiplier.
// State variables: [sigma_y]. The keywords of the parameters in this constructor's order and their
// defaults, which the Python and compiled versions share, are the binding's definition() (bind_VonMises.cpp).

#include "FunctionTimer.hpp"
#include "NativeModel.hpp"
#include "StressComponents.hpp"

class VonMises : public NativeModel<VonMises> {
 public:
  VonMises(double E, double nu, double sigma_y, double H, std::string log_severity = "none");

  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override;
  // d^2 q / d sigma^2 = (3 / 2q) L - n n^T / q (n = dq/dsigma, L the deviatoric projector with 2
  // on the shear diagonal); the flow does not depend on sigma_y, B_s is constant, df/dsigma_y = -1.
  // (NativeModel's compute_second_derivatives returns them for this class itself, not a subclass.)
  bool second_derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, SecondDerivatives& second);
  bool has_constant_stiffness() override;

  double E, nu, H, K, G;
  double sigma_y;

  // Calls of compute_f, compute_derivatives and compute_D_e, and their time when timing is on.
  FunctionCounters counters;

  // The bodies of compute_f, compute_derivatives, get_state_variables and set_state_variables,
  // which NativeModel's entry points call on the caller's vectors.
  double f_of(const Matrix3d& sigma_prime, const VectorXd& state);
  void derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out);
  void state_into(VectorXd& out) const;
  void assign_state(const VectorXd& state);
};
