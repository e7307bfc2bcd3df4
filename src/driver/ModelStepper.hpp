#pragma once
// How the drivers reach one material point's model: the one material-point step that every
// driver takes (stress, state and strain increment in; stress, state and what the solve did
// out), its elastic stiffness and the tangent of its last solve. The defaults use the model's
// C++ interface; a binding derives from this class for a model whose own class, in another
// language, redefines setting the increment or solving (and that then needs its interpreter).

#include <array>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "Model.hpp"
#include "SolveDiagnostics.hpp"
#include "Types.hpp"

class Elastic;
class Elastoplastic;

class ModelStepper {
 public:
  explicit ModelStepper(Model& model);
  virtual ~ModelStepper() = default;
  ModelStepper(const ModelStepper&) = delete;
  ModelStepper& operator=(const ModelStepper&) = delete;

  // The stress and state a step starts from.
  struct Start {
    const Vector6d& sigma;
    const VectorXd& state;
  };
  // One material-point step: the model put at `start` (null: it goes on from where its last
  // step left it), the strain increment (Voigt, engineering shear strains) set and solved. Returns
  // the stress after it; the state after it goes into `state_out` when that is not null (keeping
  // its storage when it has the size), what the solve did is read by diagnostics() and path().
  Vector6d solve_step(const Start* start, const Vector6d& Delta_epsilon_tilde, VectorXd* state_out = nullptr);

  // Sets the strain increment and solves it: the solve of solve_step.
  virtual void step(const Vector6d& Delta_epsilon_tilde);
  virtual Vector6d stress();
  virtual void set_stress(const Vector6d& sigma_prime_tilde);
  virtual VectorXd state();
  // The state, as state() returns it, into `out` (which keeps its storage when it has the size);
  // a stepper that redefines state() redefines this too.
  virtual void state_into(VectorXd& out);
  virtual void set_state(const VectorXd& state);

  // True when `error` means that the model cannot follow this increment (a domain error, a
  // failed integration, a non-finite result), so that a driver may try a smaller one; false
  // for everything else (an interrupt, a programming error), which ends the run. By default:
  // std::invalid_argument, std::domain_error, std::range_error and std::runtime_error with its
  // arithmetic subclasses, not Interrupted.
  virtual bool is_model_error(const std::exception_ptr& error) const;
  // True when `error` is a request to stop everything (Interrupted; a binding adds its
  // language's own), not a failure of this point.
  virtual bool is_interrupt(const std::exception_ptr& error) const;

  // The tangent elastic stiffness at a stress (zero strain increment) into D; false when the
  // model has none or gives no finite one there (a model error is swallowed).
  bool elastic_stiffness(const Vector6d& sigma_prime_tilde, Matrix6d& D);
  // The tangent d sigma / d epsilon the model's last solve returned into D; false for a model
  // that returns none (all but the library models).
  bool returned_tangent(Matrix6d& D) const;
  // What the last solve did; false when the model does not say (it is not elastoplastic).
  bool diagnostics(SolveDiagnostics& out) const;
  bool has_diagnostics() const { return elastoplastic != nullptr; }
  // How the last solve went: what decides the shape of the integrated increment (the
  // unload-reload branch, the accepted and rejected substeps); zeros when the model does not say.
  using Path = std::array<std::int32_t, 3>;
  Path path() const;

  // True when the point may be stepped on any thread (its model's functions are native code);
  // false when it needs the calling thread (a model whose functions are another language's).
  virtual bool runs_natively() const { return true; }
  // The model as an elastoplastic one, or null.
  Elastoplastic* elastoplastic_model() const { return elastoplastic; }

  // For a batch of points: the first pair (i, k), i < k, of steppers of one model, or (0, 0).
  static std::pair<std::size_t, std::size_t> repeated_model(const std::vector<ModelStepper*>& steppers);
  // The number of state variables of every point's model; std::invalid_argument naming the
  // first point whose number differs from that of point 0.
  static Eigen::Index common_state_size(const std::vector<ModelStepper*>& steppers);

  Model& model;

 private:
  Elastic* elastic;              // null when the model has no elastic stiffness
  Elastoplastic* elastoplastic;  // null when the model does not report its solves
};
