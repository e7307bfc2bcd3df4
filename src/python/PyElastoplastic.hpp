#pragma once
// Trampoline through which a Python subclass of abstract.Elastoplastic supplies its yield
// function, derivatives, stiffness and state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "Elastoplastic.hpp"

class PyElastoplastic : public Elastoplastic {
 public:
  using Elastoplastic::Elastoplastic;
  VectorXd get_state_variables() override {
    PYBIND11_OVERRIDE_PURE(VectorXd, Elastoplastic, get_state_variables, );
  }
  void set_state_variables(VectorXd state) override {
    PYBIND11_OVERRIDE_PURE(void, Elastoplastic, set_state_variables, array_copies::to_array(state));
  }
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override {
    PYBIND11_OVERRIDE_PURE(Matrix6d, Elastoplastic, compute_D_e,
                           array_copies::to_array(sigma_prime), array_copies::to_array(Delta_epsilon));
  }
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    PYBIND11_OVERRIDE_PURE(double, Elastoplastic, compute_f,
                           array_copies::to_array(sigma_prime), array_copies::to_array(state));
  }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    // A None result raises reference_cast_error, which pybind11's dispatcher would take for an
    // argument mismatch of the bound call that is running (solve) and turn into a TypeError;
    // report it as the failed result conversion it is.
    try {
      PYBIND11_OVERRIDE_PURE(Derivatives, Elastoplastic, compute_derivatives,
                             array_copies::to_array(sigma_prime), array_copies::to_array(state));
    } catch (const pybind11::reference_cast_error&) {
      throw pybind11::cast_error("");
    }
  }
  VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state,
                                                    Vector6d Delta_epsilon_tilde) override {
    PYBIND11_OVERRIDE_IMPL(VectorXd, Elastoplastic, "compute_elastic_state_variable_increment",
                           array_copies::to_array(sigma_prime), array_copies::to_array(state),
                           array_copies::to_array(Delta_epsilon_tilde));
    return Elastoplastic::compute_elastic_state_variable_increment(sigma_prime, state, Delta_epsilon_tilde);
  }
};
