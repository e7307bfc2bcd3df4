#pragma once
// Elastic fraction alpha of a strain increment: where the elastic trial path from the
// start point meets the yield surface (unload-reload check, bound refinement, Pegasus).

#include "ModelFunctions.hpp"
#include "Settings.hpp"
#include "Types.hpp"

class Intersection {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Intersection(Settings* settings, ModelFunctions* functions) : settings(settings), functions(functions) {}

  // Returns alpha in [0, 1]: 1 fully elastic, 0 plastic from the start.
  double solve(const Matrix3d& sigma_prime, const VectorXd& state, const Vector6d& Delta_epsilon_tilde);
  // True when the increment, starting on the surface, first unloads elastically.
  bool check_unload_reload();
  // Narrows [alpha_0, alpha_1] to the first subinterval whose end lies outside the surface;
  // while that is the very first subinterval and its start is not inside the surface, the
  // subinterval is refined again (see the source for where this stops).
  void refine_alpha_bounds();
  // Pegasus regula falsi on [alpha_0, alpha_1]; stores and returns the clamped root.
  double pegasus_regula_falsi();

  double alpha_0 = 0.0;
  double alpha_1 = 1.0;
  double alpha = 0.0;
  double f_0 = 0.0;
  double f_1 = 0.0;
  int iterations = 0;          // Pegasus iterations of the last solve
  bool unload_reload = false;  // whether the last solve found an unload-reload increment
  Matrix3d sigma_prime = Matrix3d::Zero();
  VectorXd state;
  Vector6d Delta_epsilon_tilde = Vector6d::Zero();
  Settings* settings;
  ModelFunctions* functions;

 private:
  // Yield function after the elastic increment of fraction a of the stored increment,
  // always evaluated from the stored start point.
  double compute_f_at(double a);

  // The state increment and the state of the last compute_f_at, in storage kept from call to call.
  VectorXd trial_Delta_state;
  VectorXd trial_state;
  // The derivatives of the unload-reload check, likewise.
  Derivatives derivatives;
};
