#pragma once
// One log record being composed: values are streamed in, and the finished line is
// handed to the logger when the record goes out of scope.

#include <Eigen/Core>
#include <sstream>
#include <string>

#include "Severity.hpp"

namespace logging {

class LogRecord {
 public:
  LogRecord(Severity severity, const char* tag, int line) : severity_(severity), tag_(tag), line_(line) {}
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;
  ~LogRecord();

  template <typename T>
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
