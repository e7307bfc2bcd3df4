#pragma once
// Table of the model operations that the intersection and the substepping schemes call.
// The algorithms know the model only through this table; an unbound entry throws
// std::bad_function_call. Inputs are passed by reference: a call copies no state vector.

#include <functional>

#include "Derivatives.hpp"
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
};
