/*
 * Carries one material point through a strain increment and reads back the result. solve_step
 * optionally puts the model at a given stress and state, then goes through the virtual step,
 * stress and state calls, so a derived class changes the whole sequence by overriding those.
 * Diagnostics, path and returned tangent describe the model's latest solve, so they have to be
 * read before the next one. The error classifiers decide whether a driver may retry, and the
 * static helpers check a batch of points.
 */
#include "ModelStepper.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Elastoplastic.hpp"
#include "Interrupted.hpp"
#include "Voigt.hpp"

// The casts are done once here; a null result selects the fallback in the methods below.
ModelStepper::ModelStepper(Model& model)
    : model(model), elastic(dynamic_cast<Elastic*>(&model)), elastoplastic(dynamic_cast<Elastoplastic*>(&model)) {}

void ModelStepper::step(const Vector6d& Delta_epsilon_tilde) {
  model.set_Delta_epsilon_tilde(Delta_epsilon_tilde);
  model.solve();
}

Vector6d ModelStepper::stress() { return model.get_sigma_prime_tilde(); }

void ModelStepper::set_stress(const Vector6d& sigma_prime_tilde) { model.set_sigma_prime_tilde(sigma_prime_tilde); }

VectorXd ModelStepper::state() { return model.get_state_variables(); }

void ModelStepper::state_into(VectorXd& out) {
  if (elastoplastic != nullptr) return elastoplastic->read_state_variables(out);
  out = model.get_state_variables();
}

void ModelStepper::set_state(const VectorXd& state) {
  if (elastoplastic != nullptr) return elastoplastic->write_state_variables(state);
  model.set_state_variables(state);
}

Vector6d ModelStepper::solve_step(const Start* start, const Vector6d& Delta_epsilon_tilde, VectorXd* state_out) {
  // Stress and state must both be in place before the solve, which starts from them.
  if (start != nullptr) {
    set_stress(start->sigma);
    set_state(start->state);
  }
  step(Delta_epsilon_tilde);
  if (state_out != nullptr) state_into(*state_out);
  return stress();
}

ModelStepper::Path ModelStepper::path() const {
  if (elastoplastic == nullptr) return {0, 0, 0};
  const SolveDiagnostics& d = elastoplastic->diagnostics;
  return {d.unload_reload ? 1 : 0, d.substeps_accepted, d.substeps_rejected};
}

bool ModelStepper::is_model_error(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    // Tested first, so an interrupt is excluded even if its type derives from one caught below.
    return false;
  } catch (const std::invalid_argument&) {
    // This and std::domain_error are logic errors, which the std::runtime_error handler would not
    // catch; other logic errors end up as false.
    return true;
  } catch (const std::domain_error&) {
    return true;
  } catch (const std::runtime_error&) {  // range, overflow and underflow errors among them
    return true;
  } catch (...) {
    return false;
  }
}

bool ModelStepper::is_interrupt(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool ModelStepper::elastic_stiffness(const Vector6d& sigma_prime_tilde, Matrix6d& D) {
  if (elastic == nullptr) return false;
  try {
    D = elastic->compute_D_e(voigt_to_tensor(sigma_prime_tilde), Matrix3d::Zero());
  } catch (...) {
    // Interrupts and programming errors keep propagating; only a model error becomes "no
    // stiffness".
    if (!is_model_error(std::current_exception())) throw;
    return false;
  }
  // D has already been overwritten when this is false, so callers must not use it then.
  return D.allFinite();
}

bool ModelStepper::returned_tangent(Matrix6d& D) const {
  return elastoplastic != nullptr && elastoplastic->returned_tangent(D);
}

bool ModelStepper::diagnostics(SolveDiagnostics& out) const {
  if (elastoplastic == nullptr) return false;
  out = elastoplastic->diagnostics;
  return true;
}

std::pair<std::size_t, std::size_t> ModelStepper::repeated_model(const std::vector<ModelStepper*>& steppers) {
  std::unordered_map<const Model*, std::size_t> seen;
  for (std::size_t k = 0; k < steppers.size(); ++k) {
    // emplace keeps the first index: for models A, B, A the third insertion fails and (0, 2) is
    // returned.
    const auto [it, inserted] = seen.emplace(&steppers[k]->model, k);
    if (!inserted) return {it->second, k};
  }
  return {0, 0};
}

Eigen::Index ModelStepper::common_state_size(const std::vector<ModelStepper*>& steppers) {
  if (steppers.empty()) return 0;
  const Eigen::Index m = steppers[0]->state().size();
  for (std::size_t k = 1; k < steppers.size(); ++k) {
    const Eigen::Index mk = steppers[k]->state().size();
    if (mk != m) {
      throw std::invalid_argument("Every model needs the same number of state variables: models[0] has " +
                                  std::to_string(m) + ", models[" + std::to_string(k) + "] has " + std::to_string(mk) +
                                  ".");
    }
  }
  return m;
}
