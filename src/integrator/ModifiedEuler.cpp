#include "ModifiedEuler.hpp"

#include "Log.hpp"
#include "Voigt.hpp"

void ModifiedEuler::compute_initial_estimate() {
  const char* tag = "ModifiedEuler::compute_initial_estimate";
  Vector6d Delta_sigma_prime_tilde_1, Delta_sigma_prime_tilde_2;
  functions->compute_plastic_increment(sigma_prime, state, Delta_epsilon_tilde_dT, Delta_sigma_prime_tilde_1,
                                       Delta_state_1);
  stage_state = state + Delta_state_1;
  functions->compute_plastic_increment(sigma_prime + voigt_to_tensor(Delta_sigma_prime_tilde_1), stage_state,
                                       Delta_epsilon_tilde_dT, Delta_sigma_prime_tilde_2, Delta_state_2);
  LOG(debug, tag) << "State variable increment 1, Delta_state_1 = " << Delta_state_1;
  LOG(debug, tag) << "State variable increment 2, Delta_state_2 = " << Delta_state_2;

  sigma_prime_ini = sigma_prime + voigt_to_tensor(0.5 * (Delta_sigma_prime_tilde_1 + Delta_sigma_prime_tilde_2));
  state_ini = state + 0.5 * (Delta_state_1 + Delta_state_2);
  LOG(debug, tag) << "Initial stress estimate, sigma_prime_ini_tilde = " << tensor_to_voigt(sigma_prime_ini);
  LOG(debug, tag) << "State variable estimate, state_ini = " << state_ini;

  // Relative errors: half the difference of the two stages is the local error of Euler. The
  // tensor norms count each shear component twice; a state variable's error is relative to its
  // magnitude, at least its scale (state_magnitude).
  const Eigen::Index m = state_ini.size();
  VectorXd& error = error_vector(m + 1);
  error(0) =
      voigt_to_tensor(Delta_sigma_prime_tilde_2 - Delta_sigma_prime_tilde_1).norm() / (2.0 * sigma_prime_ini.norm());
  for (Eigen::Index i = 0; i < m; ++i) {
    error(i + 1) = std::abs(Delta_state_2(i) - Delta_state_1(i)) / (2.0 * state_magnitude(i, state_ini(i)));
  }
  LOG(debug, tag) << "Initial estimate error vector: " << error;
  set_error(error);
  LOG(debug, tag) << "R_n = " << R_n;
}
