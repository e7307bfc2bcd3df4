#pragma once
// An elastoplastic model whose yield function, derivatives, stiffness and (optionally) elastic
// state change are compiled functions reached through C pointers (CompiledFunctions): the
// integration stays in this library, the model's formulas come from outside.

#include <memory>
#include <string>

#include "CompiledFunctions.hpp"
#include "Elastoplastic.hpp"
#include "FunctionTimer.hpp"

class CompiledModel : public Elastoplastic {
 public:
  // parameters and state must have as many entries as the definition names.
  CompiledModel(std::shared_ptr<const CompiledFunctions> definition, VectorXd parameters, VectorXd state,
                std::string log_severity = "none");

  VectorXd get_state_variables() override;
  void set_state_variables(VectorXd state) override;
  Matrix6d compute_D_e(Matrix3d sigma_prime, Matrix3d Delta_epsilon) override;
  double compute_f(Matrix3d sigma_prime, VectorXd state) override;
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override;
  VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state,
                                                    Vector6d Delta_epsilon_tilde) override;
  // The definition's declared state scale (empty: the default).
  VectorXd get_state_scale() override { return state_scale; }
  // The plastic potential g at a stress and state; std::logic_error when the definition has none.
  double compute_g(Matrix3d sigma_prime, VectorXd state);
  bool has_plastic_potential() const { return compiled->compute_g != nullptr; }

  const CompiledFunctions& definition() const { return *compiled; }
  const VectorXd& get_parameters() const { return parameters; }

  // Calls of compute_f, compute_derivatives and compute_D_e, and their time when timing is on.
  FunctionCounters counters;

  // The integration's entry points, on the caller's vectors (a Python subclass's trampoline
  // redefines them to honour its own methods).
  double evaluate_f(const Matrix3d& sigma_prime, const VectorXd& state) override { return f_of(sigma_prime, state); }
  void evaluate_derivatives(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out) override {
    derivatives_of(sigma_prime, state, out);
  }
  void evaluate_elastic_state_variable_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                                 const Vector6d& Delta_epsilon_tilde, VectorXd& out) override {
    elastic_state_increment_of(sigma_prime, state, Delta_epsilon_tilde, out);
  }
  void read_state_variables(VectorXd& out) override { state_into(out); }
  void write_state_variables(const VectorXd& values) override { assign_state(values); }

 protected:
  // The functions as this class defines them, on the caller's vectors without copies (outputs
  // keep their storage): what the by-value functions, the entry points above and a Python
  // subclass's trampoline call.
  double f_of(const Matrix3d& sigma_prime, const VectorXd& state);
  void derivatives_of(const Matrix3d& sigma_prime, const VectorXd& state, Derivatives& out);
  void elastic_state_increment_of(const Matrix3d& sigma_prime, const VectorXd& state,
                                  const Vector6d& Delta_epsilon_tilde, VectorXd& out);
  void state_into(VectorXd& out) const { out = state; }
  void assign_state(const VectorXd& values);

 private:
  // Throws std::invalid_argument naming the function, what went wrong and its arguments.
  [[noreturn]] void fail(int function, const std::string& what, const Matrix3d& sigma_prime,
                         const VectorXd* state) const;
  void check_status(int function, std::int32_t status, const Matrix3d& sigma_prime, const VectorXd* state) const;
  // A scalar of the stress and state (f or g) from its compiled function, checked for the
  // status and a finite value.
  double scalar_of(int function, CompiledYieldFunction call, const Matrix3d& sigma_prime, const VectorXd& state) const;

  double zero = 0.0;  // the start value of outputs; see compute_derivatives
  std::shared_ptr<const CompiledFunctions> compiled;
  VectorXd parameters;
  VectorXd state;
  VectorXd state_scale;
};
