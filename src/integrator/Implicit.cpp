#include "Implicit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "DomainError.hpp"
#include "Explicit.hpp"
#include "ImplicitSolveError.hpp"
#include "InterruptHook.hpp"
#include "ModelOutputError.hpp"
#include "Log.hpp"
#include "SettingChecks.hpp"
#include "ValueText.hpp"
#include "Voigt.hpp"

namespace {

// Relative step of the central differences: the truncation error goes with its square, the
// rounding error with its inverse times the machine epsilon; 1e-6 balances them near 1e-11.
constexpr double difference_step = 1e-6;
// Relative residual of the stress and state equations at which a step has converged.
constexpr double residual_tolerance = 1e-12;

}  // namespace

double Implicit::state_magnitude(Eigen::Index i, double value) const {
  const double scale = i < w->state_scale.size() ? w->state_scale(i) : Explicit::default_state_scale;
  return std::max(std::abs(value), scale);
}

void Implicit::elastic_increment(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, Vector6d& dS,
                                 VectorXd& dQ) {
  if (linear_elastic) {
    // The model's elastic increment with its constant D_e, taken once per solve, and no state change.
    dS.noalias() = D_constant * de;
    dQ.setZero(m);
    return;
  }
  Matrix3d Delta_sigma;
  functions->compute_elastic_increment(voigt_to_tensor(s0), q0, de, Delta_sigma, dQ);
  dS = tensor_to_voigt(Delta_sigma);
}

void Implicit::elastic_jacobians(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, bool start) {
  w->Qe.setZero(m, 6);
  if (start) {
    w->Es.setZero();
    w->Eq.setZero(6, m);
    w->Qs.setZero(m, 6);
    w->Qq.setZero(m, m);
  }
  if (linear_elastic) {
    // dS = D_e de with a constant D_e: no dependence on the start, none of the state.
    w->Ee = D_constant;
    return;
  }
  // Differences of the elastic increment in one input `x` (the strain increment, the start
  // stress or the start state) with step h: columns of dS and dQ. Central for the tangent; within
  // the Newton iteration forward ones from `base` serve (half the evaluations).
  Vector6d plus_S, minus_S, base_S;
  VectorXd plus_Q, minus_Q, base_Q;
  const auto difference = [&](auto& x, Eigen::Index j, double h, const auto& evaluate, auto&& S_col, auto&& Q_col) {
    const double x_j = x(j);
    x(j) = x_j + h;
    evaluate(plus_S, plus_Q);
    if (central) {
      x(j) = x_j - h;
      evaluate(minus_S, minus_Q);
      S_col = (plus_S - minus_S) / (2.0 * h);
      Q_col = (plus_Q - minus_Q) / (2.0 * h);
    } else {
      S_col = (plus_S - base_S) / h;
      Q_col = (plus_Q - base_Q) / h;
    }
    x(j) = x_j;
  };
  if (!central) elastic_increment(s0, q0, de, base_S, base_Q);
  Vector6d e = de, s = s0;
  VectorXd q = q0;
  const auto at_e = [&](Vector6d& dS, VectorXd& dQ) { elastic_increment(s0, q0, e, dS, dQ); };
  const auto at_s = [&](Vector6d& dS, VectorXd& dQ) { elastic_increment(s, q0, de, dS, dQ); };
  const auto at_q = [&](Vector6d& dS, VectorXd& dQ) { elastic_increment(s0, q, de, dS, dQ); };
  const double de_step = difference_step * std::max(de.cwiseAbs().maxCoeff(), 1e-6);
  for (int j = 0; j < 6; ++j) difference(e, j, de_step, at_e, w->Ee.col(j), w->Qe.col(j));
  if (!start) return;
  const double s_step = difference_step * std::max(s0.cwiseAbs().maxCoeff(), w->stress_scale);
  for (int j = 0; j < 6; ++j) difference(s, j, s_step, at_s, w->Es.col(j), w->Qs.col(j));
  for (Eigen::Index i = 0; i < m; ++i) {
    difference(q, i, difference_step * state_magnitude(i, q0(i)), at_q, w->Eq.col(i), w->Qq.col(i));
  }
}

void Implicit::second_derivatives(const Vector6d& s, const VectorXd& q, bool flow_terms) {
  if (functions->compute_second_derivatives(voigt_to_tensor(s), q, w->second)) {
    if (w->second.ddg_dstate.rows() != 6 || w->second.ddg_dstate.cols() != m || w->second.dB_dsigma_prime.rows() != m ||
        w->second.dB_dsigma_prime.cols() != 6 || w->second.dB_dstate.rows() != m || w->second.dB_dstate.cols() != m ||
        w->second.df_dstate.size() != m) {
      throw std::invalid_argument("compute_second_derivatives returned derivatives of the wrong shape for a state of " +
                                  std::to_string(m) + " variables.");
    }
    return;
  }
  // Central differences of the model's own first derivatives.
  SecondDerivatives& second = w->second;
  second.ddg_dstate.setZero(6, m);
  second.dB_dsigma_prime.setZero(m, 6);
  second.dB_dstate.setZero(m, m);
  second.df_dstate.setZero(m);
  // Central for the tangent, forward from `here` within the Newton iteration; the derivatives in
  // the scratch's storage (no copies).
  const auto derivatives_at = [&](const Matrix3d& sigma, const VectorXd& state, Derivatives& out) {
    if (functions->compute_derivatives_into) {
      functions->compute_derivatives_into(sigma, state, out);
    } else {
      out = functions->compute_derivatives(sigma, state);
    }
  };
  Derivatives& here = w->here;
  Derivatives& plus = w->plus;
  Derivatives& minus = w->minus;
  derivatives_at(voigt_to_tensor(s), q, here);
  const Vector6d g_here = tensor_to_voigt(here.dg_dsigma_prime);
  const double f_here = central ? 0.0 : functions->compute_f(voigt_to_tensor(s), q);
  const double s_size = std::max(s.cwiseAbs().maxCoeff(), w->stress_scale);
  VectorXd& p_state = w->perturbed_state;
  p_state = q;
  if (!flow_terms) {
    // Multiplied by a zero plastic multiplier: only df/dstate is needed.
    second.ddg_dsigma_prime.setZero();
  } else {
    for (int j = 0; j < 6; ++j) {
      const double h = difference_step * s_size;
      Vector6d p = s;
      p(j) = s(j) + h;
      derivatives_at(voigt_to_tensor(p), q, plus);
      if (central) {
        p(j) = s(j) - h;
        derivatives_at(voigt_to_tensor(p), q, minus);
        second.ddg_dsigma_prime.col(j) =
            (tensor_to_voigt(plus.dg_dsigma_prime) - tensor_to_voigt(minus.dg_dsigma_prime)) / (2.0 * h);
        second.dB_dsigma_prime.col(j) = (plus.B_s - minus.B_s) / (2.0 * h);
      } else {
        second.ddg_dsigma_prime.col(j) = (tensor_to_voigt(plus.dg_dsigma_prime) - g_here) / h;
        second.dB_dsigma_prime.col(j) = (plus.B_s - here.B_s) / h;
      }
    }
  }
  for (Eigen::Index i = 0; i < m; ++i) {
    const double h = difference_step * state_magnitude(i, q(i));
    p_state(i) = q(i) + h;
    if (flow_terms) derivatives_at(voigt_to_tensor(s), p_state, plus);
    const double f_plus = here.B_s(i) != 0.0 ? 0.0 : functions->compute_f(voigt_to_tensor(s), p_state);
    double f_minus = f_here;
    if (central) {
      p_state(i) = q(i) - h;
      if (flow_terms) derivatives_at(voigt_to_tensor(s), p_state, minus);
      if (here.B_s(i) == 0.0) f_minus = functions->compute_f(voigt_to_tensor(s), p_state);
      if (flow_terms) {
        second.ddg_dstate.col(i) =
            (tensor_to_voigt(plus.dg_dsigma_prime) - tensor_to_voigt(minus.dg_dsigma_prime)) / (2.0 * h);
        second.dB_dstate.col(i) = (plus.B_s - minus.B_s) / (2.0 * h);
      }
    } else if (flow_terms) {
      second.ddg_dstate.col(i) = (tensor_to_voigt(plus.dg_dsigma_prime) - g_here) / h;
      second.dB_dstate.col(i) = (plus.B_s - here.B_s) / h;
    }
    p_state(i) = q(i);
    // H_s(i) is df/dstate_i times B_s(i): exact where B_s(i) is not zero.
    second.df_dstate(i) = here.B_s(i) != 0.0 ? here.H_s(i) / here.B_s(i) : (f_plus - f_minus) / (central ? 2.0 * h : h);
  }
}

void Implicit::take_derivatives(const Matrix3d& sigma_prime, const VectorXd& q) {
  Derivatives& d = w->derivatives;  // storage kept from call to call
  if (functions->compute_derivatives_into) {
    functions->compute_derivatives_into(sigma_prime, q, d);
  } else {
    d = functions->compute_derivatives(sigma_prime, q);
  }
  if (d.B_s.size() != m || d.H_s.size() != m) {  // a fault of the model: never retried smaller
    throw ModelOutputError("compute_derivatives returned B_s or H_s of another length than the state (" +
                           std::to_string(m) + ").");
  }
  w->a = tensor_to_voigt(d.df_dsigma_prime);
  w->b = tensor_to_voigt(d.dg_dsigma_prime);
  w->B = d.B_s;  // copied into B's storage: the differences of second_derivatives() reuse `derivatives`
}

bool Implicit::residual(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, const Vector6d& s,
                        const VectorXd& q, double dl, VectorXd& R, double& merit) {
  try {
    const Matrix3d tensor = voigt_to_tensor(s);
    take_derivatives(tensor, q);
    w->de_e = de - dl * w->b;
    Vector6d dS;
    elastic_increment(s0, q0, w->de_e, dS, w->dQ_work);
    R.resize(7 + m);
    R.head<6>() = s - s0 - dS;
    R.segment(6, m) = q - q0 - w->dQ_work + dl * w->B;
    R(6 + m) = functions->compute_f(tensor, q);
  } catch (...) {
    if (!DomainError::is_domain_error(std::current_exception())) throw;
    merit = std::numeric_limits<double>::infinity();
    return false;
  }
  double sum = (R.head<6>() / w->stress_scale).squaredNorm();
  for (Eigen::Index i = 0; i < m; ++i) sum += std::pow(R(6 + i) / state_magnitude(i, q(i)), 2);
  sum += std::pow(R(6 + m) / w->f_scale, 2);
  merit = 0.5 * sum;
  if (!std::isfinite(merit)) merit = std::numeric_limits<double>::infinity();
  return std::isfinite(merit);
}

void Implicit::jacobian(const Vector6d& s0, const VectorXd& q0, const Vector6d& s, const VectorXd& q, double dl) {
  // At the elastic trial (dl = 0) the derivatives of the flow terms are multiplied by zero.
  second_derivatives(s, q, dl != 0.0);
  elastic_jacobians(s0, q0, w->de_e, false);
  const Eigen::Index n = 7 + m;
  w->J.resize(n, n);
  // d de_e = -dl (d b) - b d dl: the elastic increment's derivative Ee carries it into R_sigma,
  // Qe into R_state (zero for a constant stiffness, whose products are left out).
  const Matrix6d Ee_dl = dl * w->Ee;
  w->J.topLeftCorner<6, 6>().noalias() = Ee_dl * w->second.ddg_dsigma_prime;
  w->J.topLeftCorner<6, 6>().diagonal().array() += 1.0;
  w->J.block(0, 6, 6, m).noalias() = Ee_dl.lazyProduct(w->second.ddg_dstate);
  w->J.block<6, 1>(0, 6 + m).noalias() = w->Ee * w->b;
  if (linear_elastic) {
    w->J.block(6, 0, m, 6) = dl * w->second.dB_dsigma_prime;
    w->J.block(6, 6, m, m) = dl * w->second.dB_dstate;
    w->J.block(6, 6 + m, m, 1) = w->B;
  } else {
    w->J.block(6, 0, m, 6) = dl * (w->Qe.lazyProduct(w->second.ddg_dsigma_prime) + w->second.dB_dsigma_prime);
    w->J.block(6, 6, m, m) = dl * (w->Qe.lazyProduct(w->second.ddg_dstate) + w->second.dB_dstate);
    w->J.block(6, 6 + m, m, 1) = w->Qe.lazyProduct(w->b) + w->B;
  }
  w->J.block(6, 6, m, m).diagonal().array() += 1.0;
  w->J.block<1, 6>(6 + m, 0) = w->a.transpose();
  w->J.block(6 + m, 6, 1, m) = w->second.df_dstate.transpose();
  w->J(6 + m, 6 + m) = 0.0;
}

bool Implicit::step(const Vector6d& s0, const VectorXd& q0, const Vector6d& de, bool jacobians, Vector6d& s,
                    VectorXd& q) {
  const Eigen::Index n = 6 + m;
  failure.clear();
  failure_residual = 0.0;
  failure_iterations = 0;
  Vector6d dS;
  VectorXd& dQ = w->dQ_work;
  double f_trial;
  try {
    elastic_increment(s0, q0, de, dS, dQ);
    s = s0 + dS;
    q = q0 + dQ;
    f_trial = functions->compute_f(voigt_to_tensor(s), q);
    if (f_trial <= settings->FTOL) {
      // Elastic: the model's own elastic increment, exact.
      if (jacobians) {
        elastic_jacobians(s0, q0, de, start_needed);
        w->Phi_x.setIdentity(n, n);
        if (start_needed) {
          w->Phi_x.topLeftCorner<6, 6>() += w->Es;
          w->Phi_x.block(0, 6, 6, m) += w->Eq;
          w->Phi_x.block(6, 0, m, 6) += w->Qs;
          w->Phi_x.block(6, 6, m, m) += w->Qq;
        }
        w->Phi_e.resize(n, 6);
        w->Phi_e.topRows<6>() = w->Ee;
        w->Phi_e.bottomRows(m) = w->Qe;
      }
      return true;
    }
  } catch (...) {
    if (!DomainError::is_domain_error(std::current_exception())) throw;
    failure = "the model failed on the elastic trial";
    return false;
  }
  plastic = true;
  w->stress_scale = std::max({s.cwiseAbs().maxCoeff(), s0.cwiseAbs().maxCoeff(), 1e-300});
  double dl = 0.0;
  VectorXd& R = w->residual_now;
  VectorXd& R_trial = w->residual_trial;
  VectorXd& delta = w->correction;
  double merit;
  // At the trial (delta_lambda = 0) the stress and state equations hold exactly and R_f is the
  // trial's f: only the derivatives there are new.
  try {
    take_derivatives(voigt_to_tensor(s), q);
  } catch (...) {
    if (!DomainError::is_domain_error(std::current_exception())) throw;
    failure = "the model failed on the elastic trial";
    return false;
  }
  w->de_e = de;
  R.setZero(7 + m);
  R(6 + m) = f_trial;
  // The yield function's scale: its gradient times the stress scale (f of homogeneous degree one
  // or two alike), so that its tolerance follows the units. At the trial only R_f is not zero.
  w->f_scale = std::max(w->a.norm() * w->stress_scale, std::abs(f_trial));
  merit = 0.5 * std::pow(f_trial / w->f_scale, 2);
  const double f_tolerance = std::max(settings->FTOL, 1e-14 * w->f_scale);
  const auto converged = [&](const VectorXd& r, const VectorXd& state) {
    if (std::abs(r(6 + m)) > f_tolerance) return false;
    if (r.head<6>().cwiseAbs().maxCoeff() > residual_tolerance * w->stress_scale) return false;
    for (Eigen::Index i = 0; i < m; ++i) {
      if (std::abs(r(6 + i)) > residual_tolerance * state_magnitude(i, state(i))) return false;
    }
    return true;
  };
  int iteration = 0;
  bool done = false;
  try {
    while (!done) {
      if (iteration >= max_iterations) {
        failure = "no convergence within " + std::to_string(max_iterations) + " Newton iterations";
        break;
      }
      ++iteration;
      ++newton_iterations;
      central = false;  // forward differences suffice for the iteration matrix
      jacobian(s0, q0, s, q, dl);
      central = true;
      w->lu.compute(w->J);
      delta = -R;
      w->lu.solve_in_place(delta);
      if (!delta.allFinite()) {
        failure = "a singular Jacobian";
        break;
      }
      // Backtracking on the merit 0.5 |R|^2 (scaled): accepted when it falls by the Armijo
      // fraction of what the full Newton step promises.
      double t = 1.0;
      bool accepted = false;
      Vector6d s_t;
      VectorXd& q_t = w->state_trial;
      double merit_t = merit;
      for (int halving = 0; halving <= max_halvings; ++halving) {
        s_t = s + t * delta.head<6>();
        q_t = q + t * delta.segment(6, m);
        const bool finite = residual(s0, q0, de, s_t, q_t, dl + t * delta(6 + m), R_trial, merit_t);
        if (finite && merit_t <= (1.0 - 2e-4 * t) * merit) {
          accepted = true;
          break;
        }
        t *= 0.5;
      }
      if (!accepted) {
        failure = "the line search found no decrease of the residual";
        break;
      }
      s = s_t;
      q.swap(q_t);  // the trial's storage becomes the next trial's: no copy, no allocation
      dl += t * delta(6 + m);
      R.swap(R_trial);
      merit = merit_t;
      done = converged(R, q);
    }
  } catch (...) {
    central = true;  // the tangent's differences are central again, whatever was interrupted
    if (!DomainError::is_domain_error(std::current_exception())) throw;
    failure = "the model failed during the Newton iteration";
  }
  failure_iterations = iteration;
  failure_residual = std::sqrt(2.0 * merit);
  if (!done) return false;
  if (dl < 0.0) {
    failure = "a negative plastic multiplier";
    return false;
  }
  if (!jacobians) return true;
  // The exact derivatives of the converged step: the residual's Jacobian at the solution, the
  // residual's derivatives with respect to the start and the increment, and the implicit
  // function theorem, dx = -J^-1 (dR/d(start) d(start) + dR/d(de) d(de)).
  // a, b, B and de_e are those of the solution: its residual was the last one evaluated.
  // The start's derivatives only where they multiply something: after the first sub-increment.
  jacobian(s0, q0, s, q, dl);
  if (!linear_elastic && start_needed) elastic_jacobians(s0, q0, w->de_e, true);  // else Ee is jacobian()'s
  w->lu.compute(w->J);
  // The right-hand sides negated (dR/d(de) is -Ee, -Qe), so that the solve writes dx itself.
  if (!start_needed) {
    w->work.setZero(7 + m, 6);
    w->work.topLeftCorner<6, 6>() = w->Ee;
    w->work.block(6, 0, m, 6) = w->Qe;
    w->lu.solve_in_place(w->work);
    w->Phi_e = w->work.topLeftCorner(n, 6);
    return true;
  }
  w->work.setZero(7 + m, 6 + n);
  w->work.topLeftCorner<6, 6>() = w->Ee;
  w->work.block(6, 0, m, 6) = w->Qe;
  w->work.block<6, 6>(0, 6) = Matrix6d::Identity() + w->Es;
  w->work.block(0, 12, 6, m) = w->Eq;
  w->work.block(6, 6, m, 6) = w->Qs;
  w->work.block(6, 12, m, m) = Eigen::MatrixXd::Identity(m, m) + w->Qq;
  w->lu.solve_in_place(w->work);
  w->Phi_e = w->work.topLeftCorner(n, 6);
  w->Phi_x = w->work.block(0, 6, n, n);
  return true;
}

void Implicit::fail(const Vector6d& s0, const VectorXd& q0, const Vector6d& Delta_epsilon_tilde, double dT) const {
  std::ostringstream text;
  text << "The implicit solver could not integrate the strain increment Delta_epsilon_tilde = "
       << value_text(Delta_epsilon_tilde) << " from sigma_prime_tilde = " << value_text(s0)
       << " and state = " << value_text(q0) << ": the local Newton iteration of the sub-increment dT = " << dT
       << " ended with " << failure << " (scaled residual " << value_text(failure_residual) << " after "
       << failure_iterations << " iterations). Tried " << substeps_rejected
       << " sub-increments, halved down to DT_MIN = " << settings->DT_MIN << " of the increment, after "
       << substeps_accepted << " accepted ones.";
  LOG(fatal, "Implicit::solve") << text.str();
  throw ImplicitSolveError(text.str(), s0, q0, failure_residual);
}

void Implicit::solve(Matrix3d& sigma_prime, VectorXd& state, const Vector6d& Delta_epsilon_tilde,
                     const VectorXd& scale) {
  // The thread's scratch, unless a solve of this thread is using it already (a model function
  // that solves another model): that one gets its own for as long as it runs.
  thread_local Scratch thread_scratch;
  thread_local bool thread_scratch_taken = false;
  struct Lease {
    Implicit& solver;
    std::unique_ptr<Scratch> own;
    explicit Lease(Implicit& solver) : solver(solver) {
      if (thread_scratch_taken) {
        own = std::make_unique<Scratch>();
        solver.w = own.get();
      } else {
        thread_scratch_taken = true;
        solver.w = &thread_scratch;
      }
    }
    ~Lease() {
      if (!own) thread_scratch_taken = false;
      solver.w = nullptr;
    }
  } lease(*this);
  substeps_accepted = 0;
  substeps_rejected = 0;
  newton_iterations = 0;
  plastic = false;
  setting_checks::substep_settings(settings->DT_MIN, settings->STOL, settings->EPS);
  setting_checks::positive_finite("FTOL", settings->FTOL);
  w->state_scale = scale;
  m = state.size();
  linear_elastic = functions->has_constant_stiffness();
  // A constant stiffness is taken (and checked) once: every elastic increment of the solve is
  // D_constant times its strain increment.
  if (linear_elastic) D_constant = functions->compute_D_e(sigma_prime, Matrix3d::Zero());
  central = true;
  // A constant stiffness: the elastic increment does not depend on the start (zeros, kept).
  w->Es.setZero();
  w->Eq.setZero(6, m);
  w->Qs.setZero(m, 6);
  w->Qq.setZero(m, m);
  const Eigen::Index n = 6 + m;
  const Vector6d s_start = tensor_to_voigt(sigma_prime);
  w->stress_scale = std::max(s_start.cwiseAbs().maxCoeff(), 1e-300);
  Vector6d s = s_start, s_full, s_half, s_two;
  VectorXd& q = w->q_now;  // the states in storage kept from solve to solve
  q = state;
  w->Z.setZero(n, 6);
  // d x / d Delta_epsilon after a step over the fraction dT of the increment from one whose
  // derivative is `from`: Phi_x from + dT Phi_e; before the first sub-increment `from` is zero and
  // the step left Phi_x unset.
  const auto advanced = [&](const Eigen::MatrixXd& from, double fraction, Eigen::MatrixXd& to) {
    if (start_needed) {
      to.noalias() = w->Phi_x.lazyProduct(from) + fraction * w->Phi_e;
    } else if (fraction == 1.0) {
      to.swap(w->Phi_e);  // the whole increment in one step: Phi_e itself (the next step rewrites it)
    } else {
      to = fraction * w->Phi_e;
    }
  };
  // Sub-increments are binary fractions of the increment (1, 1/2, 1/4, ...), so that the
  // sequence stays the same under a small change of the increment and the result is a smooth
  // function of it wherever the sequence does not change. Below DT_MIN no halving: with
  // DT_MIN above 1/2 one step, without an error estimate (the classic return mapping).
  const bool one_step = 0.5 < settings->DT_MIN;
  double T = 0.0, dT = 1.0;
  while (T < 1.0) {
    InterruptHook::poll();
    const Vector6d de = dT * Delta_epsilon_tilde;
    const bool plastic_before = plastic;
    plastic = false;
    start_needed = T > 0.0;  // the derivative so far is zero before the first sub-increment
    bool ok = step(s, q, de, true, s_full, w->q_full);
    const bool elastic = ok && !plastic;
    double error = 0.0;
    if (elastic || (ok && one_step)) {
      advanced(w->Z, dT, w->Z_next);
    } else if (ok) {
      // Step doubling: the full step against two half steps. Backward Euler's local error goes
      // with dT^2, so their difference is about half the full step's error and is measured
      // against STOL; the result is the extrapolation 2 x_half,half - x_full, whose first-order
      // error terms cancel (as the explicit schemes keep their higher-order estimate).
      advanced(w->Z, dT, w->Z_full);
      ok = step(s, q, 0.5 * de, true, s_half, w->q_half);
      if (ok) {
        advanced(w->Z, 0.5 * dT, w->Z_next);
        start_needed = true;
        ok = step(s_half, w->q_half, 0.5 * de, true, s_two, w->q_two);
      }
      if (ok) {
        w->Z_half = w->Z_next;
        w->Z_next = 2.0 * (w->Phi_x.lazyProduct(w->Z_half) + (0.5 * dT) * w->Phi_e) - w->Z_full;
        error = voigt_to_tensor(s_full - s_two).norm() / std::max(voigt_to_tensor(s_two).norm(), 1e-300);
        for (Eigen::Index i = 0; i < m; ++i) {
          error = std::max(error, std::abs(w->q_full(i) - w->q_two(i)) / state_magnitude(i, w->q_two(i)));
        }
        if (std::isnan(error)) error = std::numeric_limits<double>::infinity();
        error = std::max(error, settings->EPS);
        s_full = 2.0 * s_two - s_full;
        w->q_full = 2.0 * w->q_two - w->q_full;
      }
    }
    plastic = plastic || plastic_before;
    if (ok && (elastic || one_step || error < settings->STOL)) {
      // d x_{k+1} / d Delta_epsilon = Phi_x d x_k / d Delta_epsilon + dT Phi_e, through the
      // extrapolation where there is one.
      w->Z.swap(w->Z_next);
      s = s_full;
      q.swap(w->q_full);  // the end of the step becomes the start of the next: no copy
      T += dT;  // a sum of binary fractions: exact
      ++substeps_accepted;
      // Twice the size when its error (four times this one) would pass and T is a multiple of it.
      if ((elastic || 4.0 * error < settings->STOL) && dT < 1.0 && std::fmod(T, 2.0 * dT) == 0.0) dT *= 2.0;
      dT = std::min(dT, 1.0 - T);
    } else {
      ++substeps_rejected;
      if (ok) failure = "an error estimate " + value_text(error) + " above STOL";
      if (0.5 * dT < settings->DT_MIN) fail(s_start, state, Delta_epsilon_tilde, dT);
      dT *= 0.5;
    }
  }
  LOG(info, "Implicit::solve") << "Stress increment integrated implicitly via " << substeps_accepted
                               << " sub-increments and " << newton_iterations << " Newton iterations.";
  tangent = w->Z.topRows<6>();
  sigma_prime = voigt_to_tensor(s);
  state = q;
}
