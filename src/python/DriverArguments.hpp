#pragma once
// Arguments and results shared by the driver bindings: the number of threads and the progress
// callback, checked; an array's shape as a message shows it; the Python exception a native
// exception stands for.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <exception>
#include <string>

#include "BatchDriver.hpp"

namespace driver_arguments {

namespace py = pybind11;

// The number of worker threads: None for one per CPU the process may run on, else an int from
// 1 to 4096 (a bool, a float or a str is refused with TypeError, a number out of range with
// ValueError, both naming the argument).
inline unsigned threads(const py::handle& value, const char* name = "threads") {
  if (value.is_none()) return BatchDriver::available_cpus();
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be None (one per CPU the process may run on) or an int; got " +
                         py::repr(value).cast<std::string>() + " (" +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>() + ").");
  }
  int overflow = 0;
  const long long requested = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow == 0 && requested < 1) {
    throw py::value_error(std::string(name) + " must be at least 1; got " + std::to_string(requested) + ".");
  }
  if (overflow != 0 || requested > 4096) {
    throw py::value_error(std::string(name) + " must be at most 4096; got " + py::str(value).cast<std::string>() + ".");
  }
  return static_cast<unsigned>(requested);
}

// A progress callback: None or a callable, refused with TypeError before anything runs.
inline void progress(const py::handle& value, const char* name = "progress") {
  if (!value.is_none() && !PyCallable_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be None or a callable taking the count done; got " +
                         py::repr(value).cast<std::string>() + " (" +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>() + ").");
  }
}

// The shape of an array as Python writes it: (3, 6), (6,).
inline std::string shape_of(const py::array& a) {
  std::string shape;
  for (py::ssize_t k = 0; k < a.ndim(); ++k) shape += (k ? ", " : "") + std::to_string(a.shape(k));
  return "(" + shape + (a.ndim() == 1 ? ",)" : ")");
}

// The Python exception pybind11 would raise for a native exception: rethrown through a bound
// call, so that every registered translator applies. Needs the interpreter lock.
inline py::object as_python_exception(const std::exception_ptr& error) {
  try {
    py::cpp_function([error] { std::rethrow_exception(error); })();
  } catch (py::error_already_set& e) {
    return e.value();
  }
  return py::none();
}

}  // namespace driver_arguments
