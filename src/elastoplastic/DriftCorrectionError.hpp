#pragma once
// The drift correction ran out of iterations off the yield surface: a std::range_error with the
// fixed message, carrying the point where it stopped so that a caller can say where it was.

#include <stdexcept>

#include "Types.hpp"

class DriftCorrectionError : public std::range_error {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  DriftCorrectionError(double f, double FTOL, const Vector6d& sigma_prime_tilde, VectorXd state);

  double f;                    // the yield function at the last working point, |f| > FTOL
  double FTOL;                 // the tolerance it was compared with
  Vector6d sigma_prime_tilde;  // the stress of that point (Voigt)
  VectorXd state;              // its state variables
};
