#pragma once
// Base of the native reference models (Derived: the model's own class): the by-value functions
// (compute_f, compute_derivatives, get_state_variables, set_state_variables) and the integration's
// entry points on the caller's vectors (Elastoplastic::evaluate_f and the others), both with the
// model's own bodies f_of, derivatives_of, elastic_state_increment_of, state_into and
// assign_state. An object of a subclass (in C++, or a Python subclass's
// trampoline) may redefine a by-value function: it gets Elastoplastic's defaults, which call what
// it redefined.

#include <string>
#include <typeinfo>

#include "Elastoplastic.hpp"

template <typename Derived>
class NativeModel : public Elastoplastic {
 public:
  explicit NativeModel(std::string log_severity) : Elastoplastic(std::move(log_severity)) {}

  double compute_f(Matrix3d sigma_prime, VectorXd state) override { return self().f_of(sigma_prime, state); }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    Derivatives derivatives;
    self().derivatives_of(sigma_prime, state, derivatives);
    return derivatives;
  }
  VectorXd get_state_variables() override {
    VectorXd state;
    self().state_into(state);
    return state;
  }
  void set_state_variables(VectorXd state) override { self().assign_state(state); }

  double evaluate_f(const Matrix3d& sigma_prime, const VectorXd& state) override {
    if (!exactly_derived()) return Elastoplastic::evaluate_f(sigma_prime, state);
    return self().f_of(sigma_prime, state);
  }
  void evaluate_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out) override {
    if (!exactly_derived()) return Elastoplastic::evaluate_derivatives(sigma_prime, state, out);
    self().derivatives_of(sigma_prime, state, out);
  }
  void evaluate_elastic_state_variable_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                                 const Vector6d& Delta_epsilon_tilde, VectorXd& out) override {
    if (!exactly_derived()) {
      return Elastoplastic::evaluate_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde, out);
    }
    self().elastic_state_increment_of(sigma_prime, state, Delta_epsilon_tilde, out);
  }
  void read_state_variables(VectorXd& out) override {
    if (!exactly_derived()) return Elastoplastic::read_state_variables(out);
    self().state_into(out);
  }
  void write_state_variables(const VectorXd& state) override {
    if (!exactly_derived()) return Elastoplastic::write_state_variables(state);
    self().assign_state(state);
  }

  // Derived's analytic second derivatives are those of its own f and g: an object of a subclass,
  // which may redefine either, gets the solver's differences of its first derivatives instead.
  bool compute_second_derivatives(const Matrix3d& sigma_prime, const VectorXd& state,
                                  SecondDerivatives& second) override {
    return exactly_derived() && self().second_derivatives_of(sigma_prime, state, second);
  }

  // None (the solver differences the first derivatives), unless Derived says otherwise.
  bool second_derivatives_of(const Matrix3d& /*sigma_prime*/, const VectorXd& /*state*/,
                             SecondDerivatives& /*second*/) {
    return false;
  }

  // The default's zeros, no state change in elastic straining, unless Derived says otherwise.
  void elastic_state_increment_of(const Matrix3d& /*sigma_prime*/, const VectorXd& state,
                                  const Vector6d& /*Delta_epsilon_tilde*/, VectorXd& out) {
    zero_elastic_state_variable_increment(state.size(), out);
  }

 protected:
  // Whether the object is of Derived itself, not of a subclass: found on the first call (a
  // constructor sees its own class only) and kept.
  bool exactly_derived() const {
    if (exact_class < 0) exact_class = typeid(*this) == typeid(Derived) ? 1 : 0;
    return exact_class == 1;
  }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  mutable int exact_class = -1;
};
