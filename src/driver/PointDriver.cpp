#include "PointDriver.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

void PointDriver::integrate(ModelStepper& model, const double* increments, Eigen::Index n, Eigen::Index m,
                            double* stresses, double* states, Eigen::Index& completed, const Hook& hook) {
  // The principal stresses and Lode angles of the model follow its stress when the run ends.
  const Model::DeferredMeasures deferred(model.model);
  VectorXd state;  // kept from increment to increment
  Vector6d sigma;
  run(
      n,
      [&](Eigen::Index i) {
        sigma = model.solve_step(nullptr, Eigen::Map<const Vector6d>(increments + 6 * i), &state);
      },
      [&](Eigen::Index i) {
        if (state.size() != m) {
          throw std::invalid_argument("The number of state variables changed during the path: " + std::to_string(m) +
                                      " at the start, " + std::to_string(state.size()) + " now.");
        }
        Eigen::Map<Vector6d>(stresses + 6 * i) = sigma;
        std::copy(state.data(), state.data() + m, states + m * i);
      },
      hook, completed);
}
