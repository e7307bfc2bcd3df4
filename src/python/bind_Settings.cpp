#include <pybind11/pybind11.h>

#include "RecordBinding.hpp"
#include "Settings.hpp"
#include "bindings.hpp"

void bind_Settings(py::module_& m) {
  py::class_<Settings> cls(m, "Settings",
                           "Integration settings of an elastoplastic model.\n\n"
                           "solver: \"Explicit\" or \"Implicit\"; method: \"ModifiedEuler\" or \"RKDP\"; FTOL: yield function "
                           "tolerance; LTOL: unload-reload tolerance; STOL: relative error tolerance of a substep; EPS: "
                           "lower bound of the error; DT_MIN: smallest pseudo-time substep; MAXITS_PEG: Pegasus "
                           "iterations; MAXITS_YSC: drift correction iterations; NSUB: subdivisions when refining "
                           "alpha.");
  record_binding::def_keyword_init(cls, "Settings with the given fields (keywords only) and the defaults for the rest.");
  record_binding::def_fields(cls, /*writable=*/true);
  cls.def("__eq__", [](const Settings& a, py::object b) -> py::object {
       if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
       return py::bool_(a == b.cast<const Settings&>());
     }, py::arg("other"), py::pos_only(), "Equal when every field is equal.")
      .def("__ne__", [](const Settings& a, py::object b) -> py::object {
        if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(a != b.cast<const Settings&>());
      }, py::arg("other"), py::pos_only(), "Different when any field differs.")
      .attr("__hash__") = py::none();
  cls.def("__repr__", [](const Settings& s) { return record_binding::repr(s, "Settings"); },
          "Settings(...) with every field, as the constructor takes them.")
      .def("__copy__", [](const Settings& s) { return Settings(s); }, "An independent copy.")
      .def("__deepcopy__", [](const Settings& s, py::dict) { return Settings(s); }, py::arg("memo"),
           "An independent copy.")
      .def(py::pickle(&record_binding::state<Settings>,
                      [](const py::tuple& t) { return record_binding::from_state<Settings>(t, "Settings"); }));
}
