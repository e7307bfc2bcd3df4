#include "Explicit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "DomainError.hpp"
#include "InterruptHook.hpp"
#include "Log.hpp"
#include "SettingChecks.hpp"

void Explicit::solve(Matrix3d& sigma_prime_io, VectorXd& state_io, const Vector6d& Delta_epsilon_tilde,
                     const VectorXd& scale) {
  setting_checks::substep_settings(settings->DT_MIN, settings->STOL, settings->EPS);
  // Without a single correction every substep that lands off the surface fails.
  setting_checks::at_least("MAXITS_YSC", settings->MAXITS_YSC, 1);
  sigma_prime = sigma_prime_io;
  state = state_io;
  state_scale = scale;
  dT = 1.0;
  T = 0.0;
  substeps_accepted = 0;
  substeps_rejected = 0;
  drift_iterations = 0;
  outside_domain = false;
  // The model's exception is kept only while this solve runs (it may hold an interpreter object).
  struct ForgetDomainError {
    std::exception_ptr& error;
    ~ForgetDomainError() { error = nullptr; }
  } forget{domain_error};
  domain_error = nullptr;
  int& substeps = substeps_accepted;
  int& corrections = drift_iterations;
  do {
    InterruptHook::poll();
    LOG(debug, "Explicit::solve") << "Plastic increment, dT = " << dT;
    Delta_epsilon_tilde_dT = dT * Delta_epsilon_tilde;
    LOG(debug, "Explicit::solve") << "Computing initial stress increment estimate.";
    int ITS_YSC = 0;
    outside_domain = false;
    try {
      compute_initial_estimate();
      if (accepted) {
        LOG(debug, "Explicit::solve") << "Increment accepted.";
        // The drift correction writes its outputs only when it corrects, so they start
        // out holding the uncorrected estimate.
        sigma_prime_c = sigma_prime_ini;
        sigma_prime_u = sigma_prime_ini;
        state_c = state_ini;
        state_u = state_ini;
        functions->check_yield_surface_drift(sigma_prime_u, state_u, sigma_prime_c, state_c, ITS_YSC);
      }
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (!DomainError::is_domain_error(error)) throw;  // passes through unchanged
      reject_outside_domain(error);
    }
    if (accepted) {
      corrections += ITS_YSC;
      sigma_prime = sigma_prime_c;
      state = state_c;
      ++substeps;
      T += dT;
      if (domain_error) domain_error = nullptr;  // a later failure is about a new start point
    } else {
      ++substeps_rejected;
    }
    compute_new_substep_size();
  } while (T < 1.0);
  LOG(info, "Explicit::solve") << "Elastoplastic stress increment integrated to within a tolerance FTOL = "
                               << settings->FTOL << " via " << substeps << " substeps and " << corrections
                               << " drift corrections.";
  substeps_total += substeps;
  corrections_total += corrections;
  sigma_prime_io = sigma_prime;
  state_io = state;
}

double Explicit::compute_new_substep_size() {
  const double DT_MIN = settings->DT_MIN;
  const bool at_minimum = (dT == DT_MIN);
  // A rejected substep that is already as small as allowed would be retried unchanged
  // for ever: report it and give up instead.
  const bool stuck = !accepted && dT <= DT_MIN;
  if (at_minimum || stuck) {
    LOG(fatal, "Explicit::compute_new_substep_size")
        << "Minimum step size DT_MIN = " << DT_MIN << " failed to generated an accepted increment.";
  }
  if (stuck) {
    // A substep that left the model's domain even at the smallest size: the model's own
    // exception, as first raised from this start point, says why.
    if (outside_domain && domain_error) std::rethrow_exception(domain_error);
    throw std::range_error("Minimum step size reached without an accepted substep.");
  }

  const double q = 0.9 * std::pow(settings->STOL / R_n, 1.0 / order);
  const double factor = accepted ? std::min(1.1, q) : std::min(1.0, std::max(0.1, q));
  dT = factor * dT;
  dT = std::max(dT, DT_MIN);
  dT = std::min(dT, 1.0 - T);
  return dT;
}

void Explicit::reject_outside_domain(const std::exception_ptr& error) {
  if (!domain_error) domain_error = error;
  outside_domain = true;
  // As an infinite error: rejected, and the next substep is the smallest fraction the
  // step-size rule allows of this one.
  accepted = false;
  R_n = std::numeric_limits<double>::infinity();
  LOG(info, "Explicit::solve") << "Substep rejected: the model failed on a trial stress or state, dT = " << dT << ".";
}

void Explicit::set_error(const VectorXd& error) {
  // A NaN entry makes R_n NaN, which is never accepted.
  R_n = error.hasNaN() ? std::nan("") : error.maxCoeff();
  if (settings->EPS > R_n) R_n = settings->EPS;
  accepted = settings->STOL > R_n;
}
