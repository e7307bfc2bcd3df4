#include "BatchDriver.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

void BatchDriver::integrate_point(Model& model, const double* increments, Eigen::Index n, Eigen::Index m,
                                  double* stresses, double* states, Eigen::Index& completed,
                                  const std::atomic<bool>* stop) {
  completed = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return;
    model.set_Delta_epsilon_tilde(Eigen::Map<const Vector6d>(increments + 6 * i));
    model.solve();
    const VectorXd state = model.get_state_variables();
    if (state.size() != m) {
      throw std::invalid_argument("The number of state variables changed during the path: " +
                                  std::to_string(m) + " at the start, " + std::to_string(state.size()) + " now.");
    }
    Eigen::Map<Vector6d>(stresses + 6 * i) = model.get_sigma_prime_tilde();
    std::copy(state.data(), state.data() + m, states + m * i);
    completed = i + 1;
  }
}

std::vector<BatchDriver::Failure> BatchDriver::integrate(const std::vector<Point>& points, Eigen::Index n,
                                                         Eigen::Index m, double* stresses, double* states,
                                                         unsigned threads, const SerialRunner& run_serial,
                                                         const FatalTest& is_fatal) {
  std::vector<std::size_t> parallel, serial;
  for (std::size_t k = 0; k < points.size(); ++k) (points[k].parallel ? parallel : serial).push_back(k);

  std::vector<Failure> failures;
  std::mutex failures_mutex;
  std::atomic<bool> stop{false};
  std::exception_ptr fatal;

  // Records a failure, or on a fatal error stops everything and keeps the first one.
  auto record = [&](std::size_t point, Eigen::Index increment, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(failures_mutex);
    if (is_fatal && is_fatal(error)) {
      if (!fatal) fatal = error;
      stop = true;
    } else {
      failures.push_back({point, increment, std::move(error)});
    }
  };

  // Workers take the next parallel point until none is left; the calling thread joins them
  // once its serial points are done.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j = next++; j < parallel.size() && !stop; j = next++) {
      const std::size_t k = parallel[j];
      Eigen::Index completed = 0;
      try {
        integrate_point(*points[k].model, points[k].increments, n, m, stresses + k * n * 6, states + k * n * m,
                        completed, &stop);
      } catch (...) {
        record(k, completed, std::current_exception());
      }
    }
  };

  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u) - 1, parallel.size());
  std::vector<std::thread> pool;
  pool.reserve(workers);
  try {
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  } catch (...) {
    // Could not start a thread: finish with those that did start and the calling thread.
  }
  for (std::size_t k : serial) {
    if (stop) break;
    Eigen::Index completed = 0;
    try {
      run_serial(k, completed);
    } catch (...) {
      record(k, completed, std::current_exception());
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  if (fatal) std::rethrow_exception(fatal);
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.point < b.point; });
  return failures;
}
