#pragma once
// Fresh NumPy copies of native values for the arguments of Python overrides. A plain
// C-ordered array filled in place costs less than pybind11's general Eigen conversion, which
// moves the value to the heap and ties it to the array through a capsule.

#include <pybind11/numpy.h>

#include <algorithm>

#include "Types.hpp"

namespace array_copies {

inline pybind11::array_t<double> to_array(const Matrix3d& m) {
  pybind11::array_t<double> a({3, 3});
  double* out = a.mutable_data();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[3 * i + j] = m(i, j);
  }
  return a;
}

template <typename Derived>
pybind11::array_t<double> to_array(const Eigen::MatrixBase<Derived>& v) {
  static_assert(Derived::ColsAtCompileTime == 1, "column vectors only");
  pybind11::array_t<double> a(static_cast<pybind11::ssize_t>(v.size()));
  std::copy(v.derived().data(), v.derived().data() + v.size(), a.mutable_data());
  return a;
}

}  // namespace array_copies
