#include "ModifiedCamClay.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The state variables, [pc] or [pc, e]; a state of another length (from Python) would be read past its end.
void check_state(const VectorXd& state, Eigen::Index expected, const char* function) {
  if (state.size() != expected) {
    std::ostringstream message;
    message << "ModifiedCamClay." << function << " needs a state of "
            << (expected == 1 ? "one value, [pc]" : "two values, [pc, e]") << "; got " << state.size() << " values.";
    throw std::invalid_argument(message.str());
  }
}

}  // namespace

ModifiedCamClay::ModifiedCamClay(double M, double lambda, double kappa, double nu, double G, double e0, double pc,
                                 std::string log_severity, bool updated_void_ratio)
    : NativeModel(std::move(log_severity)),
      M(M),
      lambda(lambda),
      kappa(kappa),
      nu(nu),
      G(G),
      e0(e0),
      v(1.0 + e0),
      pc(pc),
      updated_void_ratio(updated_void_ratio),
      e(e0) {
  // Checked first: inf passes the sign checks below, and a NaN would be reported as out of range.
  const std::pair<const char*, double> parameters[] = {{"M", M}, {"lambda", lambda}, {"kappa", kappa}, {"nu", nu},
                                                       {"G", G}, {"e0", e0},         {"pc", pc}};
  for (const auto& [name, value] : parameters) {
    if (!std::isfinite(value)) {
      std::ostringstream message;
      message << "ModifiedCamClay needs finite parameters; got " << name << " = " << value << ".";
      throw std::invalid_argument(message.str());
    }
  }
  if (!(M > 0.0) || !(kappa > 0.0) || !(lambda > kappa) || !(e0 > 0.0) || !(pc > 0.0)) {
    std::ostringstream message;
    message << "ModifiedCamClay needs M > 0, lambda > kappa > 0, e0 > 0 and a positive preconsolidation pressure "
               "pc; got M = "
            << M << ", lambda = " << lambda << ", kappa = " << kappa << ", e0 = " << e0 << ", pc = " << pc << ".";
    throw std::invalid_argument(message.str());
  }
  if (!(G > 0.0) && !(nu > -1.0 && nu < 0.5)) {
    std::ostringstream message;
    message << "ModifiedCamClay needs either G > 0 or -1 < nu < 0.5; got G = " << G << ", nu = " << nu << ".";
    throw std::invalid_argument(message.str());
  }
  set_model_name("ModifiedCamClay");
  set_model_type("Elastoplastic");
}

void ModifiedCamClay::state_into(VectorXd& state) const {
  state.resize(updated_void_ratio ? 2 : 1);
  state(0) = pc;
  if (updated_void_ratio) state(1) = e;
}

void ModifiedCamClay::assign_state(const VectorXd& state) {
  if (!updated_void_ratio) {
    if (state.size() != 1) throw std::invalid_argument("ModifiedCamClay has one state variable, pc.");
    pc = state(0);
    return;
  }
  if (state.size() != 2) {
    throw std::invalid_argument("ModifiedCamClay with an updated void ratio has two state variables, pc and e.");
  }
  pc = state(0);
  e = state(1);
  v = 1.0 + e;  // the stiffness of the increment being solved uses it (the middle of the increment)
}

VectorXd ModifiedCamClay::compute_total_strain_state(VectorXd start, VectorXd state, Vector6d Delta_epsilon_tilde,
                                                     double fraction) {
  check_state(start, 2, "compute_total_strain_state");
  check_state(state, 2, "compute_total_strain_state");
  // dv / v = -d eps_vol, integrated exactly over the fraction of the increment.
  const double Delta_epsilon_vol = Delta_epsilon_tilde(0) + Delta_epsilon_tilde(1) + Delta_epsilon_tilde(2);
  state(1) = (1.0 + start(1)) * std::exp(-fraction * Delta_epsilon_vol) - 1.0;
  return state;
}

Matrix6d ModifiedCamClay::compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) {
  FunctionTimer timer(counters);
  const double p = StressComponents(sigma_prime).p;
  const double Delta_epsilon_vol = Delta_epsilon(0, 0) + Delta_epsilon(1, 1) + Delta_epsilon(2, 2);
  // Secant bulk modulus of v dp'/p' = d eps_vol / kappa over the increment; tangent when it vanishes.
  const double K =
      (Delta_epsilon_vol != 0.0) ? p * std::expm1(v * Delta_epsilon_vol / kappa) / Delta_epsilon_vol : v * p / kappa;
  const double G_ = (G > 0.0) ? G : 3.0 * K * (1.0 - 2.0 * nu) / (2.0 * (1.0 + nu));
  return compute_isotropic_linear_elastic_matrix(K, G_);
}

double ModifiedCamClay::f_of(const Matrix3d& sigma_prime, const VectorXd& state) {
  FunctionTimer timer(counters);
  check_state(state, updated_void_ratio ? 2 : 1, "compute_f");
  const StressComponents c(sigma_prime);
  return c.q2 + M * M * c.p * (c.p - state(0));
}

void ModifiedCamClay::derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& d) {
  FunctionTimer timer(counters);
  check_state(state, updated_void_ratio ? 2 : 1, "compute_derivatives");
  const double pc_ = state(0);
  // The void ratio of the state handed over (the middle of the increment while solving).
  const double v_ = updated_void_ratio ? 1.0 + state(1) : v;
  const StressComponents c(sigma_prime);
  const double df_dp = M * M * (2.0 * c.p - pc_);
  // df/dsigma = df/dp' I/3 + 3 s; the shear entries are derivatives with respect to the
  // independent shear stress, twice the tensor component.
  const double third = df_dp / 3.0;
  Matrix3d& a = d.df_dsigma_prime;
  a(0, 0) = 3.0 * (c.xx - c.p) + third;
  a(1, 1) = 3.0 * (c.yy - c.p) + third;
  a(2, 2) = 3.0 * (c.zz - c.p) + third;
  a(0, 1) = a(1, 0) = 6.0 * c.xy;
  a(0, 2) = a(2, 0) = 6.0 * c.xz;
  a(1, 2) = a(2, 1) = 6.0 * c.yz;
  // Plastic volumetric strain per unit multiplier is the trace of the flow direction, df/dp'.
  const double B = -pc_ * v_ / (lambda - kappa) * df_dp;
  d.dg_dsigma_prime = a;
  // The void ratio follows the total strain (compute_total_strain_state), not the multiplier.
  d.B_s.setZero(updated_void_ratio ? 2 : 1);
  d.H_s.setZero(updated_void_ratio ? 2 : 1);
  d.B_s(0) = B;
  d.H_s(0) = -M * M * c.p * B;  // df/dpc times B_s
}

bool ModifiedCamClay::second_derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state,
                                            SecondDerivatives& second) {
  const Eigen::Index n_state = updated_void_ratio ? 2 : 1;
  check_state(state, n_state, "compute_second_derivatives");
  const double pc_ = state(0);
  const double v_ = updated_void_ratio ? 1.0 + state(1) : v;
  const StressComponents c(sigma_prime);
  const double df_dp = M * M * (2.0 * c.p - pc_);
  Vector6d m;
  m << 1.0, 1.0, 1.0, 0.0, 0.0, 0.0;
  Matrix6d L = Matrix6d::Zero();
  L.topLeftCorner<3, 3>().setConstant(-1.0 / 3.0);
  L.topLeftCorner<3, 3>().diagonal().setConstant(2.0 / 3.0);
  L.bottomRightCorner<3, 3>().diagonal().setConstant(2.0);
  second.ddg_dsigma_prime = (2.0 * M * M / 9.0) * (m * m.transpose()) + 3.0 * L;
  second.ddg_dstate.setZero(6, n_state);
  second.ddg_dstate.col(0) = -(M * M / 3.0) * m;
  // B = -pc v / (lambda - kappa) df/dp', with d(df/dp')/d sigma = (2 M^2 / 3) m and d(df/dp')/d pc = -M^2.
  const double c_B = v_ / (lambda - kappa);
  second.dB_dsigma_prime.setZero(n_state, 6);
  second.dB_dsigma_prime.row(0) = (-pc_ * c_B * 2.0 * M * M / 3.0) * m.transpose();
  second.dB_dstate.setZero(n_state, n_state);
  second.dB_dstate(0, 0) = -c_B * (df_dp - M * M * pc_);
  if (updated_void_ratio) second.dB_dstate(0, 1) = -pc_ / (lambda - kappa) * df_dp;
  second.df_dstate.setZero(n_state);
  second.df_dstate(0) = -M * M * c.p;
  return true;
}
