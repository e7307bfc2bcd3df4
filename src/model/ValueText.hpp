#pragma once
// Values as text for error messages: "[1, 2.5, nan]" with up to 10 significant digits; and
// the finiteness test of the values that the checks of model outputs apply.

#include <sstream>
#include <string>

#include <Eigen/Core>

template <typename Derived>
std::string value_text(const Eigen::DenseBase<Derived>& values) {
  std::ostringstream out;
  out.precision(10);
  out << '[';
  for (Eigen::Index k = 0; k < values.size(); ++k) out << (k ? ", " : "") << values.derived().coeff(k);
  out << ']';
  return out.str();
}

inline std::string value_text(double value) {
  std::ostringstream out;
  out.precision(10);
  out << value;
  return out.str();
}

// True when every value is finite. v - v is 0 for a finite value and NaN otherwise, and a sum
// of zeros cannot overflow: one subtraction and one addition per value, no branch.
template <typename Derived>
bool all_finite(const Eigen::DenseBase<Derived>& values) {
  return (values.derived().array() - values.derived().array()).sum() == 0.0;
}
