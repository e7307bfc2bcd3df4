#pragma once
// Test support for the model core and elasticity: the smallest concrete Model and Elastic
// classes (and, through log_capture.hpp, the reader of the log lines).

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Elastic.hpp"
#include "Model.hpp"
#include "log_capture.hpp"

// Everything here lives in its own namespace: other suites linked into the same test
// executable have helpers of their own, some with the same names.
namespace core_test {

// A Model whose state variables are a plain vector.
class PlainModel : public Model {
 public:
  explicit PlainModel(std::string log_severity = "none") : Model(std::move(log_severity)) {}
  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd new_state) override { state = std::move(new_state); }

  VectorXd state;
};

// Linear isotropic elasticity with constant K and G. Every compute_D_e call records its
// arguments; when fail_next is set the call throws instead.
class ConstantModuliElastic : public Elastic {
 public:
  ConstantModuliElastic(double K, double G, std::string log_severity = "none")
      : Elastic(std::move(log_severity)), K(K), G(G) {}
  VectorXd get_state_variables() override { return VectorXd(); }
  void set_state_variables(VectorXd) override {}

  Matrix6d compute_D_e(Matrix3d sigma, Matrix3d Delta_eps) override {
    seen_sigma_prime.push_back(sigma);
    seen_Delta_epsilon.push_back(Delta_eps);
    if (fail_next) throw std::runtime_error("stiffness not available");
    return compute_isotropic_linear_elastic_matrix(K, G);
  }

  double K, G;
  bool fail_next = false;
  std::vector<Matrix3d> seen_sigma_prime;
  std::vector<Matrix3d> seen_Delta_epsilon;
};

}  // namespace core_test
