/*
 * Applies a strain increment in one explicit step, with the stiffness evaluated at the stress
 * before the increment. The solve works on local copies and stores the stiffness and stress only
 * once both have proved finite. The remaining functions turn a volumetric strain and Poisson's
 * ratio into bulk and shear moduli, and those into an isotropic stiffness that a model's
 * compute_D_e can return.
 */
#include "Elastic.hpp"

#include <cmath>
#include <stdexcept>

#include "Log.hpp"
#include "ValueText.hpp"

Elastic::Elastic(std::string log_severity) : Model("none") { initialise_log(log_severity); }

// If this throws, the guard was never constructed and its destructor does not run, so the flag set
// by the outer solve stays in place until that solve ends.
Elastic::SolvingGuard::SolvingGuard(Elastic& model) : model(model) {
  if (model.solving) {
    throw std::runtime_error(
        "solve() was called on a model that is already solving an increment (from one of its own "
        "functions); a model cannot solve within its own solve.");
  }
  model.solving = true;
}

Matrix6d Elastic::checked_compute_D_e(const Matrix3d& sigma_prime_in, const Matrix3d& Delta_epsilon_in) {
  Matrix6d stiffness = compute_D_e(sigma_prime_in, Delta_epsilon_in);
  // A finite sum has only finite terms (an infinite or NaN entry makes it infinite or NaN); a
  // sum that overflows is looked at entry by entry.
  if (!std::isfinite(stiffness.sum()) && !all_finite(stiffness)) {
    throw std::invalid_argument("compute_D_e returned a non-finite stiffness for sigma_prime_tilde = " +
                                value_text(tensor_to_voigt(sigma_prime_in)) +
                                " and Delta_epsilon_tilde = " + value_text(tensor_to_voigt(Delta_epsilon_in)) + ".");
  }
  return stiffness;
}

void Elastic::solve() {
  const SolvingGuard guard(*this);
  const Matrix6d stiffness = checked_compute_D_e(sigma_prime, Delta_epsilon);
  // Nothing is stored unless the new stress is finite (a NaN or infinite increment).
  Vector6d sigma_prime_tilde_new = sigma_prime_tilde;
  sigma_prime_tilde_new += stiffness * Delta_epsilon_tilde;
  if (!sigma_prime_tilde_new.allFinite()) {
    throw std::invalid_argument("The strain increment Delta_epsilon_tilde = " + value_text(Delta_epsilon_tilde) +
                                " gives the non-finite stress " + value_text(sigma_prime_tilde_new) +
                                " from sigma_prime_tilde = " + value_text(sigma_prime_tilde) + ".");
  }
  // From here on the model changes. The Voigt and tensor forms of the stress must agree before
  // stress_changed() is called.
  D_e = stiffness;
  sigma_prime_tilde = sigma_prime_tilde_new;
  sigma_prime = voigt_to_tensor(sigma_prime_tilde);
  stress_changed();
  D = D_e;
}

double Elastic::compute_Delta_epsilon_vol(const Matrix3d& M) const { return M(1, 1) + M(2, 2) + M(0, 0); }

double Elastic::compute_K_Butterfield(double p_prime, double Delta_epsilon_vol, double kappa, double tolerance) const {
  double K;
  // The explicit zero test matters for a negative tolerance, which would otherwise let 0 / 0
  // through.
  if (std::abs(Delta_epsilon_vol) > tolerance && Delta_epsilon_vol != 0.0) {
    // For p_prime = 100, kappa = 0.01 and a volumetric increment of 0.001, this gives (exp(0.1) -
    // 1) * 100000, about 10517, against a tangent value of 10000.
    K = (std::exp(Delta_epsilon_vol / kappa) - 1.0) * (p_prime / Delta_epsilon_vol);
  } else {
    K = p_prime / kappa;  // tangent modulus in the limit of a vanishing increment
  }
  LOG(verbose, "Elastic::compute_K_Butterfield") << "Bulk modulus, K = " << K;
  return K;
}

double Elastic::compute_G_given_K_nu(double K, double nu) const {
  // K = 1000 and nu = 0.2 give G = 750. At nu = 0.5 G is zero, which check_elastic_parameters
  // rejects, and nu = -1 divides by zero.
  const double G = ((1.0 - 2.0 * nu) * 3.0 * K) / ((nu + 1.0) * 2.0);
  LOG(verbose, "Elastic::compute_G_given_K_nu") << "Shear modulus, G = " << G;
  return G;
}

Matrix6d Elastic::compute_isotropic_linear_elastic_matrix(double K, double G) const {
  check_elastic_parameters(K, G);
  Matrix6d D_iso = Matrix6d::Zero();
  const double normal = G * 1.3333333333333333 + K;
  const double coupling = K - G * 0.6666666666666666;
  // Fills the whole normal block, diagonal included, so the diagonal must be written afterwards. K
  // = 1000 and G = 600 give 600 off the diagonal and 1800 on it.
  D_iso.topLeftCorner<3, 3>().setConstant(coupling);
  D_iso.diagonal().head<3>().setConstant(normal);
  D_iso.diagonal().tail<3>().setConstant(G);  // engineering shear strains: tau = G gamma
  return D_iso;
}

void Elastic::reject_elastic_parameters(double K, double G) const {
  const char* tag = "Elastic::check_elastic_parameters";
  // NaN needs its own tests because it compares false with everything, so the checks against zero
  // below would log nothing for it.
  if (std::isnan(K)) {
    LOG(fatal, tag) << "Bulk modulus is " << K << ".";
  }
  if (std::isnan(G)) {
    LOG(fatal, tag) << "Shear modulus is " << G << ".";
  }
  if (K <= 0.0) {
    LOG(fatal, tag) << "Bulk modulus less than or equal to zero.";
  }
  if (G <= 0.0) {
    LOG(fatal, tag) << "Shear modulus less than or equal to zero.";
  }
  throw std::invalid_argument("Invalid elastic parameters.");
}
