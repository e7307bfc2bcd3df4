#include <pybind11/pybind11.h>

#include "DomainError.hpp"
#include "bindings.hpp"

namespace {

// A ValueError raised by a model written in Python (math.sqrt of a negative number, say) is a
// domain error: the substep loop retries the substep smaller. Only a thread that called into
// the interpreter holds an error_already_set, so taking the interpreter lock here is safe.
bool python_value_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    py::gil_scoped_acquire gil;
    return e.matches(PyExc_ValueError);
  } catch (...) {
    return false;
  }
}

}  // namespace

void bind_DomainError(py::module_&) { DomainError::set_foreign_test(&python_value_error); }
