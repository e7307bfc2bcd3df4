#pragma once
// Runs the substep loop with the scheme named by the settings' solver and method; owns the
// implicit solver too, which the elastoplastic solve calls directly for solver "Implicit".

#include <string>

#include "Implicit.hpp"
#include "ModelFunctions.hpp"
#include "ModifiedEuler.hpp"
#include "RKDP.hpp"
#include "Settings.hpp"

class Integrator {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Integrator(Settings* settings, ModelFunctions* functions)
      : settings(settings),
        functions(functions),
        modified_euler(settings, functions),
        rkdp(settings, functions),
        implicit(settings, functions) {}

  // Integrates the plastic increment; throws std::invalid_argument for an unknown solver or
  // method. `state_scale`: the model's state scale, empty for the default (Explicit::solve).
  void solve(Matrix3d& sigma_prime, VectorXd& state, const Vector6d& Delta_epsilon_tilde,
             const VectorXd& state_scale = VectorXd());

  // Whether the settings name the implicit solver, which integrates the whole increment
  // (Implicit::solve) in place of the intersection and this substep loop.
  bool is_implicit() const { return settings->solver == implicit_solver; }

  Settings* settings;
  ModelFunctions* functions;
  ModifiedEuler modified_euler;
  RKDP rkdp;
  Implicit implicit;
  // The scheme of the last solve (its substep counts), or null before any or for a bad name.
  const Explicit* last_scheme = nullptr;

 private:
  // Names compared on every plastic increment: string against string compares the lengths
  // first and needs no strlen of a literal.
  inline static const std::string explicit_solver = "Explicit";
  inline static const std::string implicit_solver = "Implicit";
  inline static const std::string modified_euler_method = "ModifiedEuler";
  inline static const std::string rkdp_method = "RKDP";
};
