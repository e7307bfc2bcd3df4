#include "Elastoplastic.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "DriftCorrectionError.hpp"
#include "InterruptHook.hpp"
#include "Log.hpp"
#include "ModelOutputError.hpp"
#include "SettingChecks.hpp"
#include "ValueText.hpp"
#include "Voigt.hpp"

// The diagnostics record can be compiled out (CMake option ABSTRACT_SOLVE_DIAGNOSTICS=OFF) only
// to measure what filling it costs (benchmarks/diagnostics_cost.py).
#ifndef ABSTRACT_SOLVE_DIAGNOSTICS
#define ABSTRACT_SOLVE_DIAGNOSTICS 1
#endif

namespace {

constexpr bool fill_diagnostics = ABSTRACT_SOLVE_DIAGNOSTICS != 0;

[[noreturn]] void reject_output(const std::string& what, const Matrix3d& sigma_prime, const VectorXd& state) {
  throw std::invalid_argument(what + " for sigma_prime_tilde = " + value_text(tensor_to_voigt(sigma_prime)) +
                              " and state = " + value_text(state) + ".");
}

// Model outputs of the wrong length must never reach the vector arithmetic; no smaller
// substep mends them, so they are no domain error.
void check_length(const char* quantity, Eigen::Index length, Eigen::Index state_length) {
  if (length != state_length) {
    throw ModelOutputError(std::string(quantity) + " has " + std::to_string(length) + " entries but the state has " +
                           std::to_string(state_length) + ".");
  }
}

}  // namespace

Elastoplastic::Elastoplastic(std::string log_severity)
    : Elastic("none"), intersection(&settings, &functions), integrator(&settings, &functions) {
  initialise_log(log_severity);
  bind_functions();
}

void Elastoplastic::bind_functions() {
  // Entries 1, 3 and 4 dispatch virtually so that a subclass's overrides are what the
  // algorithms call, and check what the model returns, so that a non-finite value never
  // reaches the algorithms; 2, 5 and 6 are this class's own.
  functions.compute_f = [this](const Matrix3d& sigma_prime, const VectorXd& state) {
    return checked_compute_f(sigma_prime, state);
  };
  functions.compute_elastic_increment = [this](const Matrix3d& sigma_prime, const VectorXd& state,
                                               const Vector6d& Delta_epsilon_tilde, Matrix3d& Delta_sigma_prime,
                                               VectorXd& Delta_state) {
    compute_elastic_increment(sigma_prime, state, Delta_epsilon_tilde, Delta_sigma_prime, Delta_state);
  };
  functions.compute_D_e = [this](const Matrix3d& sigma_prime, const Matrix3d& Delta_epsilon) {
    return checked_compute_D_e(sigma_prime, Delta_epsilon);
  };
  functions.compute_derivatives = [this](const Matrix3d& sigma_prime, const VectorXd& state) {
    return checked_compute_derivatives(sigma_prime, state);
  };
  functions.compute_derivatives_into = [this](const Matrix3d& sigma_prime, const VectorXd& state,
                                              Derivatives& derivatives) {
    checked_compute_derivatives(sigma_prime, state, derivatives);
  };
  functions.compute_plastic_increment = [this](const Matrix3d& sigma_prime, const VectorXd& state,
                                               const Vector6d& Delta_epsilon_tilde, Vector6d& Delta_sigma_prime_tilde,
                                               VectorXd& Delta_state) {
    compute_plastic_increment(sigma_prime, state, Delta_epsilon_tilde, Delta_sigma_prime_tilde, Delta_state);
  };
  functions.check_yield_surface_drift = [this](const Matrix3d& sigma_prime_u, const VectorXd& state_u,
                                               Matrix3d& sigma_prime_c, VectorXd& state_c, int& ITS_YSC) {
    check_yield_surface_drift(sigma_prime_u, state_u, sigma_prime_c, state_c, ITS_YSC);
  };
  functions.compute_second_derivatives = [this](const Matrix3d& sigma_prime, const VectorXd& state,
                                                SecondDerivatives& second) {
    if (!compute_second_derivatives(sigma_prime, state, second)) return false;
    // As for D_e: a finite sum has only finite terms; one that is not is looked at entry by entry.
    const auto all = [](const auto& values) { return std::isfinite(values.sum()) || all_finite(values); };
    const auto finite = all(second.ddg_dsigma_prime) && all(second.ddg_dstate) && all(second.dB_dsigma_prime) &&
                        all(second.dB_dstate) && all(second.df_dstate);
    if (!finite) {
      reject_output("compute_second_derivatives returned a non-finite value", sigma_prime, state);
    }
    return true;
  };
  functions.has_constant_stiffness = [this]() { return has_constant_stiffness(); };
}

bool Elastoplastic::compute_second_derivatives(const Matrix3d&, const VectorXd&, SecondDerivatives&) { return false; }

double Elastoplastic::checked_compute_f(const Matrix3d& sigma_prime_in, const VectorXd& state) {
  // The state is the caller's and the model gets it read-only (or its own copy): it still holds
  // what the model was given should the message need it.
  const double f = evaluate_f(sigma_prime_in, state);
  if (!std::isfinite(f)) reject_output("compute_f returned " + value_text(f), sigma_prime_in, state);
  return f;
}

void Elastoplastic::checked_compute_derivatives(const Matrix3d& sigma_prime_in, const VectorXd& state,
                                                Derivatives& derivatives) {
  evaluate_derivatives(sigma_prime_in, state, derivatives);
  const auto check = [&](const char* name, bool finite) {
    if (!finite) {
      reject_output(std::string("compute_derivatives returned a non-finite ") + name, sigma_prime_in, state);
    }
  };
  check("df_dsigma_prime", all_finite(derivatives.df_dsigma_prime));
  check("dg_dsigma_prime", all_finite(derivatives.dg_dsigma_prime));
  check("H_s", all_finite(derivatives.H_s));
  check("B_s", all_finite(derivatives.B_s));
}

VectorXd Elastoplastic::checked_state_scale(Eigen::Index state_length) {
  VectorXd scale = get_state_scale();
  if (scale.size() == 0) return scale;
  if (scale.size() != state_length || !(scale.array() > 0.0).all() || !scale.allFinite()) {
    throw std::invalid_argument("get_state_scale returned " + value_text(scale) +
                                "; it must return one positive finite value per state variable (" +
                                std::to_string(state_length) + ") or an empty vector for the default.");
  }
  return scale;
}

VectorXd Elastoplastic::compute_elastic_state_variable_increment(Matrix3d, VectorXd state, Vector6d) {
  LOG(verbose, "Elastoplastic::compute_elastic_state_variable_increment")
      << "In compute_elastic_state_variable_increment().";
  return std::move(state.setZero());  // zeros of the state's length, in the state's own storage
}

void Elastoplastic::zero_elastic_state_variable_increment(Eigen::Index size, VectorXd& out) {
  LOG(verbose, "Elastoplastic::compute_elastic_state_variable_increment")
      << "In compute_elastic_state_variable_increment().";
  out.setZero(size);
}

VectorXd Elastoplastic::compute_total_strain_state(VectorXd, VectorXd state, Vector6d, double) { return state; }

void Elastoplastic::compute_elastic_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                              const Vector6d& Delta_epsilon_tilde, Matrix3d& Delta_sigma_prime,
                                              VectorXd& Delta_state) {
  const Eigen::Index m = state.size();
  const Matrix3d sigma = sigma_prime;  // Delta_sigma_prime may be sigma_prime itself
  evaluate_elastic_state_variable_increment(sigma, state, Delta_epsilon_tilde, Delta_state);
  check_length("The elastic state variable increment", Delta_state.size(), m);
  // The actual strain increment is passed, so a model may return a secant stiffness.
  const Matrix6d D_e_increment = checked_compute_D_e(sigma, voigt_to_tensor(Delta_epsilon_tilde));
  Delta_sigma_prime = voigt_to_tensor(D_e_increment * Delta_epsilon_tilde);
}

void Elastoplastic::compute_plastic_increment(const Matrix3d& sigma_prime, const VectorXd& state,
                                              const Vector6d& Delta_epsilon_tilde, Vector6d& Delta_sigma_prime_tilde,
                                              VectorXd& Delta_state) {
  const Matrix6d D_e_tangent = checked_compute_D_e(sigma_prime, Matrix3d::Zero());  // tangent: zero strain increment
  const Eigen::Index m = state.size();
  Derivatives& derivatives = plastic_derivatives;
  checked_compute_derivatives(sigma_prime, state, derivatives);
  check_length("B_s", derivatives.B_s.size(), m);
  const Vector6d a_tilde = tensor_to_voigt(derivatives.df_dsigma_prime);
  const Vector6d b_tilde = tensor_to_voigt(derivatives.dg_dsigma_prime);
  const double H = derivatives.H_s.sum();
  const Eigen::Matrix<double, 1, 6> a_D = a_tilde.transpose() * D_e_tangent;
  const Vector6d D_b = D_e_tangent * b_tilde;
  const double denominator = a_D.dot(b_tilde) + H;
  const Matrix6d D_ep = D_e_tangent - (D_b * a_D) / denominator;
  const double delta_lambda = a_tilde.dot(D_e_tangent * Delta_epsilon_tilde) / denominator;
  LOG(debug, "Elastoplastic::compute_plastic_increment") << "Plastic multiplier, delta_lambda = " << delta_lambda;
  Delta_sigma_prime_tilde = D_ep * Delta_epsilon_tilde;
  Delta_state = derivatives.B_s * -delta_lambda;  // kept in Delta_state's storage
}

void Elastoplastic::check_yield_surface_drift(const Matrix3d& sigma_prime_u, const VectorXd& state_u,
                                              Matrix3d& sigma_prime_c, VectorXd& state_c, int& ITS_YSC) {
  const char* tag = "Elastoplastic::check_yield_surface_drift";
  LOG(debug, tag) << "Checking for yield surface drift.";
  double f = checked_compute_f(sigma_prime_u, state_u);
  ITS_YSC = 0;
  // Copies of the uncorrected point (the outputs may be the inputs themselves).
  Matrix3d stress = sigma_prime_u;
  VectorXd& state = drift_state;
  state = state_u;
  const double FTOL = settings.FTOL;
  while (std::abs(f) > FTOL) {
    InterruptHook::poll();
    if (ITS_YSC >= settings.MAXITS_YSC) {
      LOG(fatal, tag) << "Maximum number of " << settings.MAXITS_YSC
                      << " yield surface correction iterations performed and |f| = " << std::abs(f)
                      << " > FTOL = " << FTOL << ".";
      throw DriftCorrectionError(f, FTOL, tensor_to_voigt(stress), VectorXd(state));
    }
    ++ITS_YSC;
    const Matrix6d D_e_tangent = checked_compute_D_e(stress, Matrix3d::Zero());
    Derivatives& derivatives = drift_derivatives;
    checked_compute_derivatives(stress, state, derivatives);
    check_length("B_s", derivatives.B_s.size(), state.size());
    const Vector6d a_tilde = tensor_to_voigt(derivatives.df_dsigma_prime);
    const Vector6d b_tilde = tensor_to_voigt(derivatives.dg_dsigma_prime);
    const double H = derivatives.H_s.sum();

    // Consistent correction along the flow direction, with the hardening it implies.
    double delta_lambda = -f / ((a_tilde.transpose() * D_e_tangent).dot(b_tilde) + H);
    sigma_prime_c = stress + voigt_to_tensor(delta_lambda * (D_e_tangent * b_tilde));
    state_c = state + delta_lambda * derivatives.B_s;
    double f_c = checked_compute_f(sigma_prime_c, state_c);

    // If that made things worse, step along the normal instead, state unchanged.
    if (std::abs(f_c) > std::abs(f)) {
      delta_lambda = -f / a_tilde.squaredNorm();
      sigma_prime_c = stress + voigt_to_tensor(delta_lambda * a_tilde);
      state_c = state;
      f_c = checked_compute_f(sigma_prime_c, state_c);
    }
    f = f_c;
    stress = sigma_prime_c;
    state = state_c;
  }
  LOG(debug, tag) << "Yield surface drift correction converged in " << ITS_YSC << " iterations.";
}

void Elastoplastic::solve() {
  const SolvingGuard guard(*this);
  if (solved) return;
  const char* tag = "Elastoplastic::solve";
  tangent_available = false;  // until this solve succeeds with the implicit solver
  const bool implicit_solver = integrator.is_implicit();  // the solver's name compared once
  // The diagnostics are gathered when the solve ends, by return or by exception.
  if constexpr (fill_diagnostics) {
    diagnostics = SolveDiagnostics();
    integrator.last_scheme = nullptr;
  }
  struct Gather {
    Elastoplastic* model;
    bool implicit_solver;
    ~Gather() {
      if (model == nullptr) return;
      SolveDiagnostics& d = model->diagnostics;
      if (implicit_solver) {
        // No intersection: elastic (alpha 1) or projected from the elastic trial (alpha 0).
        const Implicit& implicit = model->integrator.implicit;
        d.alpha = implicit.plastic ? 0.0 : 1.0;
        d.substeps_accepted = implicit.plastic ? implicit.substeps_accepted : 0;
        d.substeps_rejected = implicit.substeps_rejected;
        return;
      }
      d.unload_reload = model->intersection.unload_reload;
      d.pegasus_iterations = model->intersection.iterations;
      if (const Explicit* scheme = model->integrator.last_scheme) {
        d.substeps_accepted = scheme->substeps_accepted;
        d.substeps_rejected = scheme->substeps_rejected;
        d.drift_iterations = scheme->drift_iterations;
      }
    }
  } gather{fill_diagnostics ? this : nullptr, implicit_solver};
  if (!Delta_epsilon_tilde.allFinite()) {
    throw std::invalid_argument("The strain increment Delta_epsilon_tilde = " + value_text(Delta_epsilon_tilde) +
                                " is not finite.");
  }
  // The start state, then the integrated one, in storage kept from solve to solve.
  VectorXd& state = solve_state;
  read_state_variables(state);
  // State that follows the total strain: the integration runs with its values at the middle
  // of the increment, stored in the model meanwhile and put back should the solve fail.
  struct TotalStrainState {
    Elastoplastic* model = nullptr;
    VectorXd start;
    ~TotalStrainState() {
      if (model == nullptr) return;
      try {
        model->set_state_variables(std::move(start));
      } catch (...) {
        // Already failing: the solve's own exception is the one to report.
      }
    }
  } total_strain;
  if (has_total_strain_state()) {
    VectorXd middle = compute_total_strain_state(state, state, Delta_epsilon_tilde, 0.5);
    check_length("The total-strain state", middle.size(), state.size());
    if (!middle.allFinite()) {
      throw std::invalid_argument("compute_total_strain_state returned a non-finite state " + value_text(middle) +
                                  " for the state " + value_text(state) + ".");
    }
    set_state_variables(middle);
    total_strain.start = state;
    total_strain.model = this;
    state = middle;
  }
  LOG(debug, tag) << "Strain increment, Delta_epsilon_tilde = " << Delta_epsilon_tilde;
  LOG(debug, tag) << "Initial stress state, sigma_prime_tilde = " << tensor_to_voigt(sigma_prime);
  LOG(debug, tag) << "Initial state variables, state = " << state;

  const Eigen::Index m = state.size();
  Matrix3d sigma_prime_final = sigma_prime;
  VectorXd& state_final = state;  // integrated in place: the start state is not read again
  // A new D_e is stored with the rest, so that a failed solve changes nothing; a plastic
  // increment from the yield surface (alpha 0) keeps the old one.
  Matrix6d& D_e_elastic = solve_D_e;
  bool D_e_changed = false;
  bool fully_elastic = false;
  if (implicit_solver) {
    // The whole increment by closest-point projection from the elastic trial: no intersection.
    Implicit& implicit = integrator.implicit;
    implicit.solve(sigma_prime_final, state_final, Delta_epsilon_tilde, checked_state_scale(m));
    // A constant stiffness was taken by the solve already.
    D_e_elastic = implicit.linear_elastic ? implicit.D_constant : checked_compute_D_e(sigma_prime, Delta_epsilon);
    D_e_changed = true;
  } else {
    const double alpha = intersection.solve(sigma_prime, state, Delta_epsilon_tilde);
    if (!std::isfinite(alpha)) {
      throw std::invalid_argument("Yield surface intersection produced a non-finite elastic fraction.");
    }
    if constexpr (fill_diagnostics) diagnostics.alpha = alpha;
    const Vector6d Delta_epsilon_e = alpha * Delta_epsilon_tilde;
    Matrix3d sigma_prime_e = sigma_prime;
    if (alpha > 0.0) {
      D_e_elastic = checked_compute_D_e(sigma_prime, voigt_to_tensor(Delta_epsilon_e));
      D_e_changed = true;
      sigma_prime_e = sigma_prime + voigt_to_tensor((alpha * D_e_elastic) * Delta_epsilon_tilde);
    }
    LOG(debug, tag) << "Elastic strain increment, Delta_epsilon_e = " << Delta_epsilon_e;
    LOG(debug, tag) << "Stress state after elastic increment, sigma_prime_e_tilde = " << tensor_to_voigt(sigma_prime_e);
    // The elastic part leaves the state variables unchanged: state_e is the start state.
    LOG(debug, tag) << "State variables after elastic increment, state_e = " << state;
    sigma_prime_final = sigma_prime_e;
    if (alpha < 1.0) {
      LOG(info, tag) << "Plastic increment; alpha = " << alpha;
      const Vector6d Delta_epsilon_tilde_p = (1.0 - alpha) * Delta_epsilon_tilde;
      LOG(debug, tag) << "Plastic strain increment, Delta_epsilon_tilde_p = " << Delta_epsilon_tilde_p;
      LOG(debug, tag) << "Initial elastoplastic stress state, sigma_prime_ep_tilde = "
                      << tensor_to_voigt(sigma_prime_final);
      LOG(debug, tag) << "Initial elastoplastic state variables, state_ep = " << state_final;
      integrator.solve(sigma_prime_final, state_final, Delta_epsilon_tilde_p, checked_state_scale(m));
    }
    fully_elastic = alpha >= 1.0;
  }
  // Nothing is stored unless the whole result is finite, so the increment can be retried.
  if (!sigma_prime_final.allFinite() || !state_final.allFinite()) {
    throw std::invalid_argument("Integration produced a non-finite stress or state.");
  }
  check_length("The integrated state", state_final.size(), m);
  if (total_strain.model != nullptr) {
    state_final = compute_total_strain_state(total_strain.start, state_final, Delta_epsilon_tilde, 1.0);
    check_length("The total-strain state", state_final.size(), m);
    if (!state_final.allFinite()) {
      throw std::invalid_argument("compute_total_strain_state returned a non-finite state " + value_text(state_final) +
                                  " at the end of the increment.");
    }
  }
  // The state goes first: if the model's setter throws, the stress is still the old one.
  write_state_variables(state_final);
  total_strain.model = nullptr;  // the new state stays
  sigma_prime = sigma_prime_final;
  if (D_e_changed) D_e = D_e_elastic;
  if (fully_elastic) {
    LOG(info, tag) << "Fully elastic stress increment integrated directly.";
  }
  if (implicit_solver) {
    consistent_tangent = integrator.implicit.tangent;
    tangent_available = true;
  }
  LOG(debug, tag) << "Final stress state, sigma_prime_tilde = " << tensor_to_voigt(sigma_prime);
  LOG(debug, tag) << "Final state variables, state = " << state_final;

  // Every stress measure follows the new stress: p', q, the principal stresses and the
  // invariants and Lode angles alike.
  sigma_prime_tilde = tensor_to_voigt(sigma_prime);
  stress_changed();
  solved = true;
}
