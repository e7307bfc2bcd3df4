/*
 * Turns a flat table, six components to a row, into mixed strain and stress control, one row per
 * increment. The constructor checks the sizes once, and control then indexes by row * 6 + j. The
 * prescribed stresses carry over between calls, so start comes first and the rows follow in order,
 * each once.
 */
#include "RowProgram.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

RowProgram::RowProgram(std::vector<double> values_, std::vector<bool> stress_controlled_)
    : values(std::move(values_)), stress_controlled(std::move(stress_controlled_)) {
  if (values.size() % 6 != 0 || values.size() != stress_controlled.size()) {
    throw std::invalid_argument("A row program needs n x 6 values and as many stress-control flags.");
  }
  rows = static_cast<Eigen::Index>(values.size() / 6);
  if (rows > max_increments) {
    throw std::invalid_argument("A row program may have at most " + std::to_string(max_increments) +
                                " increments (the rows of a path are kept in memory); got " + std::to_string(rows) +
                                ".");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw std::invalid_argument("increments must be finite; row " + std::to_string(i / 6) + ", component " +
                                  std::to_string(i % 6) + " is not.");
    }
  }
}

void RowProgram::start(const Vector6d& sigma_prime_tilde) {
  prescribed = sigma_prime_tilde;
  previous.setConstant(false);
}

void RowProgram::control(Eigen::Index n, const Vector6d& sigma_prime_tilde, const Vector6d&, IncrementControl& out) {
  const std::size_t row = static_cast<std::size_t>(n) * 6;
  Eigen::Index k = 0;
  for (int j = 0; j < 6; ++j) k += stress_controlled[row + j] ? 1 : 0;
  out.A = UnknownDirections::Zero(6, k);
  out.C = Constraints::Zero(k, 6);
  out.target.resize(k);
  out.Delta_epsilon.setZero();
  out.stage = -1;
  out.fresh = false;
  Eigen::Index u = 0;
  for (int j = 0; j < 6; ++j) {
    const double value = values[row + j];
    if (!stress_controlled[row + j]) {
      out.Delta_epsilon(j) = value;
      previous(j) = false;
      continue;
    }
    // A component that has just switched to stress control starts from its actual stress.
    if (!previous(j)) prescribed(j) = sigma_prime_tilde(j);
    // Adds to the last target, not to the stress reached: from 100, two rows of 10 give 110 and
    // 120 even if the first solve ended at 109.99.
    prescribed(j) += value;
    previous(j) = true;
    // Unit vectors pair unknown strain u with constraint u on the same component j, whose known
    // strain increment stays zero.
    out.A(j, u) = 1.0;
    out.C(u, j) = 1.0;
    out.target(u) = prescribed(j);
    ++u;
  }
}

std::unique_ptr<LoadingProgram> RowProgram::clone() const {
  auto copy = std::make_unique<RowProgram>(*this);
  // Makes the copy's first stress-controlled row read the actual stress instead of a prescribed
  // value copied from the middle of a run.
  copy->previous.setConstant(false);
  return copy;
}
