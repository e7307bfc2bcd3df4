#include <pybind11/pybind11.h>

#include <sstream>

#include "SolveDiagnostics.hpp"
#include "bindings.hpp"

namespace {

py::dict as_dict(const SolveDiagnostics& d) {
  py::dict out;
  out["alpha"] = d.alpha;
  out["unload_reload"] = d.unload_reload;
  out["pegasus_iterations"] = d.pegasus_iterations;
  out["substeps_accepted"] = d.substeps_accepted;
  out["substeps_rejected"] = d.substeps_rejected;
  out["drift_iterations"] = d.drift_iterations;
  return out;
}

}  // namespace

void bind_SolveDiagnostics(py::module_& m) {
  py::class_<SolveDiagnostics>(
      m, "SolveDiagnostics",
      "What the last solve of an elastoplastic model did, read from Elastoplastic.diagnostics (a fresh copy on "
      "every read). The record is reset when a solve starts and filled while it runs, so after a failed solve it "
      "holds what was reached; a solve of an increment already solved changes nothing.")
      .def_readonly("alpha", &SolveDiagnostics::alpha,
                    "Elastic fraction of the increment: 1 for a wholly elastic increment, 0 for plastic flow from "
                    "the start.")
      .def_readonly("unload_reload", &SolveDiagnostics::unload_reload,
                    "True when the increment started on the yield surface and unloaded before reloading.")
      .def_readonly("pegasus_iterations", &SolveDiagnostics::pegasus_iterations,
                    "Pegasus iterations of the search for alpha.")
      .def_readonly("substeps_accepted", &SolveDiagnostics::substeps_accepted,
                    "Accepted substeps of the plastic part (0 for a wholly elastic increment).")
      .def_readonly("substeps_rejected", &SolveDiagnostics::substeps_rejected,
                    "Substep attempts rejected by the error control.")
      .def_readonly("drift_iterations", &SolveDiagnostics::drift_iterations,
                    "Yield-surface drift-correction iterations summed over the increment.")
      .def("as_dict", &as_dict, "The six fields as a dict, in declaration order.")
      .def("__repr__", [](const SolveDiagnostics& d) {
        std::ostringstream out;
        out << "SolveDiagnostics(alpha=" << py::str(py::float_(d.alpha).attr("__repr__")()).cast<std::string>()
            << ", unload_reload=" << (d.unload_reload ? "True" : "False")
            << ", pegasus_iterations=" << d.pegasus_iterations << ", substeps_accepted=" << d.substeps_accepted
            << ", substeps_rejected=" << d.substeps_rejected << ", drift_iterations=" << d.drift_iterations << ")";
        return out.str();
      }, "SolveDiagnostics(...) with the six fields.");
}
