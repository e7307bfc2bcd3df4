#pragma once
// Values as text for error messages: "[1, 2.5, nan]" with up to 10 significant digits.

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
