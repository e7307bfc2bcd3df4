/*
 * Fills the exception with its own copies of the unconverged point.
 */
#include "DriftCorrectionError.hpp"

#include <utility>

// Moving the by-value `state` avoids a second vector copy.
DriftCorrectionError::DriftCorrectionError(double f, double FTOL, const Vector6d& sigma_prime_tilde, VectorXd state)
    : std::range_error("Maximum number of yield surface correction iterations performed."),
      f(f),
      FTOL(FTOL),
      sigma_prime_tilde(sigma_prime_tilde),
      state(std::move(state)) {}
