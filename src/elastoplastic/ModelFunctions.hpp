#pragma once
// Table of the model operations that the intersection and the substepping schemes call.
// The algorithms know the model only through this table; an unbound entry throws
// std::bad_function_call. Inputs are passed by reference: a call copies no state vector.

#include <functional>

#include "Derivatives.hpp"
#include "SecondDerivatives.hpp"
#include "Types.hpp"

struct ModelFunctions {
  std::function<double(const Matrix3d&, const VectorXd&)> compute_f;
  std::function<void(const Matrix3d&, const VectorXd&, const Vector6d&, Matrix3d&, VectorXd&)>
      compute_elastic_increment;
  std::function<Matrix6d(const Matrix3d&, const Matrix3d&)> compute_D_e;
  std::function<Derivatives(const Matrix3d&, const VectorXd&)> compute_derivatives;
  // The same into the caller's Derivatives, whose vectors keep their storage; optional (the
  // algorithms fall back on compute_derivatives when it is unbound).
  std::function<void(const Matrix3d&, const VectorXd&, Derivatives&)> compute_derivatives_into;
  std::function<void(const Matrix3d&, const VectorXd&, const Vector6d&, Vector6d&, VectorXd&)>
      compute_plastic_increment;
  std::function<void(const Matrix3d&, const VectorXd&, Matrix3d&, VectorXd&, int&)> check_yield_surface_drift;
  // Used by the implicit solver only: the model's second derivatives (false: it gives none, the
  // solver differences the first ones), and whether its elastic increment is D_e times the
  // strain increment with a constant D_e and no state change.
  std::function<bool(const Matrix3d&, const VectorXd&, SecondDerivatives&)> compute_second_derivatives;
  std::function<bool()> has_constant_stiffness;
};
