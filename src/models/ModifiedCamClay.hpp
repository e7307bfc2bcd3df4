#pragma once
// Modified Cam Clay: elliptical yield surface f = q^2 + M^2 p' (p' - p'_c) with
// associated flow, pressure-dependent elasticity (K = v p' / kappa, shear modulus from
// Poisson's ratio or a constant G) and isotropic hardening of the preconsolidation
// pressure, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression is positive.
// The specific volume v = 1 + e is either fixed at 1 + e0 (state variables [p'_c]) or follows
// the total volumetric strain, de = -(1 + e) d eps_vol (state variables [p'_c, e]; within an
// increment v is its value at the middle of the increment).
// The keywords of the parameters in this constructor's order and the state layouts, which the
// Python and compiled versions share, are the binding's definition() (bind_ModifiedCamClay.cpp).

#include "FunctionTimer.hpp"
#include "NativeModel.hpp"
#include "StressComponents.hpp"

class ModifiedCamClay : public NativeModel<ModifiedCamClay> {
 public:
  // G > 0 gives a constant shear modulus; otherwise G follows K through nu.
  ModifiedCamClay(double M, double lambda, double kappa, double nu, double G, double e0, double pc,
                  std::string log_severity = "none", bool updated_void_ratio = false);

  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override;
  // Analytic: d a / d sigma = (2 M^2 / 9) m m^T + 3 L (m = [1, 1, 1, 0, 0, 0], L the deviatoric
  // projector with 2 on the shear diagonal), d a / d pc = -(M^2 / 3) m, and B_s from its formula.
  // (NativeModel's compute_second_derivatives returns them for this class itself, not a subclass.)
  bool second_derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, SecondDerivatives& second);
  bool has_total_strain_state() override { return updated_void_ratio; }
  VectorXd compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                      double fraction) override;

  double M, lambda, kappa, nu, G, e0, v;
  double pc;
  bool updated_void_ratio;
  double e;  // the current void ratio (e0 throughout when it is fixed)

  // Calls of compute_f, compute_derivatives and compute_D_e, and their time when timing is on.
  FunctionCounters counters;

  // The bodies of compute_f, compute_derivatives, get_state_variables and set_state_variables,
  // which NativeModel's entry points call on the caller's vectors.
  double f_of(const Matrix3d& sigma_prime, const VectorXd& state);
  void derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out);
  void state_into(VectorXd& out) const;
  void assign_state(const VectorXd& state);
};
