// A user's model in C++: von Mises plasticity with linear isotropic hardening, written against
// the library's Elastoplastic class as a user would, to be exported with abstract_export.CppModel.
// Parameters [E, nu, H]; state variables [k], the current yield stress.

#include "Elastoplastic.hpp"

class HardeningMises : public Elastoplastic {
 public:
  explicit HardeningMises(const Eigen::VectorXd& parameters) : E(parameters(0)), nu(parameters(1)), H(parameters(2)) {
    set_model_name("HardeningMises");
  }

  VectorXd get_state_variables() override { return VectorXd::Constant(1, k); }
  void set_state_variables(VectorXd state) override { k = state(0); }

  Matrix6d compute_D_e(Matrix3d, Matrix3d) override {
    const double bulk = E / (3.0 * (1.0 - 2.0 * nu)), shear = E / (2.0 * (1.0 + nu));
    return compute_isotropic_linear_elastic_matrix(bulk, shear);
  }

  double compute_f(Matrix3d sigma_prime, VectorXd state) override { return compute_q(sigma_prime) - state(0); }

  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    const double q = compute_q(sigma_prime);
    const Matrix3d s = compute_s(sigma_prime, compute_p_prime(sigma_prime));
    Derivatives d;
    d.df_dsigma_prime = q > 0.0 ? compute_dq_dsigma_prime(sigma_prime, s, q) : Matrix3d::Zero();
    d.dg_dsigma_prime = d.df_dsigma_prime;
    // dk = H d lambda (the equivalent plastic strain rate of associated von Mises flow is the
    // multiplier): H_s = -df/dk dk/dlambda = H, and Delta_state = -d lambda B_s, so B_s = -H.
    d.H_s = VectorXd::Constant(1, H);
    d.B_s = VectorXd::Constant(1, -H);
    (void)state;
    return d;
  }

  double E, nu, H;
  double k = 0.0;
};
