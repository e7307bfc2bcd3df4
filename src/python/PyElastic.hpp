/*
 * Forwards the virtual calls native code makes on an Elastic object to the Python methods of the
 * same names. Matrix and vector arguments pass through array_copies::to_array first, and the
 * override_call tag goes with the type expected back.
 */
#pragma once
// Trampoline through which a Python subclass of abstract.Elastic supplies its stiffness
// and state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "Elastic.hpp"
#include "InitialisedCaster.hpp"
#include "OverrideCall.hpp"

class PyElastic : public Elastic {
 public:
  using Elastic::Elastic;
  VectorXd get_state_variables() override {
    ABSTRACT_OVERRIDE_PURE(VectorXd, Elastic, get_state_variables, override_call::VECTOR, );
  }
  // Nothing comes back from this call, so no override_call tag is needed.
  void set_state_variables(VectorXd state) override {
    PYBIND11_OVERRIDE_PURE(void, Elastic, set_state_variables, array_copies::to_array(state));
  }
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override {
    ABSTRACT_OVERRIDE_PURE(Matrix6d, Elastic, compute_D_e, override_call::MATRIX6,
                           array_copies::to_array(sigma_prime), array_copies::to_array(Delta_epsilon));
  }
};
