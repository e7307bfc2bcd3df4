#pragma once
// The material points of a finite-element mesh in one call: trial solves of every point from
// arrays of converged stresses and states, the plastic flag of each increment and the tangent
// stiffness (algorithmic by forward differences, continuum or elastic), spread over threads,
// each point on the same thread in every call.
// The models only compute: each solve starts from the arrays, so nothing of a trial that the
// global iteration rejects stays behind.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Elastoplastic.hpp"

class MaterialPointBatch {
 public:
  // returned: the tangent the model's own solve returns (Elastoplastic::returned_tangent).
  enum class Tangent { consistent, continuum, elastic, returned };

  // A point whose model raised: its index and the model's exception. The points after it may
  // or may not have been solved; the output arrays are then not to be used.
  class PointFailure : public std::runtime_error {
   public:
    PointFailure(std::size_t point, std::exception_ptr error)
        : std::runtime_error("A material point failed."), point(point), error(std::move(error)) {}
    std::size_t point;
    std::exception_ptr error;
  };

  // Called on the calling thread now and then (every ~20 ms) while the points are solved; an
  // exception it throws (an interrupt) stops every thread and is rethrown.
  using InterruptCheck = std::function<void()>;

  // models: one per point, distinct, each with n_state state variables. parallel: the models'
  // functions may run on worker threads (native models); otherwise every point is solved on
  // the calling thread. threads: the most threads used, the calling one included.
  MaterialPointBatch(std::vector<Elastoplastic*> models, Eigen::Index n_state, bool parallel, unsigned threads);
  ~MaterialPointBatch();
  MaterialPointBatch(const MaterialPointBatch&) = delete;
  MaterialPointBatch& operator=(const MaterialPointBatch&) = delete;

  std::size_t size() const { return models.size(); }
  Eigen::Index state_size() const { return n_state; }
  unsigned thread_count() const { return threads; }
  bool runs_in_parallel() const { return parallel; }

  // Arrays are row-major, one row per point: stresses and strain increments n x 6 (Voigt,
  // engineering shear strains, the models' sign convention), states n x n_state, tangents
  // n x 36 (row-major 6 x 6).

  // How a solve went: what decides the shape of the integrated increment (the unload-reload
  // branch, the accepted and rejected substeps). Two solves with the same path have the same.
  using Path = std::array<std::int32_t, 3>;

  // Solves every point from (sigma_old, state_old) with d_eps. plastic[k] is 1 when the result
  // differs from the elastic trial sigma_old + D_e d_eps (relative 1e-10) or the state changed.
  // D_e (n x 36) receives the elastic stiffness of each increment, path (n x 3) the path of
  // each solve. Throws PointFailure.
  void solve(const double* sigma_old, const double* state_old, const double* d_eps, double* sigma_new,
             double* state_new, std::uint8_t* plastic, double* D_e, std::int32_t* path,
             const InterruptCheck& check_interrupt = {});

  // solve for point k alone, on the calling thread, from the same arrays (point k's rows): for a
  // caller that solves one point at a time (an exported library's entry point) without the
  // hand-over to worker threads and the interrupt checks. Throws the model's exception itself.
  void solve_now(std::size_t k, const double* sigma_old, const double* state_old, const double* d_eps,
                 double* sigma_new, double* state_new, std::uint8_t* plastic, double* D_e, std::int32_t* path);

  // The tangent of each point after solve with the same inputs. A point at rest (no increment)
  // that was yielding in its last converged increment (was_yielding) gets the tangent of
  // repeating that increment (last, n x 6; consistent) or the continuum tangent at the old
  // stress; other elastic or at-rest points get D_e. active: the strain components perturbed
  // for the consistent tangent (0..5); the other columns come from D_e.
  //
  // The consistent tangent differentiates the integrated increment, which is smooth only
  // while the solve takes the same path (the error control jumps when a substep is added or
  // rejected): a perturbation whose solve takes another path than the solve it is compared
  // with is taken the other way (-h); when both ways change the path the forward column stays.
  // path may be null (no such check). A point whose model computes the exact tangent with its
  // solve (Settings.solver "Implicit") gets that tangent, from the solve above or, at rest, from
  // the repeated increment, with no perturbed solves. Throws PointFailure.
  void tangent(Tangent kind, double perturbation, const std::vector<int>& active, const double* sigma_old,
               const double* state_old, const double* d_eps, const double* sigma_new, const double* state_new,
               const std::uint8_t* plastic, const double* D_e, const std::int32_t* path,
               const std::uint8_t* was_yielding, const double* last, double* tangents,
               const InterruptCheck& check_interrupt = {});

  // Solves done so far (trials and tangent perturbations).
  std::uint64_t solves() const { return solve_count.load(); }
  // Consistent-tangent columns taken backwards (-h), and columns whose perturbation changed the
  // path both ways (kept forwards), so far.
  std::uint64_t backward_columns() const { return backward_count.load(); }
  std::uint64_t rough_columns() const { return rough_count.load(); }

 private:
  // One solve of point k's model from (sigma, state) with d_eps; the result in sigma_out and
  // state_out (n_state entries); returns the path of the solve.
  Path solve_point(std::size_t k, const double* sigma, const double* state, const Vector6d& d_eps,
                   Vector6d& sigma_out, double* state_out);
  // The work of solve for point k (its rows of the arrays).
  void solve_one(std::size_t k, const double* sigma_old, const double* state_old, const double* d_eps,
                 double* sigma_new, double* state_new, std::uint8_t* plastic, double* D_e, std::int32_t* path);
  // The forward-difference tangent around the solve (sigma_base, path base_path) of d_eps into D
  // (base_path null: the paths are not compared).
  void consistent(std::size_t k, double perturbation, const std::vector<int>& active, const double* sigma,
                  const double* state, const Vector6d& d_eps, const Vector6d& sigma_base, const Path* base_path,
                  double* scratch, Matrix6d& D);
  Matrix6d continuum(std::size_t k, const double* sigma, const double* state);

  // Runs task(k) for every point, on the worker threads and the calling thread, each thread
  // on its own share of the points (the same in every call); the first failure (lowest point
  // index among those that failed) is thrown as PointFailure.
  void for_each_point(const std::function<void(std::size_t)>& task, const InterruptCheck& check_interrupt);
  // Runs job(k) for the points of share `share` until done or stopped, between_points (if any)
  // after each point.
  void run_share(unsigned share, const std::function<void(std::size_t)>& job,
                 const std::function<void()>& between_points);
  // A worker runs its share of the job of each generation after `seen` until the batch closes.
  void worker_loop(unsigned share, std::uint64_t seen);

  std::vector<Elastoplastic*> models;
  // The exact tangent of each point's last solve (36 per point, column-major) where its model
  // computed one (the implicit solver), and whether it did: the consistent tangent then needs
  // no perturbed solves.
  std::vector<double> exact;
  std::vector<std::uint8_t> has_exact;
  Eigen::Index n_state;
  bool parallel;
  unsigned threads;
  std::atomic<std::uint64_t> solve_count{0}, backward_count{0}, rough_count{0};

  // The current job of the workers: the task and whether to stop. Block c of `chunk`
  // consecutive points belongs to share c % shares; share 0 is the calling thread's.
  const std::function<void(std::size_t)>* task = nullptr;
  // Read by every thread before every point: a cache line of its own, which no count shares.
  alignas(64) std::atomic<bool> stop{false};
  std::size_t chunk = 32;
  unsigned shares = 1;
  std::vector<std::pair<std::size_t, std::exception_ptr>> failures;

  // Worker threads, parked between jobs.
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake, done;
  // Atomic so that a worker may watch them spinning, before it sleeps; changed under `mutex`.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<unsigned> busy{0};
  std::atomic<bool> closing{false};
};
