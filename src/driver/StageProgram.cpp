/*
 * Maps a running increment number to a stage and a step within it, and gives the strain increment
 * and constraint targets for that step. The constructor rejects inconsistent stages, so control
 * can divide and index without further checks. On entering a stage, control fixes the strain step
 * and the starting targets from the current strain and stress, and later steps reuse them.
 * Increments must therefore come in ascending order after start.
 */
#include "StageProgram.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

void refuse(std::size_t stage, const std::string& what) {
  throw std::invalid_argument("stage " + std::to_string(stage) + ": " + what);
}

}  // namespace

StageProgram::StageProgram(std::vector<Stage> stages) : stage_list(std::move(stages)) {
  if (stage_list.empty()) throw std::invalid_argument("A loading program needs at least one stage.");
  for (std::size_t s = 0; s < stage_list.size(); ++s) {
    const Stage& stage = stage_list[s];
    const Eigen::Index k = stage.A.cols();
    if (stage.n_steps < 1) refuse(s, "n_steps must be at least 1; got " + std::to_string(stage.n_steps) + ".");
    if (stage.C.rows() != k || stage.start_value.size() != k || stage.end_value.size() != k ||
        stage.start_from_stress.size() != k) {
      refuse(s, "the unknowns' directions, the constraints and the start and end targets must agree in number.");
    }
    if (stage.strain_component < -1 || stage.strain_component > 5) {
      refuse(s, "strain_component must be -1 (none) or 0 to 5; got " + std::to_string(stage.strain_component) + ".");
    }
    // Control divides by this entry to scale the direction. The range check above must come first,
    // since the component is used as an index here.
    if (stage.strain_component >= 0 && stage.strain_direction(stage.strain_component) == 0.0) {
      refuse(s, "strain_direction does not move strain_component " + std::to_string(stage.strain_component) +
                    " (its entry there is zero), so the stage could never reach strain_target.");
    }
    if (!stage.strain_increment.allFinite() || !stage.strain_direction.allFinite() ||
        !std::isfinite(stage.strain_target) || !stage.A.allFinite() || !stage.C.allFinite() ||
        !stage.end_value.allFinite()) {
      refuse(s, "every strain, direction, constraint and target must be finite.");
    }
    // A start value taken from the stress is exempt, because control overwrites it on entering the
    // stage.
    for (Eigen::Index j = 0; j < k; ++j) {
      if (!stage.start_from_stress(j) && !std::isfinite(stage.start_value(j))) {
        refuse(s, "every strain, direction, constraint and target must be finite.");
      }
    }
    // Compares with the room left instead of adding first, so a huge n_steps cannot overflow the
    // sum.
    if (stage.n_steps > max_increments - total) {
      refuse(s, "the program would have more than " + std::to_string(max_increments) +
                    " increments (the rows of a path are kept in memory); got n_steps = " +
                    std::to_string(stage.n_steps) + ".");
    }
    total += stage.n_steps;
  }
}

void StageProgram::start(const Vector6d&) { current = -1; }

void StageProgram::control(Eigen::Index n, const Vector6d& sigma_prime_tilde, const Vector6d& epsilon,
                           IncrementControl& out) {
  // The stage of increment n: usually the current one or the next.
  int index = current < 0 ? 0 : current;
  Eigen::Index begin = current < 0 ? 0 : first;
  // Searches forward only, and n must be below size() or the index runs past the list. With stages
  // of 3 and 5 steps, n = 3 moves to the second stage with begin = 3, which makes it step 1 there.
  while (n >= begin + stage_list[index].n_steps) {
    begin += stage_list[index].n_steps;
    ++index;
  }
  const Stage& stage = stage_list[index];
  out.fresh = index != current;
  if (out.fresh) {
    current = index;
    first = begin;
    // A strain target: the direction scaled so that its entry at the driven component is that
    // component's step.
    const int c = stage.strain_component;
    // With a strain of 0.01, a target of 0.05, 4 steps and a direction entry of 2, the factor is
    // 0.04 / (4 * 2) = 0.005, so the component moves 0.01 per step.
    step_strain =
        c < 0 ? stage.strain_increment
              : Vector6d(stage.strain_direction * ((stage.strain_target - epsilon(c)) /
                                                   (static_cast<double>(stage.n_steps) * stage.strain_direction(c))));
    start_target = stage.start_value;
    for (Eigen::Index j = 0; j < stage.C.rows(); ++j) {
      if (stage.start_from_stress(j)) start_target(j) = stage.C.row(j).dot(sigma_prime_tilde);
    }
  }
  out.stage = index;
  out.Delta_epsilon = step_strain;
  out.A = stage.A;
  out.C = stage.C;
  const Eigen::Index step = n - first + 1;  // 1 .. n_steps
  // Assigning the end value directly avoids interpolation round-off, and a one-step stage goes
  // straight to it. Otherwise, step 1 of 4 from 100 to 200 gives 125.
  if (step == stage.n_steps) {
    out.target = stage.end_value;
  } else {
    const double fraction = static_cast<double>(step) / static_cast<double>(stage.n_steps);
    out.target = start_target + fraction * (stage.end_value - start_target);
  }
}

std::unique_ptr<LoadingProgram> StageProgram::clone() const {
  auto copy = std::make_unique<StageProgram>(*this);
  // Forces the copy to begin at the first stage and recompute its step strain and starting
  // targets.
  copy->current = -1;
  return copy;
}
