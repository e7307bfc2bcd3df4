/*
 * Spreads independent tasks over a thread pool and the calling thread, and gathers their failures.
 * Both integrate overloads reduce their points to a parallel flag and a callback per task and pass
 * them to run, which does the scheduling; the callbacks lead to integrate_point, which ties the
 * pool's stop flag to PointDriver's loop. An ordinary error is listed with its point and
 * increment, while a fatal one stops the pool and is rethrown at the end. The stepper overload
 * relies on state_size for `m` and for the check that the models are distinct, since it makes
 * neither check itself.
 */
#include "BatchDriver.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "InterruptHook.hpp"
#include "Interrupted.hpp"
#include "ModelStepper.hpp"
#include "PointDriver.hpp"
#include "ThreadPool.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

unsigned BatchDriver::available_cpus() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // The call fails when the kernel's CPU mask is larger than cpu_set_t; the hardware count below
  // then serves instead.
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void BatchDriver::integrate_point(Model& model, const double* increments, Eigen::Index n, Eigen::Index m,
                                  double* stresses, double* states, Eigen::Index& completed,
                                  const std::atomic<bool>* stop) {
  ModelStepper stepper(model);
  integrate_point(stepper, increments, n, m, stresses, states, completed, stop);
}

Eigen::Index BatchDriver::state_size(const std::vector<ModelStepper*>& steppers) {
  if (steppers.empty()) throw std::invalid_argument("models is empty: give at least one model.");
  const auto [first, again] = ModelStepper::repeated_model(steppers);
  // The later index of a repeated pair is at least 1, so 0 can stand for no repetition.
  if (again > 0) {
    throw std::invalid_argument("models[" + std::to_string(first) + "] and models[" + std::to_string(again) +
                                "] are the same object; every point needs a model of its own.");
  }
  return ModelStepper::common_state_size(steppers);
}

std::vector<BatchDriver::Failure> BatchDriver::integrate(const std::vector<ModelStepper*>& steppers,
                                                         const double* increments, std::size_t path_stride,
                                                         Eigen::Index n, Eigen::Index m, double* stresses,
                                                         double* states, unsigned threads,
                                                         const CallingThread& on_calling_thread,
                                                         const InterruptCheck& check_interrupt) {
  const std::size_t P = steppers.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows that are never reached stay NaN, so a caller can tell them from results. For 2 points and
  // 3 increments this fills 2 * 3 * 6 = 36 stress values.
  std::fill(stresses, stresses + P * n * 6, nan);
  std::fill(states, states + P * n * m, nan);
  std::vector<bool> parallel(P);
  for (std::size_t k = 0; k < P; ++k) parallel[k] = steppers[k]->runs_natively();
  const auto point = [&](std::size_t k, Eigen::Index& completed, const std::atomic<bool>* stop) {
    // With n = 100, m = 4 and path_stride = 600, point 2 reads its increments from offset 1200 and
    // writes stresses from 1200 and states from 800. The output blocks of different points do not
    // overlap, so the threads need no lock for them.
    integrate_point(*steppers[k], increments + k * path_stride, n, m, stresses + k * n * 6, states + k * n * m,
                    completed, stop);
  };
  const Work work = [&](std::size_t k, Eigen::Index& completed, const std::atomic<bool>& stop) {
    point(k, completed, &stop);
  };
  const SerialRunner serial = [&](std::size_t k, Eigen::Index& completed) {
    on_calling_thread([&] { point(k, completed, nullptr); });
  };
  // Called only for an error that some point raised, so steppers[0] exists; it judges the errors
  // of all the points.
  const FatalTest is_fatal = [&](const std::exception_ptr& error) { return steppers[0]->is_interrupt(error); };
  return run(parallel, threads, work, serial, is_fatal, check_interrupt);
}

void BatchDriver::integrate_point(ModelStepper& stepper, const double* increments, Eigen::Index n, Eigen::Index m,
                                  double* stresses, double* states, Eigen::Index& completed,
                                  const std::atomic<bool>* stop) {
  if (stop == nullptr) {
    PointDriver::integrate(stepper, increments, n, m, stresses, states, completed);
    return;
  }
  // A stop request ends the point between increments, and inside the model's own long loops.
  const PointDriver::Hook hook = [stop](Eigen::Index) { return !stop->load(std::memory_order_relaxed); };
  // Throws because a loop deep inside the model has no return value for stopping; run treats
  // Interrupted as fatal. The hook above instead ends the path quietly between increments. Relaxed
  // loads are enough, as the flag passes no other data.
  const std::function<void()> check = [stop] {
    if (stop->load(std::memory_order_relaxed)) throw Interrupted();
  };
  // Declared after `check`, so it is destroyed before the function it was given.
  const InterruptHook::ThreadCheck thread_check(check);
  PointDriver::integrate(stepper, increments, n, m, stresses, states, completed, hook);
}

std::vector<BatchDriver::Failure> BatchDriver::integrate(const std::vector<Point>& points, Eigen::Index n,
                                                         Eigen::Index m, double* stresses, double* states,
                                                         unsigned threads, const SerialRunner& run_serial,
                                                         const FatalTest& is_fatal,
                                                         const InterruptCheck& check_interrupt) {
  std::vector<bool> parallel(points.size());
  // This overload does not fill the outputs beforehand: rows that are not reached keep the
  // caller's values.
  for (std::size_t k = 0; k < points.size(); ++k) parallel[k] = points[k].parallel;
  const Work work = [&](std::size_t k, Eigen::Index& completed, const std::atomic<bool>& stop) {
    integrate_point(*points[k].model, points[k].increments, n, m, stresses + k * n * 6, states + k * n * m, completed,
                    &stop);
  };
  return run(parallel, threads, work, run_serial, is_fatal, check_interrupt);
}

std::vector<BatchDriver::Failure> BatchDriver::run(const std::vector<bool>& is_parallel, unsigned threads,
                                                   const Work& run_task, const SerialRunner& run_serial,
                                                   const FatalTest& is_fatal, const InterruptCheck& check_interrupt) {
  std::vector<std::size_t> parallel, serial;
  // Both lists hold task numbers in ascending order: flags {true, false, true} give parallel = {0,
  // 2} and serial = {1}.
  for (std::size_t k = 0; k < is_parallel.size(); ++k) (is_parallel[k] ? parallel : serial).push_back(k);

  std::vector<Failure> failures;
  std::mutex mutex;  // guards failures and fatal
  std::exception_ptr fatal;
  ThreadPool pool(std::max(threads, 1u));

  // Records a failure, or on a fatal error keeps the first one; true to stop everything.
  const auto record = [&](std::size_t point, Eigen::Index increment, std::exception_ptr error) {
    bool is_fatal_error = false;
    try {
      // Rethrown only to find its type; the original pointer is what gets stored.
      std::rethrow_exception(error);
    } catch (const Interrupted&) {
      is_fatal_error = true;
    } catch (...) {
      // Runs before the mutex is taken, so a slow test does not hold up other threads. It may be
      // called on a worker thread, and an empty `is_fatal` makes every error but Interrupted an
      // ordinary failure.
      is_fatal_error = is_fatal && is_fatal(error);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (is_fatal_error) {
      if (!fatal) fatal = std::move(error);
    } else {
      failures.push_back({point, increment, std::move(error)});
    }
    return is_fatal_error;
  };

  // Each worker takes the next parallel point until none is left; the calling thread runs the
  // serial ones meanwhile, asking for interrupts before each.
  const ThreadPool::Task task = [&](std::size_t j) {
    // The pool counts positions in `parallel`, not tasks: with parallel = {0, 2}, j = 1 means task
    // 2.
    const std::size_t k = parallel[j];
    // Declared outside the try so that the handler can still read how far the task got.
    Eigen::Index completed = 0;
    try {
      run_task(k, completed, pool.stopping());
    } catch (...) {
      if (record(k, completed, std::current_exception())) pool.request_stop();
    }
  };
  ThreadPool::Job job;
  job.count = parallel.size();
  job.task = &task;
  job.fixed = false;
  job.threads = std::max(threads, 1u);
  job.caller_takes_tasks = false;
  job.failed = [](std::size_t, const std::exception_ptr&) { return true; };  // the task records its own
  job.check_interrupt = check_interrupt;
  job.on_caller = [&] {
    for (std::size_t k : serial) {
      if (pool.stopping()) break;
      // Stands outside the try, so an interrupt is not recorded as a failure of point k.
      if (check_interrupt) check_interrupt();  // thrown: the pool stops the job and rethrows
      Eigen::Index completed = 0;
      try {
        run_serial(k, completed);
      } catch (...) {
        if (record(k, completed, std::current_exception())) pool.request_stop();
      }
    }
  };
  pool.run(job);
  // The job is over, so `fatal` and `failures` are read without the lock. A fatal error takes
  // precedence: the failures gathered so far are dropped.
  if (fatal) std::rethrow_exception(fatal);
  // Failures arrive in whatever order the threads meet them; sorting makes the result repeatable.
  // A task adds at most one, so there are no ties.
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.point < b.point; });
  return failures;
}
