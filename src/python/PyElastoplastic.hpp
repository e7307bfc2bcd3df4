/*
 * Routes the virtual calls made on an Elastoplastic to the methods of its Python subclass.
 * Arguments go out as fresh arrays, so a Python method that writes into one does not alter the
 * native value, and results come back through override_call::convert. Operations without a native
 * default raise when the subclass lacks them; the others fall back to Elastoplastic.
 */
#pragma once
// Trampoline through which a Python subclass of abstract.Elastoplastic supplies its yield
// function, derivatives, stiffness and state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "Elastoplastic.hpp"
#include "InitialisedCaster.hpp"
#include "OverrideCall.hpp"
#include "PyElastic.hpp"

class PyElastoplastic : public Elastoplastic {
 public:
  using Elastoplastic::Elastoplastic;
  ABSTRACT_STATE_VARIABLE_OVERRIDES(Elastoplastic)
  ABSTRACT_STIFFNESS_OVERRIDE(Elastoplastic)
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    // The macro either returns the converted result or throws, so no return statement follows it.
    ABSTRACT_OVERRIDE_PURE(double, Elastoplastic, compute_f, override_call::NUMBER, array_copies::to_array(sigma_prime),
                           array_copies::to_array(state));
  }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    ABSTRACT_OVERRIDE_PURE(Derivatives, Elastoplastic, compute_derivatives, override_call::DERIVATIVES,
                           array_copies::to_array(sigma_prime), array_copies::to_array(state));
  }
  VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state,
                                                    Vector6d Delta_epsilon_tilde) override {
    ABSTRACT_OVERRIDE(VectorXd, Elastoplastic, compute_elastic_state_variable_increment, override_call::VECTOR,
                      array_copies::to_array(sigma_prime), array_copies::to_array(state),
                      array_copies::to_array(Delta_epsilon_tilde));
    // Reached only without an override; the macro's interpreter lock has gone out of scope by
    // then.
    return Elastoplastic::compute_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde);
  }
  VectorXd get_state_scale() override {
    // The trailing comma passes an empty variadic part, as the method takes no arguments.
    ABSTRACT_OVERRIDE(VectorXd, Elastoplastic, get_state_scale, override_call::VECTOR, );
    return Elastoplastic::get_state_scale();
  }
  // A Python class that defines compute_total_strain_state has state that follows the total strain.
  bool has_total_strain_state() override {
    // Declared first so that the lock outlives the function object returned by the lookup, whose
    // reference is dropped under it.
    pybind11::gil_scoped_acquire gil;
    return static_cast<bool>(
        pybind11::get_override(static_cast<const Elastoplastic*>(this), "compute_total_strain_state"));
  }
  VectorXd compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                      double fraction) override {
    ABSTRACT_OVERRIDE(VectorXd, Elastoplastic, compute_total_strain_state, override_call::VECTOR,
                      array_copies::to_array(start), array_copies::to_array(state),
                      array_copies::to_array(Delta_epsilon_tilde), fraction);
    // Moving is possible only here, after the macro has finished with start and state.
    return Elastoplastic::compute_total_strain_state(std::move(start), std::move(state), Delta_epsilon_tilde, fraction);
  }
};
