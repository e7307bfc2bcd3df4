#pragma once
// How the drivers reach one material point's model: its stress and state, one strain increment
// (set it, solve it), its elastic stiffness and what its last solve did. The defaults use the
// model's C++ interface; a binding derives from this class for a model whose own class, in
// another language, redefines setting the increment or solving.

#include <exception>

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

  // Sets the strain increment (Voigt, engineering shear strains) and solves it.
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

  // The tangent elastic stiffness at a stress (zero strain increment) into D; false when the
  // model has none or gives no finite one there (a model error is swallowed).
  bool elastic_stiffness(const Vector6d& sigma_prime_tilde, Matrix6d& D);
  // The tangent d sigma / d epsilon the model's last solve returned into D; false for a model
  // that returns none (all but the library models).
  bool returned_tangent(Matrix6d& D) const;
  // What the last solve did; false when the model does not say (it is not elastoplastic).
  bool diagnostics(SolveDiagnostics& out) const;
  bool has_diagnostics() const { return elastoplastic != nullptr; }

  Model& model;

 private:
  Elastic* elastic;              // null when the model has no elastic stiffness
  Elastoplastic* elastoplastic;  // null when the model does not report its solves
};
