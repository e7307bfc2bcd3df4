#include "PathDriver.hpp"

#include <stdexcept>

#include "InterruptHook.hpp"

void PathDriver::integrate(Model& model, const Eigen::Ref<const PathMatrix>& strain_increments, PathMatrix& stresses,
                           StateMatrix& states, Eigen::Index* rows_completed) {
  const Eigen::Index n = strain_increments.rows();
  const Eigen::Index m = model.get_state_variables().size();
  stresses.resize(n, 6);
  states.resize(n, m);
  if (rows_completed != nullptr) *rows_completed = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    InterruptHook::poll();
    model.set_Delta_epsilon_tilde(strain_increments.row(i).transpose());
    model.solve();
    stresses.row(i) = model.get_sigma_prime_tilde().transpose();
    const VectorXd state = model.get_state_variables();
    if (state.size() != m) {
      throw std::invalid_argument("The number of state variables changed during the path.");
    }
    states.row(i) = state.transpose();
    if (rows_completed != nullptr) *rows_completed = i + 1;
  }
}
