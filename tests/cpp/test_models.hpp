#pragma once
// Small native elastoplastic models for the integration tests. Compression is positive;
// Voigt stress vectors hold tensor shear stresses, strain vectors engineering shear strains.
// Gradients are taken with respect to the six independent stress components (the shear
// entries of a gradient tensor carry the factor 2, as compute_dq_dsigma_prime returns them).

#include <cmath>

#include "Elastoplastic.hpp"
#include "ModifiedCamClay.hpp"

namespace test_models {

// Yield function linear in the normal stresses: f = p' - k, with k the single state variable.
// Perfectly plastic (H = 0, B_s = 0) unless hardening terms are given; associated flow.
class LinearYield : public Elastoplastic {
 public:
  LinearYield(double k, double K, double G, double H = 0.0, double B = 0.0)
      : K(K), G(G), H(H), B(B), state(VectorXd::Constant(1, k)) {}

  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd new_state) override { state = std::move(new_state); }
  Matrix6d compute_D_e(Matrix3d, Matrix3d) override { return compute_isotropic_linear_elastic_matrix(K, G); }
  double compute_f(Matrix3d sigma_prime, VectorXd s) override { return compute_p_prime(sigma_prime) - s(0); }
  Derivatives compute_derivatives(Matrix3d, VectorXd) override {
    Derivatives d;
    d.df_dsigma_prime = Matrix3d::Identity() / 3.0;
    d.dg_dsigma_prime = d.df_dsigma_prime;
    d.H_s = VectorXd::Constant(1, H);
    d.B_s = VectorXd::Constant(1, B);
    return d;
  }

  double K, G, H, B;
  VectorXd state;
};

// Von Mises with linear isotropic hardening: f = q - k, state k (the current yield stress),
// Delta_k = delta_lambda H, so B_s = [-H] and H_s = [H].
class VonMises : public Elastoplastic {
 public:
  VonMises(double k, double K, double G, double H) : K(K), G(G), H(H), state(VectorXd::Constant(1, k)) {}

  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd new_state) override { state = std::move(new_state); }
  Matrix6d compute_D_e(Matrix3d, Matrix3d) override { return compute_isotropic_linear_elastic_matrix(K, G); }
  double compute_f(Matrix3d sigma_prime, VectorXd s) override { return compute_q(sigma_prime) - s(0); }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd) override {
    const double p = compute_p_prime(sigma_prime);
    const double q = compute_q(sigma_prime);
    Derivatives d;
    d.df_dsigma_prime = compute_dq_dsigma_prime(sigma_prime, compute_s(sigma_prime, p), q);
    d.dg_dsigma_prime = d.df_dsigma_prime;
    d.H_s = VectorXd::Constant(1, H);
    d.B_s = VectorXd::Constant(1, -H);
    return d;
  }

  double K, G, H;
  VectorXd state;
};

// Modified Cam Clay as the library ships it (yield function, derivatives, hardening with the
// specific volume v held fixed), with the elastic bulk modulus of the integration tests: the
// tangent K = v p' / kappa at the current stress, or a constant K when one is given; G from
// Poisson's ratio. Arguments in the order of the tests: p_c first, then the textbook constants.
class ModifiedCamClay : public ::ModifiedCamClay {
 public:
  ModifiedCamClay(double p_c, double M, double lambda, double kappa, double nu, double v, double K_constant = 0.0)
      : ::ModifiedCamClay(M, lambda, kappa, nu, 0.0, v - 1.0, p_c), K_constant(K_constant) {}

  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d) override {
    const double K = K_constant > 0.0 ? K_constant : v * compute_p_prime(sigma_prime) / kappa;
    return compute_isotropic_linear_elastic_matrix(K, compute_G_given_K_nu(K, nu));
  }

  double K_constant;
};

}  // namespace test_models
