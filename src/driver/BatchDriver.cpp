#include "BatchDriver.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "InterruptHook.hpp"
#include "Interrupted.hpp"
#include "ModelStepper.hpp"
#include "PointDriver.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

unsigned BatchDriver::available_cpus() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void BatchDriver::integrate_point(Model& model, const double* increments, Eigen::Index n, Eigen::Index m,
                                  double* stresses, double* states, Eigen::Index& completed,
                                  const std::atomic<bool>* stop) {
  ModelStepper stepper(model);
  if (stop == nullptr) {
    PointDriver::integrate(stepper, increments, n, m, stresses, states, completed);
    return;
  }
  // A stop request ends the point between increments, and inside the model's own long loops.
  const PointDriver::Hook hook = [stop](Eigen::Index) { return !stop->load(std::memory_order_relaxed); };
  const std::function<void()> check = [stop] {
    if (stop->load(std::memory_order_relaxed)) throw Interrupted();
  };
  const InterruptHook::ThreadCheck thread_check(check);
  PointDriver::integrate(stepper, increments, n, m, stresses, states, completed, hook);
}

std::vector<BatchDriver::Failure> BatchDriver::integrate(const std::vector<Point>& points, Eigen::Index n,
                                                         Eigen::Index m, double* stresses, double* states,
                                                         unsigned threads, const SerialRunner& run_serial,
                                                         const FatalTest& is_fatal,
                                                         const InterruptCheck& check_interrupt) {
  std::vector<bool> parallel(points.size());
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
  for (std::size_t k = 0; k < is_parallel.size(); ++k) (is_parallel[k] ? parallel : serial).push_back(k);

  std::vector<Failure> failures;
  std::mutex mutex;  // guards failures, fatal and running
  std::condition_variable finished;
  std::atomic<bool> stop{false};
  std::exception_ptr fatal;

  // Records a failure, or on a fatal error stops everything and keeps the first one.
  const auto fatal_error = [&](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const Interrupted&) {
      return true;
    } catch (...) {
      return is_fatal && is_fatal(error);
    }
  };
  const auto record = [&](std::size_t point, Eigen::Index increment, std::exception_ptr error) {
    const bool is_fatal_error = fatal_error(error);
    std::lock_guard<std::mutex> lock(mutex);
    if (is_fatal_error) {
      if (!fatal) fatal = std::move(error);
      stop = true;
    } else {
      failures.push_back({point, increment, std::move(error)});
    }
  };
  const auto stop_with = [&](std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!fatal) fatal = std::move(error);
    stop = true;
  };

  // Each worker takes the next parallel point until none is left.
  std::atomic<std::size_t> next{0};
  std::size_t running = 0;
  const auto work = [&] {
    for (std::size_t j = next++; j < parallel.size() && !stop; j = next++) {
      const std::size_t k = parallel[j];
      Eigen::Index completed = 0;
      try {
        run_task(k, completed, stop);
      } catch (...) {
        record(k, completed, std::current_exception());
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };

  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), parallel.size());
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++running;
    }
    try {
      pool.emplace_back(work);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      if (pool.empty()) throw;  // not a single thread: nothing was started
      break;                    // carry on with the threads that did start
    }
  }

  for (std::size_t k : serial) {
    if (stop) break;
    Eigen::Index completed = 0;
    try {
      if (check_interrupt) check_interrupt();
    } catch (...) {
      stop_with(std::current_exception());
      break;
    }
    try {
      run_serial(k, completed);
    } catch (...) {
      record(k, completed, std::current_exception());
    }
  }

  // Wait for the workers, asking for interrupts every 20 ms.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      if (finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
      if (!check_interrupt || stop) continue;
      lock.unlock();
      try {
        check_interrupt();
      } catch (...) {
        stop_with(std::current_exception());
      }
      lock.lock();
    }
  }
  for (std::thread& t : pool) t.join();
  if (fatal) std::rethrow_exception(fatal);
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.point < b.point; });
  return failures;
}
