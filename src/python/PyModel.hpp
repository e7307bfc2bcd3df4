#pragma once
// Trampoline through which a Python subclass of abstract.Model supplies the state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "InitialisedCaster.hpp"
#include "Model.hpp"
#include "OverrideCall.hpp"

class PyModel : public Model {
 public:
  using Model::Model;
  VectorXd get_state_variables() override {
    ABSTRACT_OVERRIDE_PURE(VectorXd, Model, get_state_variables, override_call::VECTOR, );
  }
  void set_state_variables(VectorXd state) override {
    PYBIND11_OVERRIDE_PURE(void, Model, set_state_variables, array_copies::to_array(state));
  }
};
