#pragma once
// The drivers' access to a model from Python: a model whose Python class redefines solve,
// set_Delta_epsilon_tilde or set_sigma_prime_tilde is stepped through those methods (native
// code never reaches them);
// a model error is what the Python element tests treat as one (ValueError, RuntimeError,
// ArithmeticError and the native exceptions that become them), never an interrupt.

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <functional>
#include <typeinfo>

#include "ModelStepper.hpp"

namespace python_stepper {

namespace py = pybind11;

// True when the model's Python class redefines how an increment is set or solved: solve,
// set_Delta_epsilon_tilde or set_sigma_prime_tilde.
inline bool redefines_solve(const py::handle& model) {
  const py::object base = py::module_::import("abstract").attr("Model");
  const py::object type = py::type::of(model);
  for (const char* name : {"solve", "set_Delta_epsilon_tilde", "set_sigma_prime_tilde"}) {
    if (!type.attr(name).is(base.attr(name))) return true;
  }
  return false;
}

// True when the model's Python class is a bound native class itself (not a Python subclass,
// whose functions go through the trampoline and take the interpreter lock on every call) and the
// C++ object is of that very class (pybind11 maps a trampoline's typeid to its class too, so
// typeid alone does not tell). Such a model, unless its class redefines solving, runs without the
// interpreter: it may run with the lock released.
inline bool is_native_class(const py::handle& model, Model& native) {
  const py::handle type = py::type::of(model);
  const py::detail::type_info* info = py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(type.ptr()));
  return info != nullptr && reinterpret_cast<PyObject*>(info->type) == type.ptr() && info->cpptype != nullptr &&
         *info->cpptype == typeid(native);
}

// A model error as the Python element tests count one: a Python ValueError, RuntimeError or
// ArithmeticError, pybind11's exceptions that become one, and the native model errors
// (ModelStepper's); not a TypeError, a KeyError, an interrupt.
inline bool is_model_error(const ModelStepper& stepper, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    py::gil_scoped_acquire gil;
    return e.matches(PyExc_ValueError) || e.matches(PyExc_RuntimeError) || e.matches(PyExc_ArithmeticError);
  } catch (const py::value_error&) {
    return true;
  } catch (const py::cast_error&) {  // RuntimeError in Python
    return true;
  } catch (const py::builtin_exception&) {
    return false;
  } catch (...) {
  }
  return stepper.ModelStepper::is_model_error(error);
}

class PythonStepper : public ModelStepper {
 public:
  // `object` is the Python object of `model`; its methods are called when its class redefines solve.
  PythonStepper(py::object object, Model& model)
      : ModelStepper(model),
        object(std::move(object)),
        through_python(redefines_solve(this->object)),
        native(!through_python && python_stepper::is_native_class(this->object, model)) {}
  ~PythonStepper() override {
    py::gil_scoped_acquire gil;
    object = py::object();
  }

  void step(const Vector6d& Delta_epsilon_tilde) override {
    if (!through_python) {
      ModelStepper::step(Delta_epsilon_tilde);
      return;
    }
    py::gil_scoped_acquire gil;
    object.attr("set_Delta_epsilon_tilde")(Delta_epsilon_tilde);
    object.attr("solve")();
  }
  void set_stress(const Vector6d& sigma_prime_tilde) override {
    if (!through_python) {
      ModelStepper::set_stress(sigma_prime_tilde);
      return;
    }
    py::gil_scoped_acquire gil;
    object.attr("set_sigma_prime_tilde")(sigma_prime_tilde);
  }
  bool is_model_error(const std::exception_ptr& error) const override {
    return python_stepper::is_model_error(*this, error);
  }
  bool runs_natively() const override { return native; }
  // Interrupted, and a KeyboardInterrupt or SystemExit raised in Python.
  bool is_interrupt(const std::exception_ptr& error) const override {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      py::gil_scoped_acquire gil;
      return e.matches(PyExc_KeyboardInterrupt) || e.matches(PyExc_SystemExit);
    } catch (...) {
    }
    return ModelStepper::is_interrupt(error);
  }

 private:
  py::object object;
  bool through_python;
  bool native;
};

// Every `period` of wall-clock time at most, on the thread that called the binding: Python's
// signal handlers (a KeyboardInterrupt ends the run) and an optional callback (a progress bar),
// with the interpreter lock taken for them; in between a call costs a clock reading.
class Ticker {
 public:
  explicit Ticker(std::function<void()> callback = {}, std::chrono::milliseconds period = std::chrono::milliseconds(20))
      : callback(std::move(callback)), period(period), last(std::chrono::steady_clock::now()) {}

  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < period) return;
    last = now;
    tick();
  }
  void tick() {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (callback) callback();
  }

 private:
  std::function<void()> callback;
  std::chrono::milliseconds period;
  std::chrono::steady_clock::time_point last;
};

}  // namespace python_stepper
