#include "Intersection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "InterruptHook.hpp"
#include "Log.hpp"
#include "SettingChecks.hpp"
#include "Voigt.hpp"

double Intersection::compute_f_at(double a) {
  Matrix3d Delta_sigma_prime;
  functions->compute_elastic_increment(sigma_prime, state, a * Delta_epsilon_tilde, Delta_sigma_prime,
                                       trial_Delta_state);
  trial_state = state + trial_Delta_state;
  return functions->compute_f(sigma_prime + Delta_sigma_prime, trial_state);
}

double Intersection::solve(const Matrix3d& sigma_prime_in, const VectorXd& state_in,
                           const Vector6d& Delta_epsilon_tilde_in) {
  const char* tag = "Intersection::solve";
  sigma_prime = sigma_prime_in;
  state = state_in;
  Delta_epsilon_tilde = Delta_epsilon_tilde_in;
  alpha_0 = 0.0;
  alpha_1 = 1.0;
  iterations = 0;
  unload_reload = false;
  setting_checks::positive_finite("FTOL", settings->FTOL);

  f_0 = functions->compute_f(sigma_prime, state);
  LOG(debug, tag) << "f_0 = " << f_0;
  f_1 = compute_f_at(1.0);
  LOG(debug, tag) << "f_1 = " << f_1;

  const double FTOL = settings->FTOL;
  if (f_1 <= FTOL) {
    LOG(info, tag) << "Fully elastic increment; alpha = 1.0";
    return 1.0;
  }
  if (std::abs(f_0) <= FTOL) {
    LOG(info, tag) << "Check potential for elastoplastic unloading-reloading.";
    if (check_unload_reload()) {
      unload_reload = true;
      refine_alpha_bounds();
      LOG(info, tag) << "Plastic increment: finding alpha via the Pegasus algorithm using alpha_0 = " << alpha_0
                     << " and alpha_1 = " << alpha_1 << ".";
      return pegasus_regula_falsi();
    }
    LOG(info, tag) << "Fully plastic increment; alpha = 0.0.";
    return 0.0;
  }
  if (f_0 < -FTOL) {
    LOG(info, tag)
        << "Plastic increment: finding alpha via the Pegasus algorithm using alpha_0 = 0.0 and alpha_1 = 1.0.";
    return pegasus_regula_falsi();
  }
  LOG(fatal, tag) << "Illegal stress state.";
  return 0.0;
}

bool Intersection::check_unload_reload() {
  const char* tag = "Intersection::check_unload_reload";
  // LTOL bounds a cosine: 1 counts every reversal as no unloading (never unload-reload), and
  // anything beyond [0, 1] has no meaning.
  if (!(settings->LTOL >= 0.0 && settings->LTOL <= 1.0)) {
    setting_checks::reject("LTOL", settings->LTOL, "a number from 0 to 1");
  }
  if (functions->compute_derivatives_into) {
    functions->compute_derivatives_into(sigma_prime, state, derivatives);
  } else {
    derivatives = functions->compute_derivatives(sigma_prime, state);
  }
  const Vector6d a_tilde = tensor_to_voigt(derivatives.df_dsigma_prime);
  const Matrix6d D_e = functions->compute_D_e(sigma_prime, Matrix3d::Zero());
  const Vector6d Delta_sigma_prime_tilde = D_e * Delta_epsilon_tilde;
  // The cosine of the angle between the normal and the elastic stress increment: its sign
  // says whether the increment points inward, and it has no units, so the decision is the
  // same in every unit system. Both vectors are scaled to unit length first, so that neither
  // huge nor tiny magnitudes overflow or vanish. A zero increment or a zero gradient gives a
  // NaN cosine, which fails the comparison and counts as unload-reload.
  const Vector6d normal = a_tilde / a_tilde.stableNorm();
  const Vector6d direction = Delta_sigma_prime_tilde / Delta_sigma_prime_tilde.stableNorm();
  // Rounding may take the cosine of an exact reversal just below -1: clamped, so that LTOL = 1
  // means no unload-reload ever (a NaN stays NaN; below 1 no decision changes).
  const double ratio = std::max(normal.dot(direction), -1.0);
  if (ratio >= -settings->LTOL) {
    LOG(info, tag) << "No unload-reload in current increment.";
    return false;
  }
  LOG(info, tag) << "Elastoplastic unload-reload increment.";
  return true;
}

void Intersection::refine_alpha_bounds() {
  const int NSUB = settings->NSUB;
  setting_checks::at_least("NSUB", NSUB, 1);
  const double FTOL = settings->FTOL;
  // The scan below looks for the first sample outside the surface. When that is the first
  // sample and the start of the bracket is not inside the surface (an increment that starts
  // on the surface and unloads by less than one subinterval), Pegasus would return the
  // trivial crossing at the start: the first subinterval is scanned again, and again, until
  // a sample inside the surface comes before the first one outside. The refinement stops at
  // a subinterval shorter than the machine epsilon of the whole increment, below which
  // alpha and 1 - alpha no longer split the increment to the last bit; a second scan uses at
  // least two pieces so that it always narrows the bracket.
  constexpr double too_short = std::numeric_limits<double>::epsilon();
  bool rescan = false;
  for (;;) {
    const int pieces = rescan ? std::max(NSUB, 2) : NSUB;
    const double d = (alpha_1 - alpha_0) / pieces;
    const double start = alpha_0;
    double a = alpha_0;
    long long k = 1;  // wider than NSUB: k reaches pieces + 1 when no sample lies outside
    for (; k <= pieces; ++k) {
      InterruptHook::poll();
      a += d;  // running sum, as the samples are accumulated
      if (compute_f_at(a) > FTOL) break;
      alpha_0 = a;
    }
    if (k > pieces) {
      if (!rescan) {
        LOG(fatal, "Intersection::refine_alpha_bounds")
            << "Transition not found therefore failed to compute valid bounds on alpha.";
        return;
      }
      // The rounded last sample fell short of the end found outside by the previous scan.
      f_0 = compute_f_at(alpha_0);
      f_1 = compute_f_at(alpha_1);
      return;
    }
    alpha_1 = a;
    f_0 = compute_f_at(alpha_0);
    if (k > 1 || f_0 < -FTOL || alpha_1 - start <= too_short) {
      f_1 = compute_f_at(alpha_1);
      return;
    }
    rescan = true;
  }
}

double Intersection::pegasus_regula_falsi() {
  const int MAXITS_PEG = settings->MAXITS_PEG;
  setting_checks::at_least("MAXITS_PEG", MAXITS_PEG, 1);
  const double FTOL = settings->FTOL;
  double f = FTOL;
  double a = alpha_0;
  double count = 0.0;
  while (count < static_cast<double>(MAXITS_PEG) && std::abs(f) >= FTOL) {
    InterruptHook::poll();
    a = alpha_1 - (alpha_1 - alpha_0) * f_1 / (f_1 - f_0);
    f = compute_f_at(a);
    if (f * f_0 < 0.0) {
      alpha_1 = alpha_0;
      f_1 = f_0;
    } else {
      f_1 = f_1 * f_0 / (f_0 + f);  // Pegasus scaling of the retained end
    }
    alpha_0 = a;
    f_0 = f;
    count += 1.0;
    ++iterations;
  }
  alpha = a;
  if (alpha < 0.0) alpha = 0.0;
  if (alpha > 1.0) alpha = 1.0;

  const char* tag = "Intersection::pegasus_regula_falsi";
  // A NaN |f| is a failure too, not a convergence.
  if (!(std::abs(f) < FTOL)) {
    LOG(fatal, tag) << "Performed " << MAXITS_PEG << " Pegasus iteration(s): alpha = " << alpha
                    << "; |f| = " << std::abs(f) << " > tolerance = " << FTOL << ".";
  } else {
    LOG(info, tag) << "Performed " << count << " Pegasus iteration(s): " << "alpha = " << alpha << "; "
                   << "|f| = " << std::abs(f) << " < tolerance = " << FTOL << ".";
  }
  return alpha;
}
