/*
 * Builds the exception by moving the start stress and state into it, so the handler can read them.
 */
#include "ImplicitSolveError.hpp"

#include <utility>

ImplicitSolveError::ImplicitSolveError(const std::string& message, Vector6d sigma_prime_tilde, VectorXd state,
                                       double residual)
    : std::range_error(message),
      sigma_prime_tilde(std::move(sigma_prime_tilde)),
      state(std::move(state)),
      residual(residual) {}
