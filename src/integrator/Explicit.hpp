#pragma once
// Explicit substepping of the plastic part of a strain increment in pseudo-time T from 0 to 1,
// with local error control and drift correction. A scheme supplies the estimate of one substep.

#include <algorithm>
#include <cmath>
#include <exception>

#include "ModelFunctions.hpp"
#include "Settings.hpp"
#include "Types.hpp"

class Explicit {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Explicit(Settings* settings, ModelFunctions* functions, double order)
      : settings(settings), functions(functions), order(order) {}
  virtual ~Explicit() = default;

  // Integrates Delta_epsilon_tilde from (sigma_prime, state); both are replaced by the result.
  // A substep on which a model function raises a domain error (DomainError) is rejected and
  // tried again smaller; at DT_MIN the first such exception from the current point is rethrown.
  // `scale` is the model's state scale (see state_magnitude); empty for the default.
  void solve(Matrix3d& sigma_prime, VectorXd& state, const Vector6d& Delta_epsilon_tilde,
             const VectorXd& scale = VectorXd());
  // Size of the next substep from the error of the last one; stored in dT.
  double compute_new_substep_size();
  // Writes sigma_prime_ini, state_ini, R_n (at least EPS) and accepted (STOL > R_n) for the
  // substep described by sigma_prime, state and Delta_epsilon_tilde_dT.
  virtual void compute_initial_estimate() = 0;

  // Scale of a state variable whose model declares none: the magnitude below which its error
  // is measured against this value rather than against the variable itself.
  static constexpr double default_state_scale = 1e-2;

  Settings* settings;
  ModelFunctions* functions;
  double order;
  // Per-variable scales of the current solve (one per state variable), or empty for the default.
  VectorXd state_scale;
  Matrix3d sigma_prime = Matrix3d::Zero();
  VectorXd state;
  Vector6d Delta_epsilon_tilde_dT = Vector6d::Zero();
  Matrix3d sigma_prime_ini = Matrix3d::Zero();
  VectorXd state_ini;
  Matrix3d sigma_prime_u = Matrix3d::Zero();
  VectorXd state_u;
  Matrix3d sigma_prime_c = Matrix3d::Zero();
  VectorXd state_c;
  bool accepted = false;
  double R_n = 0.0;
  double dT = 1.0;
  double T = 0.0;
  // Accepted and rejected substeps and drift-correction iterations of the last solve.
  int substeps_accepted = 0;
  int substeps_rejected = 0;
  int drift_iterations = 0;
  // Accepted substeps and drift-correction iterations, summed over every solve.
  long long substeps_total = 0;
  long long corrections_total = 0;
  // Whether the last substep was rejected for a domain error, and the first domain error
  // since the last accepted substep.
  bool outside_domain = false;
  std::exception_ptr domain_error;

 protected:
  // R_n from an error vector (signed maximum, raised to EPS) and the acceptance flag.
  void set_error(const VectorXd& error);
  // Rejects the substep on which the model raised the domain error `error`.
  void reject_outside_domain(const std::exception_ptr& error);
  // What the error of state variable i is measured against: the magnitude of its value
  // `value`, and at least its scale, so that a variable at or near zero (a plastic strain
  // starting at 0) has a finite, meaningful error and a negative one is controlled as well.
  // A positive value at or above the scale is its own magnitude, exactly.
  double state_magnitude(Eigen::Index i, double value) const {
    const double scale = i < state_scale.size() ? state_scale(i) : default_state_scale;
    return std::max(std::abs(value), scale);  // a NaN value stays NaN: rejected
  }
  // The error vector of a substep, `size` entries (stress first, then each state variable);
  // its storage is kept from substep to substep.
  VectorXd& error_vector(Eigen::Index size) {
    relative_error.resize(size);
    return relative_error;
  }

 private:
  VectorXd relative_error;
};
