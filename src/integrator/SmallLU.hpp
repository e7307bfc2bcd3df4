#pragma once
// LU decomposition with partial pivoting of the implicit solver's small Newton matrices (7 + m
// unknowns), written in the matrix's own storage, and solves with it in place. Plain loops over
// the columns: for sizes below ten, Eigen's general decomposition and its blocked triangular
// solves spend most of their time in set-up and packing, and the kept storage allocates nothing.
// A zero pivot is kept (its column is not scaled) and the solves divide by it, so that a
// singular matrix gives a non-finite solution, which the caller tests.

#include <cmath>
#include <utility>

#include "Types.hpp"

class SmallLU {
 public:
  // Factorises `matrix` (square) in place: its strictly lower part becomes L (unit diagonal),
  // the rest U. The matrix must stay alive and unchanged while solve_in_place is used.
  void compute(Eigen::MatrixXd& matrix) {
    lu = &matrix;
    pivots.resize(matrix.rows());
    // The size of one state variable (7 + 1) with its loops known to the compiler.
    if (matrix.rows() == 8) {
      factorise<8>(matrix.data(), 8);
    } else {
      factorise<0>(matrix.data(), matrix.rows());
    }
  }

  // Overwrites each column of `rhs` (a plain vector or matrix with the matrix's rows) with the
  // solution of A x = column.
  template <typename Rhs>
  void solve_in_place(Eigen::PlainObjectBase<Rhs>& rhs) const {
    const Eigen::Index n = lu->rows();
    for (Eigen::Index c = 0; c < rhs.cols(); ++c) {
      if (n == 8) {
        substitute<8>(rhs.data() + c * n, 8);
      } else {
        substitute<0>(rhs.data() + c * n, n);
      }
    }
  }

 private:
  // N: the size when known at compile time, 0 for `size`.
  template <int N>
  void factorise(double* a, Eigen::Index size) {
    const Eigen::Index n = N > 0 ? N : size;
    for (Eigen::Index k = 0; k < n; ++k) {
      double* column = a + k * n;
      Eigen::Index p = k;
      double largest = std::abs(column[k]);
      for (Eigen::Index i = k + 1; i < n; ++i) {
        if (std::abs(column[i]) > largest) {
          largest = std::abs(column[i]);
          p = i;
        }
      }
      pivots(k) = static_cast<int>(p);
      if (p != k) {
        for (Eigen::Index j = 0; j < n; ++j) std::swap(a[j * n + k], a[j * n + p]);
      }
      if (column[k] == 0.0) continue;
      const double inverse = 1.0 / column[k];
      for (Eigen::Index i = k + 1; i < n; ++i) column[i] *= inverse;
      for (Eigen::Index j = k + 1; j < n; ++j) {
        double* target = a + j * n;
        const double u = target[k];
        if (u == 0.0) continue;
        for (Eigen::Index i = k + 1; i < n; ++i) target[i] -= column[i] * u;
      }
    }
  }

  template <int N>
  void substitute(double* x, Eigen::Index size) const {
    const Eigen::Index n = N > 0 ? N : size;
    const double* a = lu->data();
    for (Eigen::Index k = 0; k < n; ++k) {
      if (pivots(k) != k) std::swap(x[k], x[pivots(k)]);
    }
    for (Eigen::Index k = 0; k < n; ++k) {  // L y = P b
      const double v = x[k];
      if (v == 0.0) continue;
      const double* column = a + k * n;
      for (Eigen::Index i = k + 1; i < n; ++i) x[i] -= column[i] * v;
    }
    for (Eigen::Index k = n - 1; k >= 0; --k) {  // U x = y
      const double* column = a + k * n;
      x[k] /= column[k];
      const double v = x[k];
      for (Eigen::Index i = 0; i < k; ++i) x[i] -= column[i] * v;
    }
  }

  const Eigen::MatrixXd* lu = nullptr;
  Eigen::VectorXi pivots;
};
