#pragma once
// Von Mises plasticity with linear isotropic hardening: f = q - sigma_y with associated
// flow, constant isotropic elasticity (E, nu), and dsigma_y = H deps_eq^p, where for this
// flow rule the equivalent plastic strain increment equals the plastic multiplier.
// State variables: [sigma_y].

#include <typeinfo>

#include "Elastoplastic.hpp"
#include "FunctionTimer.hpp"
#include "StressComponents.hpp"

class VonMises : public Elastoplastic {
 public:
  VonMises(double E, double nu, double sigma_y, double H, std::string log_severity = "none");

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

  double E, nu, H, K, G;
  double sigma_y;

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
    if (exact_class < 0) exact_class = typeid(*this) == typeid(VonMises) ? 1 : 0;
    return exact_class == 1;
  }
  mutable int exact_class = -1;
};
