#include "MaterialPointBatch.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "Voigt.hpp"

namespace {

// Writes the first value of every memory page of out[0, count): output arrays are often freshly
// mapped memory, and the page faults of first writes from several threads at once contend in the
// kernel (two threads on a fresh array were slower than one); faulted here on the calling thread,
// one after the other, they cost what they cost one thread. The values are overwritten after.
template <typename T>
void touch_pages(T* out, std::size_t count) {
  constexpr std::size_t stride = 4096 / sizeof(T);
  for (std::size_t i = 0; i < count; i += stride) out[i] = T();
}

// Solves of this thread not yet added to the batch's count: one shared atomic increment per
// solve would bounce its cache line between the threads.
thread_local std::uint64_t pending_solves = 0;
// The same for the columns taken backwards and the rough ones.
thread_local std::uint64_t pending_backward = 0;
thread_local std::uint64_t pending_rough = 0;

// The state of a solve on this thread, and the state of a tangent's perturbed solves, in
// storage kept from call to call.
thread_local VectorXd thread_state;
thread_local VectorXd thread_scratch;

}  // namespace

MaterialPointBatch::MaterialPointBatch(std::vector<ModelStepper*> steppers_, unsigned threads_)
    : steppers(std::move(steppers_)) {
  if (steppers.empty()) throw std::invalid_argument("models is empty: give at least one model.");
  const auto [first, again] = ModelStepper::repeated_model(steppers);
  for (std::size_t k = 0; k < steppers.size(); ++k) {
    Elastoplastic* model = steppers[k]->elastoplastic_model();
    if (model == nullptr) {
      throw std::invalid_argument("models[" + std::to_string(k) + "] is a " + steppers[k]->model.get_model_name() +
                                  ", not an elastoplastic model.");
    }
    if (again == k && again > 0) {
      throw std::invalid_argument("models[" + std::to_string(k) +
                                  "] appears twice; every point needs a model of its own.");
    }
    models.push_back(model);
    parallel = parallel && steppers[k]->runs_natively();
  }
  n_state = ModelStepper::common_state_size(steppers);
  set_up(threads_);
}

MaterialPointBatch::MaterialPointBatch(std::vector<Elastoplastic*> models_, Eigen::Index n_state_, bool parallel_,
                                       unsigned threads_)
    : models(std::move(models_)), n_state(n_state_), parallel(parallel_) {
  for (Elastoplastic* model : models) {
    owned.push_back(std::make_unique<ModelStepper>(*model));
    steppers.push_back(owned.back().get());
  }
  set_up(threads_);
}

void MaterialPointBatch::set_up(unsigned threads_) {
  threads = parallel ? std::max(threads_, 1u) : 1;
  exact.assign(36 * models.size(), 0.0);
  has_exact.assign(models.size(), 0);
  // Blocks of consecutive points, dealt round-robin to the threads: block c always goes to
  // thread c % shares, so each point (its model, its rows of the arrays) stays on one thread in
  // every call, and a cluster of yielding points is spread over all of them. Enough points per
  // block that the rows of two threads rarely share a cache line, few enough that every thread
  // gets a dozen blocks or more, so that the yielding points (the costly ones) are shared evenly.
  chunk = std::clamp<std::size_t>(models.size() / (16 * threads), 8, 64);
  pool = std::make_unique<ThreadPool>(threads - 1);
}

MaterialPointBatch::~MaterialPointBatch() = default;

void MaterialPointBatch::for_each_point(const std::function<void(std::size_t)>& task,
                                        const InterruptCheck& check_interrupt) {
  failures.clear();
  ThreadPool::Job job;
  job.count = models.size();
  job.task = &task;
  job.fixed = true;
  job.chunk = chunk;
  job.threads = threads;
  job.caller_takes_tasks = true;
  job.failed = [&](std::size_t k, std::exception_ptr error) {
    failures.emplace_back(k, std::move(error));
    return true;
  };
  job.check_interrupt = check_interrupt;
  job.on_thread_done = [&] {
    solve_count.fetch_add(std::exchange(pending_solves, 0), std::memory_order_relaxed);
    backward_count.fetch_add(std::exchange(pending_backward, 0), std::memory_order_relaxed);
    rough_count.fetch_add(std::exchange(pending_rough, 0), std::memory_order_relaxed);
  };
  pool->run(job);
  if (!failures.empty()) {
    const auto first = std::min_element(failures.begin(), failures.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    throw PointFailure({first->first, 0, first->second});
  }
}

MaterialPointBatch::Path MaterialPointBatch::solve_point(std::size_t k, const double* sigma, const double* state,
                                                         const Vector6d& d_eps, Vector6d& sigma_out,
                                                         double* state_out) {
  // The state goes in and out through this thread's own vector, kept from solve to solve.
  VectorXd& result = thread_state;
  result = Eigen::Map<const VectorXd>(state, n_state);
  const Vector6d start_sigma = Eigen::Map<const Vector6d>(sigma);
  const ModelStepper::Start start{start_sigma, result};
  sigma_out = steppers[k]->solve_step(&start, d_eps, &result);
  ++pending_solves;
  if (result.size() != n_state) {
    throw std::invalid_argument("The model returned " + std::to_string(result.size()) +
                                " state variables; the batch was made for " + std::to_string(n_state) + ".");
  }
  if (!sigma_out.allFinite() || !result.allFinite()) {
    throw std::invalid_argument("The model returned a non-finite stress or state.");
  }
  std::copy(result.data(), result.data() + n_state, state_out);
  return steppers[k]->path();
}

void MaterialPointBatch::solve_one(std::size_t k, const double* sigma_old, const double* state_old, const double* d_eps,
                                   double* sigma_new, double* state_new, std::uint8_t* plastic, double* D_e,
                                   std::int32_t* path) {
  // Nobody reads a batch model's principal stresses and Lode angles: they stay stale after the solve.
  const Model::DeferredMeasures deferred(*models[k], Model::AtEnd::Stale);
  const double* sigma = sigma_old + 6 * k;
  const double* state = state_old + n_state * k;
  const Vector6d increment = Eigen::Map<const Vector6d>(d_eps + 6 * k);
  Vector6d result;
  has_exact[k] = 0;
  const Path taken = solve_point(k, sigma, state, increment, result, state_new + n_state * k);
  std::copy(taken.begin(), taken.end(), path + 3 * k);
  if (models[k]->tangent_available) {
    Eigen::Map<Matrix6d>(exact.data() + 36 * k) = models[k]->consistent_tangent;
    has_exact[k] = 1;
  }
  Eigen::Map<Vector6d>(sigma_new + 6 * k) = result;
  // Elastic when the result is the elastic trial D_e Delta_epsilon from the old stress and
  // the state did not move.
  const Vector6d old = Eigen::Map<const Vector6d>(sigma);
  const Matrix6d stiffness = models[k]->functions.compute_D_e(voigt_to_tensor(old), voigt_to_tensor(increment));
  Eigen::Map<Eigen::Matrix<double, 6, 6, Eigen::RowMajor>>(D_e + 36 * k) = stiffness;
  const Vector6d trial = old + stiffness * increment;
  const double scale = old.cwiseAbs().maxCoeff() + trial.cwiseAbs().maxCoeff() + 1e-300;
  bool moved = (trial - result).cwiseAbs().maxCoeff() > 1e-10 * scale;
  for (Eigen::Index i = 0; i < n_state && !moved; ++i) moved = state_new[n_state * k + i] != state[i];
  plastic[k] = moved ? 1 : 0;
}

void MaterialPointBatch::solve(const double* sigma_old, const double* state_old, const double* d_eps, double* sigma_new,
                               double* state_new, std::uint8_t* plastic, double* D_e, std::int32_t* path,
                               const InterruptCheck& check_interrupt) {
  const std::function<void(std::size_t)> job = [&](std::size_t k) {
    solve_one(k, sigma_old, state_old, d_eps, sigma_new, state_new, plastic, D_e, path);
  };
  touch_pages(sigma_new, 6 * size());
  touch_pages(state_new, static_cast<std::size_t>(n_state) * size());
  touch_pages(plastic, size());
  touch_pages(D_e, 36 * size());
  touch_pages(path, 3 * size());
  for_each_point(job, check_interrupt);
}

void MaterialPointBatch::solve_now(std::size_t k, const double* sigma_old, const double* state_old, const double* d_eps,
                                   double* sigma_new, double* state_new, std::uint8_t* plastic, double* D_e,
                                   std::int32_t* path) {
  solve_one(k, sigma_old, state_old, d_eps, sigma_new, state_new, plastic, D_e, path);
  solve_count.fetch_add(std::exchange(pending_solves, 0), std::memory_order_relaxed);
}

void MaterialPointBatch::consistent(std::size_t k, double perturbation, const std::vector<int>& active,
                                    const double* sigma, const double* state, const Vector6d& d_eps,
                                    const Vector6d& sigma_base, const Path* base_path, double* scratch, Matrix6d& D) {
  D.setZero();
  const double h = perturbation * (d_eps.cwiseAbs().maxCoeff() + 1e-7);
  Vector6d perturbed_sigma;
  for (int j : active) {
    Vector6d perturbed = d_eps;
    perturbed(j) += h;
    const Path taken = solve_point(k, sigma, state, perturbed, perturbed_sigma, scratch);
    D.col(j) = (perturbed_sigma - sigma_base) / h;
    if (base_path == nullptr || taken == *base_path) continue;
    // The forward perturbation changed the path: the difference holds the jump of the error
    // control. Backwards, if that keeps the path; otherwise the forward column stays.
    perturbed(j) = d_eps(j) - h;
    const Path backward = solve_point(k, sigma, state, perturbed, perturbed_sigma, scratch);
    if (backward == *base_path) {
      D.col(j) = (sigma_base - perturbed_sigma) / h;
      ++pending_backward;
    } else {
      ++pending_rough;
    }
  }
}

Matrix6d MaterialPointBatch::continuum(std::size_t k, const double* sigma, const double* state) {
  Elastoplastic& model = *models[k];
  const Matrix3d tensor = voigt_to_tensor(Eigen::Map<const Vector6d>(sigma));
  const Matrix6d D_e = model.functions.compute_D_e(tensor, Matrix3d::Zero());
  const Derivatives derivatives =
      model.functions.compute_derivatives(tensor, Eigen::Map<const VectorXd>(state, n_state));
  const Vector6d a = tensor_to_voigt(derivatives.df_dsigma_prime);
  const Vector6d b = tensor_to_voigt(derivatives.dg_dsigma_prime);
  const double H = derivatives.H_s.sum();
  const Vector6d Db = D_e * b;
  const Eigen::Matrix<double, 1, 6> aD = a.transpose() * D_e;
  const double denominator = aD.dot(b) + H;
  // A softening or singular point keeps the elastic stiffness.
  if (!std::isfinite(denominator) || denominator <= 0.0) return D_e;
  return D_e - (Db * aD) / denominator;
}

void MaterialPointBatch::tangent(Tangent kind, double perturbation, const std::vector<int>& active,
                                 const double* sigma_old, const double* state_old, const double* d_eps,
                                 const double* sigma_new, const double* state_new, const std::uint8_t* plastic,
                                 const double* D_e, const std::int32_t* path, const std::uint8_t* was_yielding,
                                 const double* last, double* tangents, const InterruptCheck& check_interrupt) {
  std::vector<int> passive;
  for (int j = 0; j < 6; ++j) {
    if (std::find(active.begin(), active.end(), j) == active.end()) passive.push_back(j);
  }
  using RowMajor6d = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
  const std::function<void(std::size_t)> job = [&](std::size_t k) {
    // The perturbed solves leave the model's principal stresses and Lode angles stale, as solve does.
    const Model::DeferredMeasures deferred(*models[k], Model::AtEnd::Stale);
    Eigen::Map<RowMajor6d> D(tangents + 36 * k);
    const Eigen::Map<const RowMajor6d> elastic(D_e + 36 * k);
    const double* sigma = sigma_old + 6 * k;
    const double* state = state_old + n_state * k;
    const Vector6d increment = Eigen::Map<const Vector6d>(d_eps + 6 * k);
    VectorXd& scratch = thread_scratch;  // the states of the perturbed solves, not read
    scratch.resize(n_state);
    if (kind == Tangent::returned) {
      // Solved again (the point's model may have solved other increments since), at rest
      // repeating the last converged increment of a point that was yielding, as below.
      const bool repeat = increment.isZero(0.0) && was_yielding[k];
      Vector6d result;
      solve_point(k, sigma, state, repeat ? Vector6d(Eigen::Map<const Vector6d>(last + 6 * k)) : increment, result,
                  scratch.data());
      Matrix6d returned;
      if (!models[k]->returned_tangent(returned)) {
        throw std::invalid_argument(
            "The tangent 'returned' needs models that return their tangent (library models); "
            "the model " +
            models[k]->get_model_name() + " does not.");
      }
      D = returned;
      return;
    }
    if (increment.isZero(0.0) && was_yielding[k] && kind != Tangent::elastic) {
      // The first iteration of a step: no increment yet, and the derivative of the integrated
      // increment is one-sided at zero. A point that yielded in its last converged increment
      // is expected to go on yielding: the tangent of repeating that increment.
      if (kind == Tangent::continuum) {
        D = continuum(k, sigma, state);
        return;
      }
      const Vector6d repeat = Eigen::Map<const Vector6d>(last + 6 * k);
      Vector6d base;
      const Path base_path = solve_point(k, sigma, state, repeat, base, scratch.data());
      if (models[k]->tangent_available) {
        D = models[k]->consistent_tangent;
        return;
      }
      Matrix6d result;
      consistent(k, perturbation, active, sigma, state, repeat, base, path ? &base_path : nullptr, scratch.data(),
                 result);
      if (!passive.empty()) {
        const Matrix6d stiffness = models[k]->functions.compute_D_e(voigt_to_tensor(Eigen::Map<const Vector6d>(sigma)),
                                                                    voigt_to_tensor(repeat));
        for (int j : passive) result.col(j) = stiffness.col(j);
      }
      D = result;
    } else if (kind == Tangent::consistent && has_exact[k]) {
      // The derivative of the very update solved, elastic or plastic.
      D = Eigen::Map<const Matrix6d>(exact.data() + 36 * k);
    } else if (kind == Tangent::elastic || !plastic[k]) {
      D = elastic;
    } else if (kind == Tangent::continuum) {
      D = continuum(k, sigma_new + 6 * k, state_new + n_state * k);
    } else {
      Path base_path{};
      if (path) std::copy(path + 3 * k, path + 3 * k + 3, base_path.begin());
      Matrix6d result;
      consistent(k, perturbation, active, sigma, state, increment, Eigen::Map<const Vector6d>(sigma_new + 6 * k),
                 path ? &base_path : nullptr, scratch.data(), result);
      // The components outside the plane never change in plane strain; their columns are not
      // used by the assembly. They come from D_e so the tensor stays a proper stiffness.
      for (int j : passive) result.col(j) = elastic.col(j);
      D = result;
    }
  };
  touch_pages(tangents, 36 * size());
  for_each_point(job, check_interrupt);
}
