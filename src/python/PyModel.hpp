#pragma once
// Trampoline through which a Python subclass of abstract.Model supplies the state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "InitialisedCaster.hpp"
#include "Model.hpp"
#include "OverrideCall.hpp"

// The state-variable pair, left to a Python subclass by every abstract base (Model, Elastic,
// Elastoplastic); `base` names the class in the message of a missing override.
#define ABSTRACT_STATE_VARIABLE_OVERRIDES(base) \
  VectorXd get_state_variables() override { \
    ABSTRACT_OVERRIDE_PURE(VectorXd, base, get_state_variables, override_call::VECTOR, ); \
  } \
  void set_state_variables(VectorXd state) override { \
    PYBIND11_OVERRIDE_PURE(void, base, set_state_variables, array_copies::to_array(state)); \
  }

class PyModel : public Model {
 public:
  using Model::Model;
  ABSTRACT_STATE_VARIABLE_OVERRIDES(Model)
};
