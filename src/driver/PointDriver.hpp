#pragma once
// The loop every driver runs on one material point: for each increment, the hook (interrupts, a
// request to stop, progress), then `advance` (set the increment and solve it), then `record`.
// The strain-path driver, the batch driver and the mixed-control driver all run it.

#include <functional>

#include "InterruptHook.hpp"
#include "ModelStepper.hpp"

class PointDriver {
 public:
  // Called before each increment with the number of increments done; returns false to stop
  // there (the run then ends early, normally) and may throw to abandon it.
  using Hook = std::function<bool(Eigen::Index done)>;

  template <class Advance, class Record>
  static void run(Eigen::Index n, Advance&& advance, Record&& record, const Hook& hook, Eigen::Index& completed) {
    completed = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
      InterruptHook::poll();
      if (hook && !hook(i)) return;
      advance(i);
      record(i);
      completed = i + 1;
    }
  }

  // A strain path: row i of `increments` (n x 6, row-major) is set and solved, then the stress
  // (into row i of `stresses`, n x 6) and the m state variables (row i of `states`, n x m)
  // recorded. Throws on failure, `completed` then counting the rows done (the model stays as
  // the last of them left it); a state of another length than m throws std::invalid_argument.
  static void integrate(ModelStepper& model, const double* increments, Eigen::Index n, Eigen::Index m, double* stresses,
                        double* states, Eigen::Index& completed, const Hook& hook = {});
};
