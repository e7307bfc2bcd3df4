#pragma once
// Trampoline through which a Python subclass of abstract.Elastic supplies its stiffness
// and state variables.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "ArrayCopies.hpp"
#include "Elastic.hpp"
#include "InitialisedCaster.hpp"
#include "OverrideCall.hpp"
#include "PyModel.hpp"

// The elastic stiffness, left to a Python subclass by Elastic and Elastoplastic.
#define ABSTRACT_STIFFNESS_OVERRIDE(base) \
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override { \
    ABSTRACT_OVERRIDE_PURE(Matrix6d, base, compute_D_e, override_call::MATRIX6, array_copies::to_array(sigma_prime), \
                           array_copies::to_array(Delta_epsilon)); \
  }

class PyElastic : public Elastic {
 public:
  using Elastic::Elastic;
  ABSTRACT_STATE_VARIABLE_OVERRIDES(Elastic)
  ABSTRACT_STIFFNESS_OVERRIDE(Elastic)
};
