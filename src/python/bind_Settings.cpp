/*
 * Gives Python a mutable value type for the integration settings, with keyword construction,
 * comparison by value, copying and pickling. The record_binding helpers supply the constructor,
 * the field access, the text form and the pickle state, while the comparison and copy methods are
 * written out here. A changed object affects a model only once it is assigned back to it.
 */
#include <pybind11/pybind11.h>

#include "RecordBinding.hpp"
#include "Settings.hpp"
#include "bindings.hpp"

void bind_Settings(py::module_& m) {
  py::class_<Settings> cls(
      m, "Settings",
      "Integration settings of an elastoplastic model.\n\n"
      "solver: \"Explicit\" or \"Implicit\"; method: \"ModifiedEuler\" or \"RKDP\"; FTOL: yield function "
      "tolerance; LTOL: unload-reload tolerance; STOL: relative error tolerance of a substep; EPS: "
      "lower bound of the error; DT_MIN: smallest pseudo-time substep; MAXITS_PEG: Pegasus "
      "iterations; MAXITS_YSC: drift correction iterations; NSUB: subdivisions when refining "
      "alpha.\n"
      "\n"
      "Examples\n"
      "--------\n"
      "Read from a model as a copy, changed, and assigned back:\n"
      "\n"
      ">>> import abstract_models, abstract_records\n"
      ">>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)\n"
      ">>> settings = model.settings\n"
      ">>> settings.STOL, settings.method = 1e-6, \"RKDP\"\n"
      ">>> model.settings = settings\n"
      ">>> print(model.settings.STOL, model.settings.method, model.settings == abstract_records.Settings())\n"
      "1e-06 RKDP False\n"
      ">>> abstract_records.Settings(FTOL=1e-10)\n"
      "Settings(solver='Explicit', method='ModifiedEuler', FTOL=1e-10, LTOL=1e-06, STOL=0.0001, EPS=1e-16, "
      "DT_MIN=1e-06, MAXITS_PEG=10, MAXITS_YSC=30, NSUB=10)");
  record_binding::def_keyword_init(cls,
                                   "Settings with the given fields (keywords only) and the defaults for the rest.");
  record_binding::def_fields(cls, /*writable=*/true);
  // Setting __hash__ to None at the end of this chain makes instances unhashable: they compare by
  // value and can be changed, so a stored hash could stop matching and dict lookups would fail.
  cls.def(
         "__eq__",
         [](const Settings& a, py::object b) -> py::object {
           // Returning NotImplemented lets Python try the other operand and then fall back to
           // identity, so settings == 3 is False instead of a TypeError. The singleton is
           // borrowed, hence reinterpret_borrow to add a reference.
           if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
           return py::bool_(a == b.cast<const Settings&>());
         },
         py::arg("other"), py::pos_only(), "Equal when every field is equal.")
      .def(
          "__ne__",
          [](const Settings& a, py::object b) -> py::object {
            if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            return py::bool_(a != b.cast<const Settings&>());
          },
          py::arg("other"), py::pos_only(), "Different when any field differs.")
      .attr("__hash__") = py::none();
  // Both copy methods use the C++ copy constructor; the memo argument is required by Python's
  // deepcopy protocol and is not consulted.
  cls.def(
         "__repr__", [](const Settings& s) { return record_binding::repr(s, "Settings"); },
         "Settings(...) with every field, as the constructor takes them.")
      .def(
          "__copy__", [](const Settings& s) { return Settings(s); }, "An independent copy.")
      .def(
          "__deepcopy__", [](const Settings& s, py::dict) { return Settings(s); }, py::arg("memo"),
          "An independent copy.")
      .def(py::pickle(&record_binding::state<Settings>,
                      [](const py::tuple& t) { return record_binding::from_state<Settings>(t, "Settings"); }));
}
