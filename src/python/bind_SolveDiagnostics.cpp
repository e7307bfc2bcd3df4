/*
 * Publishes the SolveDiagnostics record to Python as a class whose fields are registered as not
 * writable. Field access, the dict and the printed form all go through the record_binding
 * templates, so the three are maintained there and not here.
 */
#include <pybind11/pybind11.h>

#include "RecordBinding.hpp"
#include "SolveDiagnostics.hpp"
#include "bindings.hpp"

void bind_SolveDiagnostics(py::module_& m) {
  py::class_<SolveDiagnostics> cls(
      m, "SolveDiagnostics",
      "What the last solve of an elastoplastic model did, read from Elastoplastic.diagnostics (a fresh copy on "
      "every read). The record is reset when a solve starts and filled while it runs, so after a failed solve it "
      "holds what was reached; a solve of an increment already solved changes nothing.");
  record_binding::def_fields(cls, /*writable=*/false);
  cls.def("as_dict", &record_binding::as_dict<SolveDiagnostics>, "The six fields as a dict, in declaration order.")
      .def("__repr__", [](const SolveDiagnostics& d) { return record_binding::repr(d, "SolveDiagnostics"); },
           "SolveDiagnostics(...) with the six fields.");
}
