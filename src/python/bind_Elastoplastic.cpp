#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include "PyElastoplastic.hpp"
#include "bindings.hpp"

void bind_Elastoplastic(py::module_& m) {
  py::class_<Elastoplastic, Elastic, PyElastoplastic>(
      m, "Elastoplastic", py::multiple_inheritance(),
      "Base of elastoplastic models: a subclass supplies compute_f, compute_derivatives, compute_D_e and the state "
      "variables; solve() integrates the strain increment set by set_Delta_epsilon_tilde.\n\n"
      "solve() stores nothing unless it succeeds: a non-finite value returned by compute_f, compute_derivatives or "
      "compute_D_e, a setting the algorithm cannot use (FTOL, LTOL, STOL, EPS, DT_MIN, NSUB, MAXITS_PEG, "
      "MAXITS_YSC) or a non-finite increment raises ValueError naming it; Ctrl-C raises KeyboardInterrupt; a solve "
      "started from one of the model's own functions while it solves raises RuntimeError. In each case the stress, "
      "the state and every derived measure are as before, and the outer solve goes on. After a solve, p', q, the "
      "invariants I_1 to J_3, the principal stresses and sigma_prime_tilde all describe the new stress.\n\n"
      "Kept on purpose: a stress state outside the yield surface at the start of a solve is integrated as plastic "
      "from the start with the fatal log record \"Illegal stress state.\" (no exception); a model constructor "
      "sets the process-wide log severity; the settings attribute returns a copy.")
      .def(py::init<>())
      .def_property("settings", &Elastoplastic::get_settings, &Elastoplastic::set_settings,
                    "Integration settings (abstract_records.Settings). Reading returns a copy: change a field of "
                    "the copy and assign it back, e.g. s = model.settings; s.FTOL = 1e-9; model.settings = s. "
                    "Values are checked when a solve first uses them.")
      .def_property_readonly(
          "diagnostics", [](const Elastoplastic& model) { return model.diagnostics; },
          "What the last solve did, as a fresh abstract_records.SolveDiagnostics: the elastic fraction alpha, "
          "whether it unloaded and reloaded, Pegasus iterations, accepted and rejected substeps and drift-correction "
          "iterations.")
      .def("get_state_variables", &Elastoplastic::get_state_variables)
      .def("set_state_variables", &Elastoplastic::set_state_variables);
}
