#include "VonMises.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace {

// The one state variable, sigma_y; a state of another length (from Python) would be read past its end.
void check_state(const VectorXd& state, const char* function) {
  if (state.size() != 1) {
    std::ostringstream message;
    message << "VonMises." << function << " needs a state of one value, [sigma_y]; got " << state.size() << " values.";
    throw std::invalid_argument(message.str());
  }
}

}  // namespace

VonMises::VonMises(double E, double nu, double sigma_y, double H, std::string log_severity)
    : NativeModel(std::move(log_severity)),
      E(E),
      nu(nu),
      H(H),
      K(E / (3.0 * (1.0 - 2.0 * nu))),
      G(E / (2.0 * (1.0 + nu))),
      sigma_y(sigma_y) {
  // Checked first: inf passes the sign checks below.
  const std::pair<const char*, double> parameters[] = {{"E", E}, {"nu", nu}, {"sigma_y", sigma_y}, {"H", H}};
  for (const auto& [name, value] : parameters) {
    if (!std::isfinite(value)) {
      std::ostringstream message;
      message << "VonMises needs finite parameters; got " << name << " = " << value << ".";
      throw std::invalid_argument(message.str());
    }
  }
  if (!(E > 0.0) || !(nu > -1.0 && nu < 0.5) || !(sigma_y > 0.0) || !(H >= 0.0)) {
    std::ostringstream message;
    message << "VonMises needs E > 0, -1 < nu < 0.5, sigma_y > 0 and H >= 0; got E = " << E << ", nu = " << nu
            << ", sigma_y = " << sigma_y << ", H = " << H << ".";
    throw std::invalid_argument(message.str());
  }
  set_model_name("VonMises");
  set_model_type("Elastoplastic");
}

void VonMises::state_into(VectorXd& out) const {
  out.resize(1);
  out(0) = sigma_y;
}

void VonMises::assign_state(const VectorXd& state) {
  if (state.size() != 1) throw std::invalid_argument("VonMises has one state variable, sigma_y.");
  sigma_y = state(0);
}

Matrix6d VonMises::compute_D_e(Matrix3d, Matrix3d) {
  FunctionTimer timer(counters);
  return compute_isotropic_linear_elastic_matrix(K, G);
}

double VonMises::f_of(const Matrix3d& sigma_prime, const VectorXd& state) {
  FunctionTimer timer(counters);
  check_state(state, "compute_f");
  return std::sqrt(StressComponents(sigma_prime).q2) - state(0);
}

void VonMises::derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& d) {
  FunctionTimer timer(counters);
  check_state(state, "compute_derivatives");
  const StressComponents c(sigma_prime);
  const double q = std::sqrt(c.q2);
  // dq/dsigma = 3 s / (2 q), shear entries doubled (derivative with respect to the
  // independent shear stress); undefined on the hydrostatic axis, taken as zero there.
  Matrix3d a = Matrix3d::Zero();
  if (q > 0.0) {
    const double n = 1.5 / q, t = 3.0 / q;
    a << n * (c.xx - c.p), t * c.xy, t * c.xz, t * c.xy, n * (c.yy - c.p), t * c.yz, t * c.xz, t * c.yz,
        n * (c.zz - c.p);
  }
  d.df_dsigma_prime = a;
  d.dg_dsigma_prime = a;
  d.B_s.setConstant(1, -H);  // Delta sigma_y = -delta_lambda B_s = H delta_lambda
  d.H_s.setConstant(1, H);   // df/dsigma_y times B_s
}

bool VonMises::has_constant_stiffness() {
  // A subclass may redefine compute_D_e or the elastic state change: only this class's own are known.
  return exactly_derived();
}

bool VonMises::second_derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, SecondDerivatives& second) {
  check_state(state, "compute_second_derivatives");
  const StressComponents c(sigma_prime);
  const double q = std::sqrt(c.q2);
  second.ddg_dsigma_prime.setZero();
  second.ddg_dstate.setZero(6, 1);
  second.dB_dsigma_prime.setZero(1, 6);
  second.dB_dstate.setZero(1, 1);
  second.df_dstate = VectorXd::Constant(1, -1.0);
  if (!(q > 0.0)) return true;  // the hydrostatic axis: taken as zero, like the gradient
  Vector6d n;
  n << c.xx - c.p, c.yy - c.p, c.zz - c.p, 2.0 * c.xy, 2.0 * c.xz, 2.0 * c.yz;
  n *= 1.5 / q;
  Matrix6d L = Matrix6d::Zero();
  L.topLeftCorner<3, 3>().setConstant(-1.0 / 3.0);
  L.topLeftCorner<3, 3>().diagonal().setConstant(2.0 / 3.0);
  L.bottomRightCorner<3, 3>().diagonal().setConstant(2.0);
  second.ddg_dsigma_prime = (1.5 / q) * L - (n * n.transpose()) / q;
  return true;
}
