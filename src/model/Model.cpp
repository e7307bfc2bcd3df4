#include "Model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <Eigen/Eigenvalues>

#include "Log.hpp"

Model::Model(std::string log_severity) { initialise_log(log_severity); }

bool Model::check_inputs(const std::string& name, int parameters_supplied, int state_variables_supplied,
                         int parameters_expected, int state_variables_expected) const {
  if (parameters_supplied != parameters_expected) {
    LOG(fatal, "Model::check_inputs") << parameters_supplied << " parameters supplied when " << parameters_expected
                                      << " expected.";
  }
  if (state_variables_supplied != state_variables_expected) {
    LOG(fatal, "Model::check_inputs") << state_variables_supplied << " state variables supplied when "
                                      << state_variables_expected << " expected.";
  }
  if (parameters_supplied != parameters_expected || state_variables_supplied != state_variables_expected) {
    throw std::invalid_argument("Incorrect number of parameters or state variables supplied.");
  }
  LOG(info, "Model::check_inputs") << name << " model instantiated with " << parameters_supplied << " parameters and "
                                   << state_variables_supplied << " state variables.";
  return true;
}

// The name is read by two rules on purpose, and callers rely on both: the first call in the
// process, which creates the logger, accepts only the exact names below and warns about any
// other; every later call only moves the threshold and reads the first letter alone (any case),
// so "Debug" or "d" works then and an unknown name switches the log off without a record. The
// table here is the first rule; severity_from_string is the second.
void Model::initialise_log(const std::string& log_severity) {
  using logging::Severity;
  if (logging::Logger* logger = logging::Logger::get()) {
    logger->set_max_severity(logging::severity_from_string(log_severity.c_str()));
    return;
  }
  static logging::ConsoleAppender appender;
  static const std::array<std::pair<const char*, Severity>, 7> names{{{"verbose", Severity::verbose},
                                                                      {"debug", Severity::debug},
                                                                      {"info", Severity::info},
                                                                      {"warning", Severity::warning},
                                                                      {"error", Severity::error},
                                                                      {"fatal", Severity::fatal},
                                                                      {"none", Severity::none}}};
  for (const auto& [name, severity] : names) {
    if (log_severity == name) {
      logging::Logger::init(severity, &appender);
      return;
    }
  }
  logging::Logger& logger = logging::Logger::init(Severity::warning, &appender);
  LOG(warning, "Model::initialise_log")
      << "Unrecognised log severity set. Possible options include \"verbose\", \"debug\", \"info\", "
         "\"warning\", \"error\", \"fatal\", or \"none\". Defaulting to \"error\".";
  logger.set_max_severity(Severity::error);
}

void Model::set_sigma_prime_tilde(const Vector6d& v) {
  sigma_prime_tilde = v;
  sigma_prime = voigt_to_tensor(v);
  stress_changed();
}

void Model::refresh_stress_measures() { compute_stress_measures(); }

void Model::stress_changed() {
  if (defer_measures.on) {
    stress_measures_stale = true;
  } else {
    compute_stress_measures();
  }
}

void Model::compute_stress_measures() const {
  stress_measures_stale = false;
  sigma_prime_shifted = sigma_prime + stress_shift * eye;
  compute_invariants(sigma_prime_shifted, I_1, I_2, I_3, J_1, J_2, J_3);

  // cos 3 theta = (3 sqrt(3) / 2) J_3 / J_2^(3/2), written as (3 / J_2)^1.5 * J_3 / 2.
  double x = 0.0;
  if (J_2 != 0.0) {
    x = std::pow(3.0 / J_2, 1.5) * (J_3 * 0.5);
    if (!std::isnan(x)) x = std::max(std::min(1.0, x), -1.0);
  }
  theta_c = std::acos(x) / 3.0;
  theta_s = std::asin(x) / 3.0;
  theta_s_bar = -theta_s;

  compute_principal_stresses(sigma_prime, sigma_1, sigma_2, sigma_3, principal_directions, principal_stress_matrix);
  p_prime = compute_p_prime(sigma_prime);
  p_prime_shifted = compute_p_prime(sigma_prime_shifted);
  q = compute_q(sigma_prime);
  equivalent_stress = std::sqrt(3.0 * J_2);
  max_shear_stress =
      0.5 * std::max({std::abs(sigma_1 - sigma_2), std::abs(sigma_2 - sigma_3), std::abs(sigma_1 - sigma_3)});
}

void Model::set_Delta_epsilon_tilde(const Vector6d& v) {
  Delta_epsilon_tilde = v;
  Delta_epsilon = voigt_to_tensor(v);
  solved = false;
}

double Model::compute_p_prime(const Matrix3d& M) const { return (M(1, 1) + M(2, 2) + M(0, 0)) * (1.0 / 3.0); }

double Model::compute_q(const Matrix3d& M) const {
  const double a = M(1, 1) - M(2, 2);
  const double b = M(0, 0) - M(1, 1);
  const double c = M(2, 2) - M(0, 0);
  const double shear = M(0, 1) * M(0, 1) + M(0, 2) * M(0, 2) + M(1, 2) * M(1, 2);
  return std::sqrt(0.5 * (a * a + b * b + c * c + 6.0 * shear));
}

Matrix3d Model::compute_s(const Matrix3d& sigma_prime, double p_prime) const { return sigma_prime - p_prime * eye; }

Matrix3d Model::compute_dq_dsigma_prime(const Matrix3d& sigma_prime, const Matrix3d& s, double q) const {
  if (q == 0.0) return Matrix3d::Zero();
  // Derivative with respect to the six independent components: a shear component appears
  // twice in the tensor, hence the factor 2 off the diagonal.
  const double c = 3.0 / (2.0 * q);
  Matrix3d R;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) R(i, j) = (i == j) ? c * s(i, i) : c * 2.0 * sigma_prime(i, j);
  }
  return R;
}

void Model::compute_invariants(const Matrix3d& S, double& I_1_out, double& I_2_out, double& I_3_out, double& J_1_out,
                               double& J_2_out, double& J_3_out) const {
  const double i1 = S(0, 0) + S(1, 1) + S(2, 2);
  const double i2 = 0.5 * (i1 * i1 - S.cwiseAbs2().sum());
  const double i3 = S(0, 0) * (S(1, 1) * S(2, 2) - S(1, 2) * S(2, 1)) -
                    S(0, 1) * (S(1, 0) * S(2, 2) - S(1, 2) * S(2, 0)) +
                    S(0, 2) * (S(1, 0) * S(2, 1) - S(1, 1) * S(2, 0));
  const Matrix3d s = compute_s(S, i1 / 3.0);
  I_1_out = i1;
  I_2_out = i2;
  I_3_out = i3;
  J_1_out = s.trace();
  J_2_out = i1 * i1 / 3.0 - i2;
  J_3_out = s.determinant();
}

void Model::compute_principal_stresses(const Matrix3d& stress, double& s1, double& s2, double& s3, Matrix3d& directions,
                                       Matrix3d& stress_matrix) const {
  // The stress tensor is symmetric: the symmetric solver (which reads the lower triangle)
  // gives real eigenvalues and orthonormal eigenvectors, in ascending order.
  Eigen::SelfAdjointEigenSolver<Matrix3d> solver(stress, Eigen::ComputeEigenvectors);
  const Eigen::Vector3d values = solver.eigenvalues();
  std::array<double, 3> sorted{values(0), values(1), values(2)};
  for (int k = 0; k < 3; ++k) stress_matrix(k, k) = sorted[k];
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
  s1 = sorted[0];
  s2 = sorted[1];
  s3 = sorted[2];
  directions = solver.eigenvectors();
}

namespace {
// The symmetric tensor of the six independent components: diagonal and upper triangle.
Matrix3d symmetric_from_upper(const Matrix3d& M) { return voigt_to_tensor(tensor_to_voigt(M)); }

// Tensor derivative (both shear entries equal) to the derivative with respect to the six
// independent components: a shear stress appears twice in the tensor, hence the factor 2.
// The upper triangle is mirrored, so the result is exactly symmetric.
Matrix3d to_independent_components(const Matrix3d& T) {
  Vector6d v = tensor_to_voigt(T);
  v.tail<3>() *= 2.0;
  return voigt_to_tensor(v);
}

// A deviator at the rounding level of the stress itself: hydrostatic, J_2 = 0 up to rounding,
// where the Lode angle has no meaning.
bool hydrostatic(const Matrix3d& S, const Matrix3d& s) { return s.norm() <= 1e-13 * S.norm(); }
}  // namespace

double Model::compute_J_3(const Matrix3d& sigma_prime) const {
  const Matrix3d S = symmetric_from_upper(sigma_prime);
  return compute_s(S, compute_p_prime(S)).determinant();
}

Matrix3d Model::compute_dJ_3_dsigma_prime(const Matrix3d& sigma_prime) const {
  // d J_3 / d sigma = s s - (2/3) J_2 I for a symmetric stress (the deviator's cofactor, made
  // deviatoric), with J_2 = tr(s s) / 2.
  const Matrix3d S = symmetric_from_upper(sigma_prime);
  const Matrix3d s = compute_s(S, compute_p_prime(S));
  const Matrix3d ss = s * s;
  return to_independent_components(ss - (ss.trace() / 3.0) * eye);
}

double Model::compute_lode_angle(const Matrix3d& sigma_prime) const {
  const Matrix3d S = symmetric_from_upper(sigma_prime);
  const Matrix3d s = compute_s(S, compute_p_prime(S));
  if (hydrostatic(S, s)) return 0.0;
  const double J_2_of_s = 0.5 * s.cwiseAbs2().sum();
  // Same expression and clamp as set_sigma_prime_tilde's theta_s.
  double x = std::pow(3.0 / J_2_of_s, 1.5) * (s.determinant() * 0.5);
  if (!std::isnan(x)) x = std::max(std::min(1.0, x), -1.0);
  return std::asin(x) / 3.0;
}

Matrix3d Model::compute_dlode_angle_dsigma_prime(const Matrix3d& sigma_prime) const {
  // d theta = sqrt(3) / (2 cos 3theta J_2^(3/2)) (dJ_3 - 3 J_3 / (2 J_2) dJ_2), with dJ_2 = s.
  // The bracket T lies in the deviatoric plane, orthogonal to s, and theta is a polar angle
  // in that plane, so the gradient has length 1 / |s| = 1 / sqrt(2 J_2): dividing T by its
  // own norm avoids the 0/0 of cos 3theta and T near the corners.
  const Matrix3d S = symmetric_from_upper(sigma_prime);
  const Matrix3d s = compute_s(S, compute_p_prime(S));
  const Matrix3d ss = s * s;
  if (hydrostatic(S, s)) return Matrix3d::Zero();
  const double J_2_of_s = 0.5 * ss.trace();
  const Matrix3d T = ss - (2.0 / 3.0) * J_2_of_s * eye - (1.5 * s.determinant() / J_2_of_s) * s;
  const double norm = T.norm();
  // At theta = +-pi/6 (two equal principal stresses) the folded angle has a kink: T vanishes
  // there up to rounding, and its direction would be noise.
  if (norm <= 1e-10 * J_2_of_s) return Matrix3d::Zero();
  return to_independent_components(T / (norm * std::sqrt(2.0 * J_2_of_s)));
}

Eigen::Vector3d Model::compute_principal_stresses(const Matrix3d& sigma_prime) const {
  Eigen::SelfAdjointEigenSolver<Matrix3d> solver(symmetric_from_upper(sigma_prime), Eigen::EigenvaluesOnly);
  const Eigen::Vector3d ascending = solver.eigenvalues();
  return Eigen::Vector3d(ascending(2), ascending(1), ascending(0));
}
