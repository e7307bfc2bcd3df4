#include <pybind11/pybind11.h>

#include "InterruptHook.hpp"
#include "Interrupted.hpp"
#include "bindings.hpp"

namespace {

// Runs the interpreter's signal handlers when the calling thread holds the interpreter lock
// (other threads cannot). A handler that raises (KeyboardInterrupt for Ctrl-C) ends the native
// loop with that very exception.
bool python_signal_pending() {
  if (PyGILState_Check() == 0) return false;
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  return false;
}

}  // namespace

void bind_InterruptHook(py::module_&) {
  InterruptHook::set(&python_signal_pending);
  // A hook installed by native code that only reports the signal.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Interrupted&) {
      if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
  });
}
