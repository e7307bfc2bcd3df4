#pragma once
// Base of elastoplastic models: a concrete model supplies the yield function, its
// derivatives, the elastic stiffness and its state variables; this class integrates a
// strain increment through them (intersection, substepping, drift correction; or, with the
// implicit solver, backward-Euler projection with the exact consistent tangent).

#include <string>

#include "Derivatives.hpp"
#include "Elastic.hpp"
#include "Integrator.hpp"
#include "SecondDerivatives.hpp"
#include "Intersection.hpp"
#include "ModelFunctions.hpp"
#include "Settings.hpp"
#include "SolveDiagnostics.hpp"

class Elastoplastic : public Elastic {
 public:
  explicit Elastoplastic(std::string log_severity = "none");
  // The intersection, the integrator and the function table point into this object.
  Elastoplastic(const Elastoplastic&) = delete;
  Elastoplastic& operator=(const Elastoplastic&) = delete;

  // Integrates Delta_epsilon_tilde from the current stress and state. On an exception the
  // stress, the state, D_e and the derived measures are as before; diagnostics describe
  // the attempt. A solve of an already solved increment does nothing.
  void solve() override;
  virtual double compute_f(Matrix3d sigma_prime, VectorXd state) = 0;
  virtual Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) = 0;
  // State change during elastic straining; none by default.
  virtual VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state,
                                                            Vector6d Delta_epsilon_tilde);

  // State variables that follow the total strain increment, elastic part included, rather than
  // the plastic multiplier (the void ratio: de = -(1 + e) d eps_vol). A model that has some
  // returns true from has_total_strain_state and, from compute_total_strain_state, `state` with
  // those variables set to their values after `fraction` of Delta_epsilon_tilde, counted from
  // their values in `start` (the other entries of `state` unchanged). solve() integrates the
  // increment with their values at its middle (fraction 0.5: second-order accurate), stored
  // through set_state_variables while it runs so that every model function sees them, and
  // stores their values at its end (fraction 1) with the integrated state.
  virtual bool has_total_strain_state() { return false; }
  virtual VectorXd compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                              double fraction);

  // What the substep error of each state variable is measured against near zero: a variable
  // whose magnitude is below its scale has its error taken relative to the scale, one at or
  // above it relative to its own magnitude. A model whose state starts at zero or changes sign
  // (a plastic strain, a back stress) declares the size below which a value counts as zero,
  // one positive finite entry per state variable; empty (this default) gives each variable
  // Explicit::default_state_scale.
  virtual VectorXd get_state_scale() { return VectorXd(); }

  // Optional, for the implicit solver: the second derivatives at (sigma_prime, state) written
  // into `second`, returning true; this default returns false and the solver takes central
  // differences of compute_derivatives (and of compute_f for df/dstate where B_s is zero).
  virtual bool compute_second_derivatives(const Matrix3d& sigma_prime, const VectorXd& state,
                                          SecondDerivatives& second);
  // Optional, for the implicit solver: true when compute_D_e depends on neither the stress nor the
  // strain increment and the state does not change elastically, so that the elastic increment
  // is D_e times the strain and its derivatives need no differences. False by default.
  virtual bool has_constant_stiffness() { return false; }

  // The exact consistent tangent d sigma_prime_tilde / d Delta_epsilon_tilde of the last solve
  // with the implicit solver (engineering shear strains; unsymmetric for non-associated flow);
  // tangent_available is false after a solve with the explicit solver or a failed one.
  Matrix6d consistent_tangent = Matrix6d::Zero();
  bool tangent_available = false;

  // What the integration calls for f, the derivatives, the state change of elastic straining
  // and the state variables, on the caller's storage (`out` keeps its allocation when it has
  // the size already). By default they call compute_f, compute_derivatives,
  // compute_elastic_state_variable_increment, get_state_variables and set_state_variables, each
  // with its own copy of the state; a native model overrides them with the same computation on
  // the caller's vectors, so that its solve allocates nothing.
  virtual double evaluate_f(const Matrix3d& sigma_prime, const VectorXd& state) {
    return compute_f(sigma_prime, state);
  }
  virtual void evaluate_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out) {
    out = compute_derivatives(sigma_prime, state);
  }
  virtual void evaluate_elastic_state_variable_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                                         const Vector6d& Delta_epsilon_tilde, VectorXd& out) {
    out = compute_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde);
  }
  virtual void read_state_variables(VectorXd& out) { out = get_state_variables(); }
  virtual void write_state_variables(const VectorXd& state) { set_state_variables(state); }

  // Outputs may be the inputs themselves: every input is read before an output is written.
  void compute_elastic_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                 const Vector6d& Delta_epsilon_tilde, Matrix3d& Delta_sigma_prime,
                                 VectorXd& Delta_state);
  void compute_plastic_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                 const Vector6d& Delta_epsilon_tilde, Vector6d& Delta_sigma_prime_tilde,
                                 VectorXd& Delta_state);
  void check_yield_surface_drift(const Matrix3d& sigma_prime_u, const VectorXd& state_u, Matrix3d& sigma_prime_c,
                                 VectorXd& state_c, int& ITS_YSC);

  // The tangent d sigma / d epsilon of the last solve into D, for a model whose solve returns
  // one (a library model; this default: the exact tangent of a solve with the implicit solver,
  // consistent_tangent); false for the others.
  virtual bool returned_tangent(Matrix6d& D) const {
    if (!tangent_available) return false;
    D = consistent_tangent;
    return true;
  }

  Settings get_settings() const { return settings; }
  void set_settings(Settings new_settings) { settings = std::move(new_settings); }

  ModelFunctions functions;
  Settings settings;
  Intersection intersection;
  Integrator integrator;
  // What the last solve did (elastic fraction, substeps, iterations); see SolveDiagnostics.
  SolveDiagnostics diagnostics;

 protected:
  // evaluate_f and evaluate_derivatives, with a non-finite result turned into
  // std::invalid_argument naming the function (compute_f, compute_derivatives) and the stress
  // and state it was given.
  double checked_compute_f(const Matrix3d& sigma_prime, const VectorXd& state);
  void checked_compute_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out);
  Derivatives checked_compute_derivatives(const Matrix3d& sigma_prime, const VectorXd& state) {
    Derivatives derivatives;
    checked_compute_derivatives(sigma_prime, state, derivatives);
    return derivatives;
  }
  // The state increment of elastic straining with zero entries and the record of
  // compute_elastic_state_variable_increment's default, for a native model's evaluate override.
  void zero_elastic_state_variable_increment(Eigen::Index size, VectorXd& out);
  // get_state_scale, with anything but an empty vector or `state_length` positive finite
  // entries turned into std::invalid_argument naming what came back.
  VectorXd checked_state_scale(Eigen::Index state_length);

 private:
  void bind_functions();

  // Storage kept from solve to solve, so that a solve allocates nothing once it has run: the
  // state being integrated, the new D_e, the derivatives of the plastic increment and of the drift
  // correction, and the corrected state of the latter.
  VectorXd solve_state;
  Matrix6d solve_D_e = Matrix6d::Zero();
  Derivatives plastic_derivatives;
  Derivatives drift_derivatives;
  VectorXd drift_state;
};
