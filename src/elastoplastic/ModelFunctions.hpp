#pragma once
// Table of the model operations that the intersection and the substepping schemes call.
// The algorithms know the model only through this table; an unbound entry throws
// std::bad_function_call.

#include <functional>

#include "Derivatives.hpp"
#include "SecondDerivatives.hpp"
#include "Types.hpp"

struct ModelFunctions {
  std::function<double(Matrix3d, VectorXd)> compute_f;
  std::function<void(Matrix3d, VectorXd, Vector6d, Matrix3d&, VectorXd&)> compute_elastic_increment;
  std::function<Matrix6d(Matrix3d, Matrix3d)> compute_D_e;
  std::function<Derivatives(Matrix3d, VectorXd)> compute_derivatives;
  std::function<void(Matrix3d, VectorXd, Vector6d, Vector6d&, VectorXd&)> compute_plastic_increment;
  std::function<void(Matrix3d, VectorXd, Matrix3d&, VectorXd&, int&)> check_yield_surface_drift;
  // Used by the implicit solver only: the model's second derivatives (false: it gives none, the
  // solver differences the first ones), and whether its elastic increment is D_e times the
  // strain increment with a constant D_e and no state change.
  std::function<bool(const Matrix3d&, const VectorXd&, SecondDerivatives&)> compute_second_derivatives;
  std::function<bool()> has_constant_stiffness;
};
