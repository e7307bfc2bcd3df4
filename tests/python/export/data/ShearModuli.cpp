// A user's elastic model with a different shear modulus for each shear component (it never
// yields): which component a host hands over shows in which modulus answers. Parameters
// [K, G, G_xy, G_xz, G_yz]; one state variable, unused.

#include "Elastoplastic.hpp"

class ShearModuli : public Elastoplastic {
 public:
  explicit ShearModuli(const Eigen::VectorXd& p) : p(p) { set_model_name("ShearModuli"); }

  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd s) override { state = s; }

  Matrix6d compute_D_e(Matrix3d, Matrix3d) override {
    Matrix6d D = compute_isotropic_linear_elastic_matrix(p(0), p(1));
    D(3, 3) = p(2);  // xy
    D(4, 4) = p(3);  // xz
    D(5, 5) = p(4);  // yz
    return D;
  }
  double compute_f(Matrix3d, VectorXd) override { return -1.0; }
  Derivatives compute_derivatives(Matrix3d, VectorXd) override {
    Derivatives d;
    d.H_s = VectorXd::Zero(1);
    d.B_s = VectorXd::Zero(1);
    return d;
  }

  Eigen::VectorXd p;
  VectorXd state = VectorXd::Zero(1);
};
