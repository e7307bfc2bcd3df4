#pragma once
// One log record being composed: values are streamed in, and the finished line is
// handed to the logger when the record goes out of scope.

#include <Eigen/Core>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "Severity.hpp"

namespace logging {

namespace detail {
// True for every Eigen type, plain matrices and expressions alike (anything derived from
// some Eigen::EigenBase<X>).
template <typename Derived>
std::true_type is_eigen_test(const Eigen::EigenBase<Derived>*);
std::false_type is_eigen_test(...);
template <typename T>
using is_eigen = decltype(is_eigen_test(std::declval<const T*>()));
}  // namespace detail

class LogRecord {
 public:
  LogRecord(Severity severity, const char* tag, int line) : severity_(severity), tag_(tag), line_(line) {}
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  ~LogRecord();

  // Eigen values are excluded here: an exact template match would otherwise win over the
  // vector overload below and print Eigen's one-entry-per-line layout.
  template <typename T, typename std::enable_if<!detail::is_eigen<T>::value, int>::type = 0>
  LogRecord& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  // Vectors print as "[a, b, c]" ("[]" when empty), each entry in the stream's default format.
  template <typename Derived>
  LogRecord& operator<<(const Eigen::MatrixBase<Derived>& vector) {
    stream_ << '[';
    for (Eigen::Index i = 0; i < vector.size(); ++i) {
      if (i > 0) stream_ << ", ";
      stream_ << vector(i);
    }
    stream_ << ']';
    return *this;
  }

 private:
  Severity severity_;
  const char* tag_;
  int line_;
  std::ostringstream stream_;
};

}  // namespace logging
