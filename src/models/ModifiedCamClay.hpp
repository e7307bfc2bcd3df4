#pragma once
// Modified Cam Clay: elliptical yield surface f = q^2 + M^2 p' (p' - p'_c) with
// associated flow, pressure-dependent elasticity (K = v p' / kappa, shear modulus from
// Poisson's ratio or a constant G) and isotropic hardening of the preconsolidation
// pressure, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression is positive.
// The specific volume v = 1 + e is either fixed at 1 + e0 (state variables [p'_c]) or follows
// the total volumetric strain, de = -(1 + e) d eps_vol (state variables [p'_c, e]; within an
// increment v is its value at the middle of the increment).

#include <typeinfo>

#include "Elastoplastic.hpp"
#include "FunctionTimer.hpp"
#include "StressComponents.hpp"

class ModifiedCamClay : public Elastoplastic {
 public:
  // G > 0 gives a constant shear modulus; otherwise G follows K through nu.
  ModifiedCamClay(double M, double lambda, double kappa, double nu, double G, double e0, double pc,
                  std::string log_severity = "none", bool updated_void_ratio = false);

  VectorXd get_state_variables() override;
  void set_state_variables(VectorXd state) override;
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override;
  double compute_f(Matrix3d sigma_prime, VectorXd state) override;
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override;
  // The same computations on the caller's vectors, for this class itself; a subclass gets the
  // defaults, which call its own overrides.
  double evaluate_f(const Matrix3d& sigma_prime, const VectorXd& state) override;
  void evaluate_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out) override;
  void evaluate_elastic_state_variable_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                                 const Vector6d& Delta_epsilon_tilde, VectorXd& out) override;
  void read_state_variables(VectorXd& out) override;
  void write_state_variables(const VectorXd& state) override;
  bool has_total_strain_state() override { return updated_void_ratio; }
  VectorXd compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                      double fraction) override;

  double M, lambda, kappa, nu, G, e0, v;
  double pc;
  bool updated_void_ratio;
  double e;  // the current void ratio (e0 throughout when it is fixed)

  // Calls of compute_f, compute_derivatives and compute_D_e, and their time when timing is on.
  FunctionCounters counters;

 protected:
  // The bodies of compute_f, compute_derivatives, get_state_variables and set_state_variables.
  double f_of(const Matrix3d& sigma_prime, const VectorXd& state);
  void derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out);
  // The default's zeros: no state change in elastic straining.
  void elastic_state_increment_of(const Matrix3d& /*sigma_prime*/, const VectorXd& state,
                                  const Vector6d& /*Delta_epsilon_tilde*/, VectorXd& out) {
    zero_elastic_state_variable_increment(state.size(), out);
  }
  void state_into(VectorXd& out) const;
  void assign_state(const VectorXd& state);

 private:
  // Whether the object is of this class itself, not of a subclass: found on the first call
  // (a constructor sees its own class only) and kept.
  bool exactly_this_class() const {
    if (exact_class < 0) exact_class = typeid(*this) == typeid(ModifiedCamClay) ? 1 : 0;
    return exact_class == 1;
  }
  mutable int exact_class = -1;
};
