#pragma once
// The implicit solver could not integrate an increment: its local Newton iteration failed on
// every sub-increment it tried, down to the smallest one the settings allow. The message names
// the start stress and state, the increment, the last residual and what was tried. A
// std::range_error to every caller (ValueError in Python), never a domain error: a caller that
// cuts its own step may retry with a smaller increment.

#include <stdexcept>
#include <string>

#include "Types.hpp"

class ImplicitSolveError : public std::range_error {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  ImplicitSolveError(const std::string& message, Vector6d sigma_prime_tilde, VectorXd state, double residual);

  Vector6d sigma_prime_tilde;  // start stress of the increment
  VectorXd state;              // start state of the increment
  double residual;             // scaled residual norm of the last local Newton iteration
};
