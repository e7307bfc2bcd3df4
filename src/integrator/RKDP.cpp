/*
 * Estimates one substep from six evaluations of the plastic increment, each at the start point
 * shifted by a weighted sum of the earlier stages' increments. The strain increment is the same in
 * every stage; only stress and state differ. Two further weighted sums give the estimated stress
 * and state and their error, which goes to set_error as one vector. The start stress and state are
 * read but not changed here.
 */
#include "RKDP.hpp"

#include <array>
#include <cmath>

#include "Log.hpp"
#include "Voigt.hpp"

namespace {

// Dormand-Prince tableau: stage k uses a[k][j] for j < k.
constexpr double a[6][5] = {{0.0, 0.0, 0.0, 0.0, 0.0},
                            {1.0 / 5.0, 0.0, 0.0, 0.0, 0.0},
                            {3.0 / 40.0, 9.0 / 40.0, 0.0, 0.0, 0.0},
                            {3.0 / 10.0, -9.0 / 10.0, 6.0 / 5.0, 0.0, 0.0},
                            {226.0 / 729.0, -25.0 / 27.0, 880.0 / 729.0, 55.0 / 729.0, 0.0},
                            {-181.0 / 270.0, 5.0 / 2.0, -266.0 / 297.0, -91.0 / 27.0, 189.0 / 55.0}};
// Fifth-order weights.
constexpr double b[6] = {19.0 / 216.0, 0.0, 1000.0 / 2079.0, -125.0 / 216.0, 81.0 / 88.0, 5.0 / 56.0};
// Fifth- minus fourth-order weights.
constexpr double e[6] = {11.0 / 360.0, 0.0, -10.0 / 63.0, 55.0 / 72.0, -27.0 / 40.0, 11.0 / 280.0};

constexpr const char* stage_text[6] = {
    "State variable increment 1, Delta_state_1 = ", "State variable increment 2, Delta_state_2 = ",
    "State variable increment 3, Delta_state_3 = ", "State variable increment 4, Delta_state_4 = ",
    "State variable increment 5, Delta_state_5 = ", "State variable increment 6, Delta_state_6 = "};

}  // namespace

void RKDP::compute_initial_estimate() {
  const char* tag = "RKDP::compute_initial_estimate";
  std::array<Vector6d, 6> Delta_sigma;
  for (int k = 0; k < 6; ++k) {
    Vector6d stage_sigma = Vector6d::Zero();
    stage_state = state;
    // The first stage skips this loop and evaluates the start point itself; the third (k = 2) adds
    // 3/40 of the first increment and 9/40 of the second.
    for (int j = 0; j < k; ++j) {
      stage_sigma += a[k][j] * Delta_sigma[j];
      stage_state += a[k][j] * Delta_state[j];
    }
    functions->compute_plastic_increment(sigma_prime + voigt_to_tensor(stage_sigma), stage_state,
                                         Delta_epsilon_tilde_dT, Delta_sigma[k], Delta_state[k]);
    LOG(debug, tag) << stage_text[k] << Delta_state[k];
  }
  Vector6d sigma_b = Vector6d::Zero(), sigma_e = Vector6d::Zero();
  state_b.setZero(state.size());
  state_e.setZero(state.size());
  // The weights b sum to 1 and the weights e to 0, so six equal stage increments give that same
  // increment and no error.
  for (int k = 0; k < 6; ++k) {
    sigma_b += b[k] * Delta_sigma[k];
    sigma_e += e[k] * Delta_sigma[k];
    state_b += b[k] * Delta_state[k];
    state_e += e[k] * Delta_state[k];
  }
  sigma_prime_ini = sigma_prime + voigt_to_tensor(sigma_b);
  state_ini = state + state_b;
  LOG(debug, tag) << "Initial stress estimate, sigma_prime_ini_tilde = " << tensor_to_voigt(sigma_prime_ini);
  LOG(debug, tag) << "State variable estimate, state_ini = " << state_ini;

  // The difference of the embedded pair is itself the error estimate: no factor 2. A state
  // variable's error is relative to its magnitude, at least its scale (state_magnitude).
  const Eigen::Index m = state_ini.size();
  // Entry 0 holds the stress error and entry i + 1 that of state variable i.
  VectorXd& error = error_vector(m + 1);
  error(0) = voigt_to_tensor(sigma_e).norm() / sigma_prime_ini.norm();
  for (Eigen::Index i = 0; i < m; ++i) error(i + 1) = std::abs(state_e(i)) / state_magnitude(i, state_ini(i));
  LOG(debug, tag) << "Initial estimate error vector: " << error;
  set_error(error);
  LOG(debug, tag) << "R_n = " << R_n;
}
