#pragma once
// Integrates many material points at once, each on its own model with its own (or a shared)
// strain path, spreading the points over worker threads. A point that fails stops nothing
// else: its failure is recorded with the increment it happened at.

#include <Eigen/Dense>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "Model.hpp"
#include "ModelStepper.hpp"
#include "PointFailure.hpp"

class BatchDriver {
 public:
  // The number of CPUs this process may run on (its affinity mask, which a container, taskset
  // or a batch scheduler may narrow), at least 1: the default number of worker threads. Where
  // the affinity cannot be read, the machine's hardware threads.
  static unsigned available_cpus();

  struct Point {
    Model* model = nullptr;
    const double* increments = nullptr;  // N x 6 Voigt strain increments, row-major; may be shared
    bool parallel = true;                // false: run on the calling thread through run_serial
  };

  using Failure = PointFailure;

  // Runs `run` for one point on the calling thread (for example with an interpreter lock
  // held); `run` integrates the point, counting in `completed` the increments done, and throws
  // on failure.
  using SerialRunner = std::function<void(std::size_t point, Eigen::Index& completed)>;

  // An exception that `is_fatal` accepts (Interrupted always is) is not a point failure: it
  // stops every thread and is rethrown once they have finished.
  using FatalTest = std::function<bool(const std::exception_ptr&)>;

  // Called on the calling thread every few milliseconds while the workers run (and between
  // serial points); an exception it throws stops every thread and is rethrown.
  using InterruptCheck = std::function<void()>;

  // Integrates n increments on every point. stresses (P x n x 6) and states (P x n x m),
  // row-major, receive the stress and state after each completed increment; the rows after a
  // failure are left as they were. The parallel points go to up to `threads` worker threads;
  // the calling thread runs the serial points, one after another, and watches for interrupts.
  // Returns the failures by point.
  static std::vector<Failure> integrate(const std::vector<Point>& points, Eigen::Index n, Eigen::Index m,
                                        double* stresses, double* states, unsigned threads,
                                        const SerialRunner& run_serial, const FatalTest& is_fatal = {},
                                        const InterruptCheck& check_interrupt = {});

  // Runs a point that needs the calling thread (a binding takes its interpreter's lock there).
  using CallingThread = std::function<void(const std::function<void()>& point)>;

  // The number of state variables of the points: std::invalid_argument when there are none, a
  // model appears twice or the models' numbers differ (each naming the points).
  static Eigen::Index state_size(const std::vector<ModelStepper*>& steppers);

  // integrate for points reached through their steppers: point k follows the N x 6 path at
  // increments + k * path_stride (path_stride 0: one path shared by every point). The outputs
  // are filled with NaN first; the points that run natively go to the worker threads, the others
  // through on_calling_thread. An interrupt (ModelStepper::is_interrupt) ends the whole batch.
  static std::vector<Failure> integrate(const std::vector<ModelStepper*>& steppers, const double* increments,
                                        std::size_t path_stride, Eigen::Index n, Eigen::Index m, double* stresses,
                                        double* states, unsigned threads, const CallingThread& on_calling_thread,
                                        const InterruptCheck& check_interrupt = {});

  // One point on the calling thread: set each increment, solve, record (PointDriver's loop).
  // Throws on failure, `completed` then giving the increment that failed. Stops early when
  // `stop` becomes true; polls the interrupt hook once per increment.
  static void integrate_point(Model& model, const double* increments, Eigen::Index n, Eigen::Index m, double* stresses,
                              double* states, Eigen::Index& completed, const std::atomic<bool>* stop = nullptr);
  static void integrate_point(ModelStepper& stepper, const double* increments, Eigen::Index n, Eigen::Index m,
                              double* stresses, double* states, Eigen::Index& completed,
                              const std::atomic<bool>* stop = nullptr);

  // The machinery under integrate, for any kind of task: task k runs through `work` on one of
  // up to `threads` worker threads when parallel[k], else through run_serial on the calling
  // thread. `work` counts in `completed` the increments it finished and throws on failure; it
  // should return soon after `stop` becomes true. Failures, fatal errors and interrupts are
  // handled as in integrate.
  using Work = std::function<void(std::size_t task, Eigen::Index& completed, const std::atomic<bool>& stop)>;
  static std::vector<Failure> run(const std::vector<bool>& parallel, unsigned threads, const Work& work,
                                  const SerialRunner& run_serial, const FatalTest& is_fatal = {},
                                  const InterruptCheck& check_interrupt = {});
};
