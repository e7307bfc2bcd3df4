#include "MixedControlDriver.hpp"

#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "InterruptHook.hpp"

namespace {

// An increment that the iteration cannot follow: no convergence, or a model that refuses every
// trial; `beyond_strength` when the iteration stalled on a limit state of the model.
class NoConvergence : public std::runtime_error {
 public:
  explicit NoConvergence(const std::string& what, bool beyond_strength = false)
      : std::runtime_error(what), beyond_strength(beyond_strength) {}
  bool beyond_strength;
};

constexpr const char* kBeyondStrength =
    "the target lies beyond the model's strength: along this path the prescribed stresses stop growing before "
    "they reach it";

std::string scientific(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3e", value);
  return text;
}

double max_abs(const Vector6d& v) { return v.cwiseAbs().maxCoeff(); }
double max_abs(const ConstraintVector& v) { return v.size() ? v.cwiseAbs().maxCoeff() : 0.0; }

// x with J x = b; the least-squares solution of least norm when J is singular.
ConstraintVector solve_linear(const ConstraintMatrix& J, const ConstraintVector& b) {
  const Eigen::FullPivLU<ConstraintMatrix> lu(J);
  if (lu.isInvertible()) return lu.solve(b);
  return J.completeOrthogonalDecomposition().solve(b);
}

}  // namespace

void MixedControlSettings::check() const {
  if (!(std::isfinite(rtol) && rtol > 0.0)) {
    throw std::invalid_argument("rtol must be a positive number; got " + std::to_string(rtol) + ".");
  }
  if (max_iterations < 1) {
    throw std::invalid_argument("max_iterations must be at least 1; got " + std::to_string(max_iterations) + ".");
  }
  if (subincrements && !(std::isfinite(subincrement_tolerance) && subincrement_tolerance > 0.0)) {
    throw std::invalid_argument("subincrement_tolerance must be a positive number or None (no sub-increments); got " +
                                std::to_string(subincrement_tolerance) + ".");
  }
}

MixedControlDriver::MixedControlDriver(ModelStepper& model, const MixedControlSettings& settings, Check check)
    : model(model), settings(settings), check(std::move(check)) {
  settings.check();
}

// --- one trial --------------------------------------------------------------------------

Vector6d MixedControlDriver::trial(const IncrementControl& control, const Part& part, const ConstraintVector& x) {
  InterruptHook::poll();
  if (check) check();
  ++evaluations;
  const ModelStepper::Start start{sigma, state};
  return model.solve_step(&start, part.known + control.A * x);
}

void MixedControlDriver::restore() {
  model.set_stress(sigma);
  model.set_state(state);
}

// --- tangents ---------------------------------------------------------------------------

bool MixedControlDriver::elastic_tangent(const IncrementControl& control, UnknownDirections& S, Matrix6d* stiffness) {
  Matrix6d D;
  if (!model.elastic_stiffness(sigma, D)) return false;
  if (stiffness != nullptr) *stiffness = D;
  S = D * control.A;
  const ConstraintMatrix J = control.C * S;
  return J.allFinite() && J.determinant() != 0.0;
}

void MixedControlDriver::finite_difference_tangent(const IncrementControl& control, const Part& part,
                                                   const ConstraintVector& x, const Vector6d& sigma_x,
                                                   UnknownDirections& S) {
  const double size = std::max({max_abs(x), max_abs(part.known), 1e-9});
  const double h = 1e-7 * size;
  S.resize(6, control.unknowns());
  for (Eigen::Index j = 0; j < control.unknowns(); ++j) {
    ConstraintVector shifted = x;
    shifted(j) += h;
    S.col(j) = (trial(control, part, shifted) - sigma_x) / h;
  }
}

// --- the Newton iteration on the unknown strains -----------------------------------------

MixedControlDriver::Solution MixedControlDriver::solve(const IncrementControl& control, const Part& part,
                                                       double part_fraction, const ConstraintVector* guess,
                                                       bool estimate_only) {
  const Eigen::Index k = control.unknowns();
  // Stress scale of the tolerance: the largest stress component at the start, in the targets or
  // in the trials (so that a path from zero stress has a sensible scale).
  double scale = std::max(max_abs(sigma), max_abs(part.target));
  // Each prescribed stress to half of rtol, so that two of them prescribed equal agree to rtol;
  // the one-step solve of the error estimate to a tenth of the sub-increment tolerance.
  double relative = 0.5 * settings.rtol;
  if (estimate_only) relative = std::max(relative, 0.1 * settings.subincrement_tolerance);

  ConstraintVector x(k);
  Vector6d sigma_x;
  bool model_at_x = true;
  ConstraintVector r(k);
  // A model that returns the tangent of its solve (a library model) gives the iteration its
  // Newton direction at every trial, until a step along it fails to lower the residual (a
  // tangent that is not the derivative): then Broyden and finite differences, as for the others.
  bool use_returned = true;
  bool returned_at_trial = false;
  Matrix6d returned;
  const auto residual = [&](const ConstraintVector& at, Vector6d& stress) {
    stress = trial(control, part, at);
    if (stress.allFinite()) scale = std::max(scale, max_abs(stress));
    returned_at_trial = use_returned && model.returned_tangent(returned) && returned.allFinite();
    return ConstraintVector(control.C * stress - part.target);
  };
  const auto converged = [&](const ConstraintVector& res) { return max_abs(res) <= relative * scale; };

  const bool same_kind = has_kind && kind.same_kind(control);
  UnknownDirections S(6, k);
  bool have_tangent = same_kind;
  if (same_kind) S = tangent;
  if (guess != nullptr) {
    x = *guess;
  } else if (same_kind && has_rate) {
    x = rate * part_fraction;
  } else {
    // The elastic response as first guess (zero without an elastic stiffness).
    x.setZero();
    Matrix6d D;
    if (elastic_tangent(control, S, &D)) {
      have_tangent = true;
      const ConstraintVector rhs = part.target - control.C * (sigma + D * part.known);
      const ConstraintVector x_e = solve_linear(control.C * S, rhs);
      if (x_e.allFinite()) x = x_e;
    }
  }
  if (!have_tangent) have_tangent = elastic_tangent(control, S);
  r = residual(x, sigma_x);
  if (returned_at_trial) {
    S = returned * control.A;
    have_tangent = true;
  }
  if (!have_tangent) {
    finite_difference_tangent(control, part, x, sigma_x, S);
    model_at_x = false;
  }

  int iteration = 0, stalls = 0, without_progress = 0;
  double best = r.norm();
  double strain_scale = -1.0;
  while (!converged(r)) {
    ++iteration;
    const double norm = r.norm();
    if (norm < 0.9 * best) {
      best = norm;
      without_progress = 0;
    } else {
      ++without_progress;
    }
    if (iteration > settings.max_iterations || without_progress > 6 || !r.allFinite()) {
      if (r.allFinite() && limit_state(control, part, x, sigma_x, r)) throw NoConvergence(kBeyondStrength, true);
      throw NoConvergence(std::string(without_progress > 6 ? "stalled" : "no convergence") + " after " +
                          std::to_string(iteration - 1) + " iterations; largest stress residual " +
                          scientific(max_abs(r)) + " (tolerance " + scientific(relative * scale) + ")");
    }
    const ConstraintMatrix J = control.C * S;
    ConstraintVector dx = -solve_linear(J, r);
    // Trust region: a Newton step may not exceed a hundred times the strain scale of the
    // increment: the known strain increments, the unknowns, and the strains an elastic
    // response would need (the first Newton step where the model has no elastic stiffness).
    // Near a limit state the tangent would otherwise send the iteration to absurd strains,
    // whose solves take millions of substeps.
    if (strain_scale < 0.0) {
      UnknownDirections S_e(6, k);
      const ConstraintVector dx_e =
          elastic_tangent(control, S_e) ? ConstraintVector(-solve_linear(control.C * S_e, r)) : dx;
      strain_scale =
          std::max({dx_e.allFinite() ? max_abs(dx_e) : max_abs(dx), max_abs(x), max_abs(part.known), 1e-300});
    }
    const double largest = max_abs(dx);
    if (!(largest <= 100.0 * strain_scale)) {
      // The tangent asks for far more strain than that: at a limit state the target is out of reach.
      if (iteration == 1 && limit_state(control, part, x, sigma_x, r)) throw NoConvergence(kBeyondStrength, true);
      model_at_x = false;
      dx *= 100.0 * strain_scale / largest;
    }
    // Backtracking: halve the step while the residual does not fall, down to 1/64.
    double step = 1.0;
    ConstraintVector x_new(k), r_new(k);
    Vector6d sigma_new;
    bool ok = false;
    while (true) {
      x_new = x + step * dx;
      try {
        r_new = residual(x_new, sigma_new);
        ok = r_new.allFinite();
      } catch (...) {
        if (!model.is_model_error(std::current_exception())) throw;
        ok = false;
      }
      model_at_x = false;
      if (ok && r_new.norm() < norm) break;
      step *= 0.5;
      if (step < 1.0 / 64.0) break;
    }
    if (!ok) {
      // The model refused every trial along this direction: a tangent from here.
      ++stalls;
      r = residual(x, sigma_x);
      finite_difference_tangent(control, part, x, sigma_x, S);
      model_at_x = false;
      continue;
    }
    const ConstraintVector s = x_new - x;
    if (r_new.norm() >= norm) ++stalls;
    if (step < 1.0 || r_new.norm() >= norm) use_returned = false;
    const double ss = s.squaredNorm();
    if (use_returned && returned_at_trial) {
      S = returned * control.A;
    } else if (ss > 0.0) {
      S += ((sigma_new - sigma_x) - S * s) * (s.transpose() / ss);  // Broyden
    }
    x = x_new;
    r = r_new;
    sigma_x = sigma_new;
    model_at_x = true;
    if (!converged(r) && !(use_returned && returned_at_trial) && (stalls > 0 || iteration % 6 == 0)) {
      stalls = 0;
      finite_difference_tangent(control, part, x, sigma_x, S);
      model_at_x = false;
    }
  }
  Solution solution{x, sigma_x, model_at_x, VectorXd()};
  if (estimate_only && k > 0) {
    // The state of the estimate at its converged unknowns (the correction below is linear in
    // the stresses only).
    if (!model_at_x) trial(control, part, x);
    solution.state = model.state();
    solution.model_at_x = false;
    // Corrected to first order along the tangent: the estimate needs no further solve.
    const ConstraintVector dx = -solve_linear(control.C * S, r);
    if (dx.allFinite()) {
      solution.x = x + dx;
      solution.sigma = sigma_x + S * dx;
    }
  }
  tangent = S;
  kind = control;
  has_kind = true;
  rate = solution.x / part_fraction;
  has_rate = true;
  return solution;
}

// --- the tangent at a failure: is the target beyond what the model can carry? ----------------

bool MixedControlDriver::limit_state(const IncrementControl& control, const Part& part, const ConstraintVector& x,
                                     const Vector6d& sigma_x, const ConstraintVector& r) {
  const Eigen::Index k = control.unknowns();
  UnknownDirections S_e(6, k), S(6, k);
  if (k == 0 || !elastic_tangent(control, S_e)) return false;
  try {
    finite_difference_tangent(control, part, x, sigma_x, S);
  } catch (...) {
    if (!model.is_model_error(std::current_exception())) throw;
    return false;
  }
  const ConstraintMatrix J = control.C * S;
  if (!J.allFinite()) return false;
  // Where the iteration stalled, the constrained stresses no longer respond (a tangent stiffness
  // below a thousandth of the elastic one) along the directions in which the residual lies: the
  // model has reached a limit state that the targets lie beyond.
  const Eigen::JacobiSVD<ConstraintMatrix> svd(J, Eigen::ComputeFullU);
  const double elastic =
      Eigen::JacobiSVD<ConstraintMatrix>(ConstraintMatrix(control.C * S_e)).singularValues().minCoeff();
  ConstraintVector unreachable = ConstraintVector::Zero(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    if (svd.singularValues()(i) <= 1e-3 * elastic) {
      unreachable += svd.matrixU().col(i).dot(r) * svd.matrixU().col(i);
    }
  }
  if (unreachable.norm() >= 0.5 * r.norm()) return true;
  // Past a peak (a model that softens): from the start the constrained stresses rose toward the
  // target, still fall short of it, and the tangent here asks for a step back toward the start
  // to gain more, along which they fell on the way out.
  const ConstraintVector change = part.target - control.C * sigma;
  const ConstraintVector gained = control.C * sigma_x - control.C * sigma;
  const ConstraintVector back = -solve_linear(J, r);
  return back.allFinite() && change.dot(gained) > 0.0 && change.dot(r) < 0.0 && back.dot(x) < 0.0;
}

// --- from the converged state: do the prescribed stresses still grow toward the target? ---------

bool MixedControlDriver::stopped_growing(const IncrementControl& control, const ConstraintVector* path_rate,
                                         const Vector6d& reached) {
  const Eigen::Index k = control.unknowns();
  UnknownDirections S_e(6, k);
  Matrix6d D;
  if (k == 0 || !elastic_tangent(control, S_e, &D)) return false;
  const double scale = std::max(max_abs(sigma), max_abs(control.target));
  const ConstraintVector change = control.target - control.C * sigma;
  const double distance = change.norm();
  // Nothing left to reach (a held stress): no question of strength.
  if (!(distance > 1e3 * settings.rtol * scale)) return false;
  const ConstraintVector toward = change / distance;
  // The direction of the path per unit of the increment: the known strains with the unknowns'
  // rate along the last accepted sub-increment, when that rate still loads toward the target
  // elastically; else the elastic response to the whole remaining change.
  const auto strain_of = [&](const ConstraintVector& x) { return Vector6d(control.Delta_epsilon + control.A * x); };
  ConstraintVector x(k);
  bool along_rate = path_rate != nullptr && path_rate->size() == k && path_rate->allFinite() &&
                    toward.dot(control.C * D * strain_of(*path_rate)) > 0.0;
  if (along_rate) {
    x = *path_rate;
  } else {
    x = solve_linear(control.C * S_e, ConstraintVector(change - control.C * D * control.Delta_epsilon));
  }
  const Vector6d strain = strain_of(x);
  const double elastic_growth = toward.dot(control.C * D * strain);
  if (!strain.allFinite() || !(elastic_growth > 0.0)) return false;
  // One trial, small enough for its secant to be the tangent: a thousandth of the stress scale
  // along the target direction, were the response elastic.
  const double eta = 1e-3 * scale / elastic_growth;
  Vector6d probe;
  try {
    probe = trial(control, Part{control.Delta_epsilon * eta, control.target}, ConstraintVector(x * eta));
  } catch (...) {
    restore();
    if (!model.is_model_error(std::current_exception())) throw;
    return false;
  }
  restore();
  if (!probe.allFinite()) return false;
  const double growth = toward.dot(control.C * (probe - sigma)) / eta;
  // Falling (past a peak, or a path that softens): the target is out of reach.
  if (growth <= 0.0) return true;
  // Still rising, if slowly: out of reach only when the stiffness has fallen below a thousandth of
  // the elastic one and, at that stiffness, the remaining change would take more strain than the
  // whole path so far.
  if (growth > 1e-2 * elastic_growth) return false;
  return distance / growth * max_abs(strain) > max_abs(reached);
}

// --- the error of a sub-increment: one step against two half steps -----------------------------

double MixedControlDriver::subincrement_error(const IncrementControl& control, const Vector6d& sigma_0,
                                              const VectorXd& state_0, const Solution& whole, const Vector6d& sigma_2,
                                              const VectorXd& state_2, const Vector6d& epsilon_2,
                                              const Vector6d& strain_difference) {
  // Stresses: relative to the largest stress component at the start, at the end or in the target.
  const double scale = std::max({max_abs(sigma_0), max_abs(sigma_2), max_abs(control.target), 1e-300});
  double error = max_abs(Vector6d(sigma_2 - whole.sigma)) / scale;
  // The unknown strains (only they differ, the known ones are the same in both): as the stress
  // an elastic response to the difference would carry, on the same scale, so that the strains
  // still count where the stresses no longer respond to them (near the strength, where every
  // stress is prescribed); without an elastic stiffness, relative to the largest strain
  // component reached.
  Matrix6d D;
  if (model.elastic_stiffness(sigma_0, D)) {
    error = std::max(error, max_abs(Vector6d(D * strain_difference)) / scale);
  } else {
    error = std::max(error, max_abs(strain_difference) / std::max(max_abs(epsilon_2), 1e-300));
  }
  // Each state variable relative to the largest of its values at the start and in the two results.
  if (whole.state.size() == state_2.size() && state_0.size() == state_2.size()) {
    for (Eigen::Index i = 0; i < state_2.size(); ++i) {
      const double size = std::max({std::abs(state_0(i)), std::abs(state_2(i)), std::abs(whole.state(i))});
      const double difference = std::abs(state_2(i) - whole.state(i));
      if (difference > 0.0) error = std::max(error, difference / size);
    }
  }
  return std::isnan(error) ? std::numeric_limits<double>::infinity() : error;
}

// --- one increment, split into sub-increments under mixed control ------------------------------

void MixedControlDriver::advance(const IncrementControl& control, Vector6d& Delta_epsilon, int& accepted) {
  const Eigen::Index k = control.unknowns();
  begin_increment();
  if (k == 0) {
    // Strain control: the solve integrates the prescribed straight path exactly.
    InterruptHook::poll();
    if (check) check();
    ++evaluations;
    sigma = model.solve_step(nullptr, control.Delta_epsilon, &state);
    read_diagnostics();
    commit_diagnostics();
    Delta_epsilon = control.Delta_epsilon;
    accepted = 1;
    return;
  }
  if (!settings.subincrements) {
    const Part part{control.Delta_epsilon, control.target};
    const Solution solution = solve(control, part, 1.0, nullptr, false);
    if (!solution.model_at_x) trial(control, part, solution.x);
    read_diagnostics();
    commit_diagnostics();
    Delta_epsilon = control.Delta_epsilon + control.A * solution.x;
    sigma = solution.sigma;
    state = model.state();
    accepted = 1;
    return;
  }
  const double tolerance = settings.subincrement_tolerance;
  const ConstraintVector start_value = control.C * sigma;
  const ConstraintVector change = control.target - start_value;
  const Vector6d start_sigma = sigma;
  const VectorXd start_state = state;
  Vector6d total = Vector6d::Zero();
  double done = 0.0;
  double h = std::min(1.0, fraction);
  int shrinks = 0;  // sub-increments of this increment retried smaller after a failure
  accepted = 0;
  // The unknowns' rate along the path (the last accepted sub-increment of this kind of control).
  bool has_path_rate = has_rate && has_kind && kind.same_kind(control);
  ConstraintVector path_rate = has_path_rate ? rate : ConstraintVector(ConstraintVector::Zero(k));
  int limits = 0;  // sub-increments of this increment that stalled on a limit state
  // Whether the prescribed stresses still grow is looked at after a failure or a rejection of a
  // small sub-increment (once from each start), and every eight accepted small sub-increments: a
  // path may creep toward an unreachable target in ever smaller steps without failing.
  int since_probe = 8;  // accepted sub-increments since the last look
  const auto probe = [&]() {
    since_probe = 0;
    return stopped_growing(control, has_path_rate ? &path_rate : nullptr, Vector6d(epsilon + total));
  };
  const auto part = [&](double a, double b) {
    // The known strains grow in proportion, the constrained stresses follow a straight line from
    // their start value to the target of the increment.
    return Part{control.Delta_epsilon * (b - a), b >= 1.0 - 1e-12 ? control.target : start_value + b * change};
  };
  try {
    while (done < 1.0) {
      h = std::min(h, 1.0 - done);
      if (1.0 - (done + h) < 1e-12) h = 1.0 - done;
      if (h <= 1.0 / 16.0 && since_probe >= 8 && probe()) throw NoConvergence(kBeyondStrength, true);
      const Vector6d sigma_0 = sigma;
      const VectorXd state_0 = state;
      Solution whole, first, second;
      const Part part_first = part(done, done + 0.5 * h), part_second = part(done + 0.5 * h, done + h);
      try {
        // With the unknowns' rate and its change along the last sub-increment (of this kind of
        // control), the first guesses follow the rate as a straight line in the increment.
        const bool extrapolate = has_slope && has_kind && kind.same_kind(control);
        const ConstraintVector guess_whole =
            extrapolate ? ConstraintVector(rate * h + slope * (0.5 * h * h)) : ConstraintVector();
        whole = solve(control, part(done, done + h), h, extrapolate ? &guess_whole : nullptr, true);
        // The half steps start from the one-step solution's unknowns, halved (less the rate's
        // growth over the second half).
        const ConstraintVector guess_first =
            extrapolate ? ConstraintVector(0.5 * whole.x - slope * (0.125 * h * h)) : ConstraintVector(0.5 * whole.x);
        first = solve(control, part_first, 0.5 * h, &guess_first, false);
        if (!first.model_at_x) trial(control, part_first, first.x);
        read_diagnostics();
        sigma = first.sigma;
        state = model.state();
        const ConstraintVector guess_second = whole.x - first.x;
        second = solve(control, part_second, 0.5 * h, &guess_second, false);
        if (!second.model_at_x) trial(control, part_second, second.x);
        read_diagnostics();
      } catch (const NoConvergence& error) {
        // Too large a sub-increment may take the model where it cannot follow: retry a smaller
        // one, and give up only at a vanishing size, as soon as a small one stalls on a limit
        // state of the model, or when from here the prescribed stresses no longer grow.
        sigma = sigma_0;
        state = state_0;
        rollback_diagnostics();
        if (h < 1e-6 || (error.beyond_strength && limits > 0 && h <= 1.0 / 16.0)) throw;
        if (error.beyond_strength) {
          // Once more, from close by: a small sub-increment that stalls on a limit state too
          // ends the increment.
          ++limits;
          h = std::min(h, 1.0 / 16.0);
        }
        if (since_probe > 0 && probe()) {
          throw NoConvergence(kBeyondStrength, true);
        }
        h *= 0.25;
        ++shrinks;
        continue;
      } catch (...) {
        if (!model.is_model_error(std::current_exception())) throw;
        sigma = sigma_0;
        state = state_0;
        rollback_diagnostics();
        if (h < 1e-6) throw;
        if (since_probe > 0 && probe()) {
          throw NoConvergence(kBeyondStrength, true);
        }
        h *= 0.25;
        ++shrinks;
        continue;
      }
      const Vector6d strain_first = part_first.known + control.A * first.x;
      const Vector6d strain_second = part_second.known + control.A * second.x;
      const double error = subincrement_error(control, sigma_0, state_0, whole, second.sigma, model.state(),
                                              Vector6d(epsilon + total + strain_first + strain_second),
                                              Vector6d(control.A * (whole.x - first.x - second.x)));
      if (error <= tolerance) {
        commit_diagnostics();
        ++accepted;
        total += strain_first + strain_second;
        // The rate of the unknowns as a straight line over the sub-increment: its slope from the
        // two halves, its value at the end.
        slope = (second.x - first.x) * (4.0 / (h * h));
        rate = second.x * (2.0 / h) + slope * (0.25 * h);
        has_slope = has_rate = true;
        path_rate = rate;
        has_path_rate = true;
        ++since_probe;
        done += h;
        sigma = second.sigma;
        state = model.state();
        // The local error of one straight sub-increment grows as h^2.
        const double grow = error == 0.0 ? 4.0 : std::min(4.0, 0.9 * std::sqrt(tolerance / error));
        h *= std::max(grow, 0.2);
      } else {
        rollback_diagnostics();
        sigma = sigma_0;
        state = state_0;
        if (h <= 1.0 / 16.0 && since_probe > 0 && probe()) {
          throw NoConvergence(kBeyondStrength, true);
        }
        if (h < 1e-6) {
          throw NoConvergence("the sub-increment error " + scientific(error) + " stays above the tolerance " +
                              scientific(tolerance) + " down to a sub-increment of " + scientific(h) +
                              " of the increment");
        }
        h *= std::max(0.1, 0.9 * std::sqrt(tolerance / error));
      }
    }
  } catch (...) {
    sigma = start_sigma;
    state = start_state;
    throw;
  }
  fraction = h;
  // The prescribed strain components add up to their increment up to round-off: record the
  // prescribed value, so that strain-controlled components follow the path exactly.
  for (int j = 0; j < 6; ++j) {
    if ((control.A.row(j).array() == 0.0).all()) total(j) = control.Delta_epsilon(j);
  }
  Delta_epsilon = total;
}

// --- the whole path -----------------------------------------------------------------------

void MixedControlDriver::run(LoadingProgram& program, PathRecord& record, PathFailure& failure,
                             const PointDriver::Hook& hook) {
  // The trials read none of the model's principal stresses and Lode angles: they follow its
  // stress when the run ends (a getter computes them meanwhile).
  const Model::DeferredMeasures deferred(model.model);
  failure = PathFailure();
  sigma = model.stress();
  state = model.state();
  epsilon.setZero();
  has_kind = has_rate = has_slope = false;
  fraction = 1.0;
  reads_diagnostics = model.has_diagnostics();
  const Eigen::Index n = program.size();
  const Eigen::Index m = state.size();
  record = PathRecord();
  record.state_size = m;
  record.has_diagnostics = reads_diagnostics;
  record.strain.reserve(6 * (n + 1));
  record.stress.reserve(6 * (n + 1));
  record.state.reserve(m * (n + 1));
  record.stage.reserve(n + 1);
  record.iterations.reserve(n);
  record.subincrements.reserve(n);
  if (reads_diagnostics) record.diagnostics.reserve(n);
  const auto append = [&](int stage) {
    record.strain.insert(record.strain.end(), epsilon.data(), epsilon.data() + 6);
    record.stress.insert(record.stress.end(), sigma.data(), sigma.data() + 6);
    record.state.insert(record.state.end(), state.data(), state.data() + m);
    record.stage.push_back(stage);
  };
  append(-1);
  program.start(sigma);

  IncrementControl control;
  Vector6d Delta_epsilon;
  int accepted = 0;
  Eigen::Index completed = 0;
  Eigen::Index current = 0;  // the increment under way, 0-based
  try {
    PointDriver::run(
        n,
        [&](Eigen::Index i) {
          current = i;
          evaluations = 0;
          program.control(i, sigma, epsilon, control);
          if (control.fresh) {
            // A new stage may reverse the loading: its iteration starts afresh.
            has_kind = has_rate = has_slope = false;
            fraction = 1.0;
          }
          try {
            advance(control, Delta_epsilon, accepted);
          } catch (...) {
            restore();
            throw;
          }
          if (state.size() != m) {
            throw std::invalid_argument("The number of state variables changed during the path: " + std::to_string(m) +
                                        " at the start, " + std::to_string(state.size()) + " now.");
          }
        },
        [&](Eigen::Index) {
          epsilon += Delta_epsilon;
          append(control.stage);
          record.iterations.push_back(evaluations);
          record.subincrements.push_back(accepted);
          if (reads_diagnostics) record.diagnostics.push_back(increment);
        },
        hook, completed);
  } catch (const NoConvergence& error) {
    failure.happened = true;
    failure.increment = current;
    failure.reason = error.what();
    failure.beyond_strength = error.beyond_strength;
  } catch (...) {
    failure.happened = true;
    failure.increment = current;
    failure.error = std::current_exception();
    if (!model.is_model_error(failure.error)) throw;
  }
}

// --- diagnostics of the accepted solves ------------------------------------------------------

DiagnosticColumns PathRecord::diagnostic_columns() const {
  DiagnosticColumns c;
  const std::size_t n = diagnostics.size() + 1;
  c.alpha.assign(n, std::numeric_limits<double>::quiet_NaN());
  c.plastic.assign(n, 0);
  c.unload_reload.assign(n, 0);
  c.pegasus_iterations.assign(n, 0);
  c.substeps_accepted.assign(n, 0);
  c.substeps_rejected.assign(n, 0);
  c.drift_iterations.assign(n, 0);
  for (std::size_t i = 1; i < n; ++i) {
    const IncrementDiagnostics& d = diagnostics[i - 1];
    c.alpha[i] = d.alpha;
    c.plastic[i] = d.plastic;
    c.unload_reload[i] = d.unload_reload;
    c.pegasus_iterations[i] = d.pegasus_iterations;
    c.substeps_accepted[i] = d.substeps_accepted;
    c.substeps_rejected[i] = d.substeps_rejected;
    c.drift_iterations[i] = d.drift_iterations;
  }
  return c;
}

void MixedControlDriver::begin_increment() {
  increment = IncrementDiagnostics();
  increment_started = false;
  pending = IncrementDiagnostics();
  pending_count = 0;
}

void MixedControlDriver::read_diagnostics() {
  SolveDiagnostics d;
  if (!reads_diagnostics || !model.diagnostics(d)) return;
  if (pending_count == 0) pending.alpha = d.alpha;
  ++pending_count;
  pending.plastic = pending.plastic || d.alpha < 1.0;
  pending.unload_reload = pending.unload_reload || d.unload_reload;
  pending.pegasus_iterations += d.pegasus_iterations;
  pending.substeps_accepted += d.substeps_accepted;
  pending.substeps_rejected += d.substeps_rejected;
  pending.drift_iterations += d.drift_iterations;
}

void MixedControlDriver::commit_diagnostics() {
  if (pending_count > 0) {
    if (!increment_started) {
      increment = pending;
      increment_started = true;
    } else {
      increment.plastic = increment.plastic || pending.plastic;
      increment.unload_reload = increment.unload_reload || pending.unload_reload;
      increment.pegasus_iterations += pending.pegasus_iterations;
      increment.substeps_accepted += pending.substeps_accepted;
      increment.substeps_rejected += pending.substeps_rejected;
      increment.drift_iterations += pending.drift_iterations;
    }
  }
  rollback_diagnostics();
}

void MixedControlDriver::rollback_diagnostics() {
  pending = IncrementDiagnostics();
  pending_count = 0;
}
