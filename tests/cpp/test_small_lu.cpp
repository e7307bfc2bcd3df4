// The implicit solver's small LU decomposition: solutions of systems built from a known solution,
// with the pivoting a zero diagonal forces, on the size whose loops are fixed at compile time and
// on others; a singular matrix gives a non-finite solution.

#include <gtest/gtest.h>

#include <cmath>

#include "SmallLU.hpp"

namespace {

// A well-conditioned matrix whose leading diagonal entry is zero, so that the first column must
// be pivoted.
Eigen::MatrixXd pivoting_matrix(Eigen::Index n) {
  Eigen::MatrixXd A = Eigen::MatrixXd::Random(n, n) + 4.0 * Eigen::MatrixXd::Identity(n, n);
  A(0, 0) = 0.0;
  return A;
}

}  // namespace

class SmallLUSize : public ::testing::TestWithParam<int> {};

TEST_P(SmallLUSize, SolvesForKnownSolutions) {
  const Eigen::Index n = GetParam();
  const Eigen::MatrixXd A = pivoting_matrix(n);
  const Eigen::MatrixXd X = Eigen::MatrixXd::Random(n, 6);
  Eigen::MatrixXd rhs = A * X;
  Eigen::VectorXd x = X.col(2);
  Eigen::VectorXd b = A * x;
  Eigen::MatrixXd factors = A;
  SmallLU lu;
  lu.compute(factors);
  lu.solve_in_place(rhs);
  lu.solve_in_place(b);
  EXPECT_LT((rhs - X).cwiseAbs().maxCoeff(), 1e-13 * X.cwiseAbs().maxCoeff());
  EXPECT_LT((b - x).cwiseAbs().maxCoeff(), 1e-13 * x.cwiseAbs().maxCoeff());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallLUSize, ::testing::Values(2, 3, 8, 11));

TEST(SmallLU, SingularMatrixGivesANonFiniteSolution) {
  for (const Eigen::Index n : {8, 9}) {
    Eigen::MatrixXd A = pivoting_matrix(n);
    A.col(3).setZero();
    Eigen::VectorXd b = Eigen::VectorXd::Ones(n);
    SmallLU lu;
    lu.compute(A);
    lu.solve_in_place(b);
    EXPECT_FALSE(b.allFinite()) << "size " << n;
  }
}
