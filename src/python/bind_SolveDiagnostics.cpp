/*
 * Presents the record of a model's last solve to Python as a read-only object that can be printed
 * or turned into a dict. Field access and both conversions come from the shared record_binding
 * helpers.
 */
#include <pybind11/pybind11.h>

#include "RecordBinding.hpp"
#include "SolveDiagnostics.hpp"
#include "bindings.hpp"

void bind_SolveDiagnostics(py::module_& m) {
  // In the example G = 2e5 / 2.6 = 76923, so the trial q is 3 * 76923 * 5e-3 = 1153.85 and alpha =
  // 250 / 1153.85 = 0.2167.
  py::class_<SolveDiagnostics> cls(
      m, "SolveDiagnostics",
      "What the last solve of an elastoplastic model did, read from Elastoplastic.diagnostics (a fresh copy on "
      "every read). The record is reset when a solve starts and filled while it runs, so after a failed solve it "
      "holds what was reached; a solve of an increment already solved changes nothing.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "An isochoric increment from zero stress: the elastic fraction alpha is sigma_y over the trial q = 3 G "
      "Delta_eps_q:\n"
      "\n"
      ">>> import abstract_models\n"
      ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)\n"
      ">>> model.set_Delta_epsilon_tilde([5e-3, -2.5e-3, -2.5e-3, 0.0, 0.0, 0.0])\n"
      ">>> model.solve()\n"
      ">>> d = model.diagnostics\n"
      ">>> print(round(d.alpha, 9), round(250.0 / (3 * 2e5 / (2 * 1.3) * 5e-3), 9))\n"
      "0.216666667 0.216666667\n"
      ">>> print(d.as_dict())\n"
      "{'alpha': 0.21666666666666667, 'unload_reload': False, 'pegasus_iterations': 1, 'substeps_accepted': 1, "
      "'substeps_rejected': 0, 'drift_iterations': 0}");
  // Fields are not writable because a read from the model yields a copy, so an assignment would
  // never reach the model.
  record_binding::def_fields(cls, /*writable=*/false);
  cls.def("as_dict", &record_binding::as_dict<SolveDiagnostics>, "The six fields as a dict, in declaration order.")
      .def(
          "__repr__", [](const SolveDiagnostics& d) { return record_binding::repr(d, "SolveDiagnostics"); },
          "SolveDiagnostics(...) with the six fields.");
}
