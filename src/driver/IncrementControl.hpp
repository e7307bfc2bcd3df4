#pragma once
// What one increment of a mixed-control path prescribes. The strain increment is
// Delta_epsilon + A x: Delta_epsilon holds the known part and the k columns of A the strain
// directions of the k unknowns x (k <= 6), which the k constraints C sigma' = target fix at the
// end of the increment. Fixed-capacity Eigen types: no heap allocation.

#include "Types.hpp"

using UnknownDirections = Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::ColMajor, 6, 6>;   // 6 x k
using Constraints = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::RowMajor, 6, 6>;         // k x 6
using ConstraintVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1>;    // k
using ConstraintMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, 6, 6>;  // k x k

struct IncrementControl {
  Vector6d Delta_epsilon = Vector6d::Zero();
  UnknownDirections A = UnknownDirections(6, 0);
  Constraints C = Constraints(0, 6);
  ConstraintVector target = ConstraintVector(0);
  int stage = -1;      // the stage of a loading program the increment belongs to (-1: none)
  bool fresh = false;  // the first increment of a stage: the iteration starts afresh

  Eigen::Index unknowns() const { return A.cols(); }
  // The same kind of control (same directions and constraints), so a tangent can be reused.
  bool same_kind(const IncrementControl& other) const {
    return A.cols() == other.A.cols() && A == other.A && C == other.C;
  }
};
