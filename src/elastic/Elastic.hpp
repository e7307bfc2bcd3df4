#pragma once
// Base of models with an elastic stiffness: a concrete model supplies compute_D_e, and
// Elastic applies strain increments with it and offers the moduli used to build it.

#include <string>

#include "Model.hpp"

class Elastic : public Model {
 public:
  explicit Elastic(std::string log_severity = "none");

  // Applies Delta_epsilon_tilde with the stiffness of compute_D_e; a second call applies it again.
  // A non-finite stiffness or result throws std::invalid_argument with the model unchanged; a
  // solve started from inside a solve of the same model throws std::runtime_error.
  void solve() override;
  virtual Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) = 0;

  double compute_Delta_epsilon_vol(const Matrix3d& Delta_epsilon) const;
  // Secant bulk modulus over a volumetric strain increment for ln(p'/p'_0) = eps_vol / kappa.
  double compute_K_Butterfield(double p_prime, double Delta_epsilon_vol, double kappa, double tolerance) const;
  double compute_G_given_K_nu(double K, double nu) const;
  Matrix6d compute_isotropic_linear_elastic_matrix(double K, double G) const;
  // Throws std::invalid_argument (after the log records of what is wrong) unless K > 0 and G > 0.
  void check_elastic_parameters(double K, double G) const {
    if (!(K > 0.0 && G > 0.0)) reject_elastic_parameters(K, G);  // the usual case: both positive, neither NaN
  }

  Matrix6d D_e = Matrix6d::Zero();

 protected:
  // compute_D_e, with a non-finite entry of the result turned into std::invalid_argument
  // naming the stress and strain increment it was given.
  Matrix6d checked_compute_D_e(const Matrix3d& sigma_prime, const Matrix3d& Delta_epsilon);

  // Marks the model as solving for the lifetime of the guard; a second guard on the same
  // model (a solve started by a model function during a solve) throws std::runtime_error.
  class SolvingGuard {
   public:
    explicit SolvingGuard(Elastic& model);
    ~SolvingGuard() { model.solving = false; }
    SolvingGuard(const SolvingGuard&) = delete;
    SolvingGuard& operator=(const SolvingGuard&) = delete;

   private:
    Elastic& model;
  };

 private:
  [[noreturn]] void reject_elastic_parameters(double K, double G) const;
  bool solving = false;
};
