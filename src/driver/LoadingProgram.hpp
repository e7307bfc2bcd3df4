#pragma once
// A mixed-control loading path as the mixed-control driver runs it: the number of increments
// and, increment by increment, what each prescribes, given where the path has got to.

#include <memory>

#include "IncrementControl.hpp"

class LoadingProgram {
 public:
  // The most increments a program may have: the driver keeps every row of the path (ten million
  // rows take a few gigabytes), so programs refuse more when they are made.
  static constexpr Eigen::Index max_increments = 10'000'000;

  virtual ~LoadingProgram() = default;

  virtual Eigen::Index size() const = 0;
  // Called once before the first increment, with the stress at the start.
  virtual void start(const Vector6d& sigma_prime_tilde) = 0;
  // The control of increment n (0-based), from the stress and the accumulated strain at its start.
  virtual void control(Eigen::Index n, const Vector6d& sigma_prime_tilde, const Vector6d& epsilon,
                       IncrementControl& out) = 0;
  // A fresh copy to run on another model (programs keep what they track along a run).
  virtual std::unique_ptr<LoadingProgram> clone() const = 0;
};
