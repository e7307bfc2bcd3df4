#pragma once
// The material points of a finite-element mesh in one call: trial solves of every point from
// arrays of converged stresses and states, the plastic flag of each increment and the tangent
// stiffness (algorithmic by forward differences, continuum or elastic), spread over threads,
// each point on the same thread in every call.
// The models only compute: each solve starts from the arrays, so nothing of a trial that the
// global iteration rejects stays behind.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Elastoplastic.hpp"
#include "ModelStepper.hpp"
#include "PointFailure.hpp"
#include "ThreadPool.hpp"

class MaterialPointBatch {
 public:
  // returned: the tangent the model's own solve returns (Elastoplastic::returned_tangent).
  enum class Tangent { consistent, continuum, elastic, returned };

  // A point whose model raised: its index and the model's exception. The points after it may
  // or may not have been solved; the output arrays are then not to be used.
  using PointFailure = PointFailed;

  // Called on the calling thread now and then (every ~20 ms) while the points are solved; an
  // exception it throws (an interrupt) stops every thread and is rethrown.
  using InterruptCheck = std::function<void()>;

  // steppers: one per point, of distinct elastoplastic models, each with n_state state
  // variables (std::invalid_argument otherwise, naming the point), kept by the caller. The points
  // are solved on worker threads when every stepper runs natively, otherwise one after another
  // on the calling thread. threads: the most threads used, the calling one included.
  MaterialPointBatch(std::vector<ModelStepper*> steppers, unsigned threads);
  // The same for models driven through their C++ interface; parallel: their functions may run on
  // worker threads.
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
  using Path = ModelStepper::Path;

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
  Path solve_point(std::size_t k, const double* sigma, const double* state, const Vector6d& d_eps, Vector6d& sigma_out,
                   double* state_out);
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
  void set_up(unsigned threads);

  std::vector<std::unique_ptr<ModelStepper>> owned;  // the steppers of models given as such
  std::vector<ModelStepper*> steppers;
  std::vector<Elastoplastic*> models;
  // The exact tangent of each point's last solve (36 per point, column-major) where its model
  // computed one (the implicit solver), and whether it did: the consistent tangent then needs
  // no perturbed solves.
  std::vector<double> exact;
  std::vector<std::uint8_t> has_exact;
  Eigen::Index n_state = 0;
  bool parallel = true;
  unsigned threads = 1;
  std::atomic<std::uint64_t> solve_count{0}, backward_count{0}, rough_count{0};

  // Block c of `chunk` consecutive points belongs to share c % shares; share 0 is the calling
  // thread's.
  std::size_t chunk = 32;
  std::vector<std::pair<std::size_t, std::exception_ptr>> failures;
  std::unique_ptr<ThreadPool> pool;
};
