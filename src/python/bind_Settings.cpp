#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <sstream>

#include "Settings.hpp"
#include "bindings.hpp"

namespace {

bool operator_equal(const Settings& a, const Settings& b) {
  return a.solver == b.solver && a.method == b.method && a.FTOL == b.FTOL && a.LTOL == b.LTOL &&
         a.STOL == b.STOL && a.EPS == b.EPS && a.DT_MIN == b.DT_MIN && a.MAXITS_PEG == b.MAXITS_PEG &&
         a.MAXITS_YSC == b.MAXITS_YSC && a.NSUB == b.NSUB;
}

py::tuple to_tuple(const Settings& s) {
  return py::make_tuple(s.solver, s.method, s.FTOL, s.LTOL, s.STOL, s.EPS, s.DT_MIN, s.MAXITS_PEG, s.MAXITS_YSC,
                        s.NSUB);
}

Settings make(std::string solver, std::string method, double FTOL, double LTOL, double STOL, double EPS,
              double DT_MIN, int MAXITS_PEG, int MAXITS_YSC, int NSUB) {
  return Settings{std::move(solver), std::move(method), FTOL, LTOL, STOL, EPS, DT_MIN, MAXITS_PEG, MAXITS_YSC, NSUB};
}

}  // namespace

void bind_Settings(py::module_& m) {
  const Settings d;
  py::class_<Settings>(m, "Settings",
                       "Integration settings of an elastoplastic model.\n\n"
                       "solver: \"Explicit\"; method: \"ModifiedEuler\" or \"RKDP\"; FTOL: yield function tolerance; "
                       "LTOL: unload-reload tolerance; STOL: relative error tolerance of a substep; EPS: lower bound "
                       "of the error; DT_MIN: smallest pseudo-time substep; MAXITS_PEG: Pegasus iterations; "
                       "MAXITS_YSC: drift correction iterations; NSUB: subdivisions when refining alpha.")
      .def(py::init(&make), py::kw_only(), py::arg("solver") = d.solver, py::arg("method") = d.method,
           py::arg("FTOL") = d.FTOL, py::arg("LTOL") = d.LTOL, py::arg("STOL") = d.STOL, py::arg("EPS") = d.EPS,
           py::arg("DT_MIN") = d.DT_MIN, py::arg("MAXITS_PEG") = d.MAXITS_PEG, py::arg("MAXITS_YSC") = d.MAXITS_YSC,
           py::arg("NSUB") = d.NSUB,
           "Settings with the given fields (keywords only) and the defaults for the rest.")
      .def_readwrite("solver", &Settings::solver, "Integration solver; only \"Explicit\" (explicit substepping).")
      .def_readwrite("method", &Settings::method, "Explicit scheme: \"ModifiedEuler\" (second order, default) or \"RKDP\" (Runge-Kutta-Dormand-Prince 5(4)).")
      .def_readwrite("FTOL", &Settings::FTOL, "Tolerance on the yield function value (in the units of f): on the surface when abs(f) <= FTOL; the drift correction stops there.")
      .def_readwrite("LTOL", &Settings::LTOL, "Tolerance of the unload-reload check at a start on the yield surface.")
      .def_readwrite("STOL", &Settings::STOL, "Relative error tolerance of a substep: accepted when its error estimate is below STOL.")
      .def_readwrite("EPS", &Settings::EPS, "Lower bound of a substep's relative error estimate.")
      .def_readwrite("DT_MIN", &Settings::DT_MIN, "Smallest substep, as a fraction of the plastic part of the increment.")
      .def_readwrite("MAXITS_PEG", &Settings::MAXITS_PEG, "Maximum number of Pegasus iterations when finding the elastic fraction.")
      .def_readwrite("MAXITS_YSC", &Settings::MAXITS_YSC, "Maximum number of yield-surface drift correction iterations; ValueError beyond.")
      .def_readwrite("NSUB", &Settings::NSUB, "Number of subdivisions when the bounds on the elastic fraction are refined (unload-reload).")
      .def("__eq__", [](const Settings& a, py::object b) -> py::object {
             if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(operator_equal(a, b.cast<const Settings&>()));
           }, py::arg("other"), py::pos_only(), "Equal when every field is equal.")
      .def("__ne__", [](const Settings& a, py::object b) -> py::object {
             if (!py::isinstance<Settings>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(!operator_equal(a, b.cast<const Settings&>()));
           }, py::arg("other"), py::pos_only(), "Different when any field differs.")
      .attr("__hash__") = py::none();
  py::class_<Settings>(m.attr("Settings"))
      .def("__repr__", [](const Settings& s) {
        py::object r = py::module_::import("builtins").attr("repr");
        std::ostringstream out;
        out << "Settings(solver=" << py::str(r(s.solver)).cast<std::string>()
            << ", method=" << py::str(r(s.method)).cast<std::string>()
            << ", FTOL=" << py::str(r(s.FTOL)).cast<std::string>() << ", LTOL=" << py::str(r(s.LTOL)).cast<std::string>()
            << ", STOL=" << py::str(r(s.STOL)).cast<std::string>() << ", EPS=" << py::str(r(s.EPS)).cast<std::string>()
            << ", DT_MIN=" << py::str(r(s.DT_MIN)).cast<std::string>() << ", MAXITS_PEG=" << s.MAXITS_PEG
            << ", MAXITS_YSC=" << s.MAXITS_YSC << ", NSUB=" << s.NSUB << ")";
        return out.str();
      }, "Settings(...) with every field, as the constructor takes them.")
      .def("__copy__", [](const Settings& s) { return Settings(s); }, "An independent copy.")
      .def("__deepcopy__", [](const Settings& s, py::dict) { return Settings(s); }, py::arg("memo"),
           "An independent copy.")
      .def(py::pickle(&to_tuple, [](py::tuple t) {
        if (t.size() != 10) throw std::runtime_error("Invalid state for Settings: expected 10 fields.");
        return make(t[0].cast<std::string>(), t[1].cast<std::string>(), t[2].cast<double>(), t[3].cast<double>(),
                    t[4].cast<double>(), t[5].cast<double>(), t[6].cast<double>(), t[7].cast<int>(),
                    t[8].cast<int>(), t[9].cast<int>());
      }));
}
