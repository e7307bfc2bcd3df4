#pragma once
// Which exceptions of a model's functions say that a trial stress or state lies outside the
// model's domain (a negative p' under a logarithm, a non-finite output): the substep loop
// rejects such a substep and retries it smaller instead of ending the solve. C++ models signal
// it with std::invalid_argument or std::domain_error; the Python module adds a test for the
// exceptions of models written in Python (ValueError). Every other exception is no domain error.

#include <exception>

class DomainError {
 public:
  // Returns true when the exception (a foreign one, not a std::exception) is a domain error;
  // called inside a catch block, on the thread that caught it.
  using ForeignTest = bool (*)(const std::exception_ptr& error);

  static void set_foreign_test(ForeignTest test);
  static bool is_domain_error(const std::exception_ptr& error);
};
