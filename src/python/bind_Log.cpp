// The option that hands the native log's records to Python's logging (logger "abstract")
// instead of the console.

#include "Logger.hpp"
#include "bindings.hpp"

namespace {

using logging::Severity;

// Python logging levels; verbose sits below DEBUG, at 5.
int python_level(Severity severity) {
  switch (severity) {
    case Severity::fatal: return 50;
    case Severity::error: return 40;
    case Severity::warning: return 30;
    case Severity::info: return 20;
    case Severity::debug: return 10;
    default: return 5;
  }
}

// Called from a record's destructor, possibly on a thread without the GIL and possibly while
// a Python exception is pending: nothing may escape, and the pending error is kept.
void python_sink(Severity severity, const char* tag, int line, const std::string& message) {
  if (!Py_IsInitialized()) return;
  py::gil_scoped_acquire gil;
  py::error_scope pending;
  try {
    py::object logger = py::module_::import("logging").attr("getLogger")("abstract");
    const int level = python_level(severity);
    if (!logger.attr("isEnabledFor")(level).cast<bool>()) return;
    // funcName carries "Class::method" and lineno the native line, so a Formatter can show them.
    py::object record =
        logger.attr("makeRecord")(logger.attr("name"), level, "<native>", line, message, py::tuple(), py::none(), tag);
    logger.attr("handle")(record);
  } catch (py::error_already_set& error) {
    // Ctrl-C that arrived while the record was handled: signal it again, so the interpreter (or
    // the interrupt check of a native loop) raises KeyboardInterrupt at its next check.
    if (error.matches(PyExc_KeyboardInterrupt)) {
      PyErr_SetInterrupt();
    } else {
      error.discard_as_unraisable("abstract log record");
    }
  } catch (...) {
  }
}

}  // namespace

void bind_Log(py::module_& m) {
  m.def(
      "log_to_python",
      [](bool enable) {
        const bool previous = logging::Logger::get_sink() != nullptr;
        if (enable) {
          py::module_ py_logging = py::module_::import("logging");
          if (py_logging.attr("getLevelName")(5).cast<std::string>() == "Level 5") {
            py_logging.attr("addLevelName")(5, "VERBOSE");
          }
        }
        logging::Logger::set_sink(enable ? &python_sink : nullptr);
        return previous;
      },
      py::arg("enable") = true,
      R"doc(Send the log's records to Python's ``logging`` (logger ``"abstract"``) or back to standard output.

Parameters
----------
enable : bool
    True (the default) hands every record to ``logging.getLogger("abstract")``; False
    restores the console output, which is also the behaviour until this is called.

Returns
-------
bool
    Whether records went to Python before this call, so that a caller can restore it.

Notes
-----
The threshold set with :meth:`Model.initialise_log` still decides which records are made;
the ``"abstract"`` logger, its level and handlers then filter and route them. Severities map
to ``CRITICAL`` (fatal), ``ERROR``, ``WARNING``, ``INFO``, ``DEBUG`` and level 5, named
``VERBOSE`` (verbose). A record's ``funcName`` is the native ``Class::method`` and its
``lineno`` the native line. The option is process-wide.

Examples
--------
A solve that starts outside the yield surface makes a fatal record, which reaches a handler of the
``"abstract"`` logger:

>>> import logging, abstract, abstract_models
>>> class Show(logging.Handler):
...     def emit(self, record):
...         print(record.levelname, record.getMessage())
>>> handler = Show()
>>> logging.getLogger("abstract").addHandler(handler)
>>> previous = abstract.log_to_python()
>>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0, log_severity="fatal")
>>> model.set_sigma_prime_tilde([400.0, 0.0, 0.0, 0.0, 0.0, 0.0])          # q = 400 > sigma_y
>>> model.set_Delta_epsilon_tilde([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0])
>>> model.solve()
CRITICAL Illegal stress state.
>>> model.initialise_log("none")                   # as it was: the log off, records to standard output
>>> logging.getLogger("abstract").removeHandler(handler)
>>> _ = abstract.log_to_python(previous)
)doc");
}
