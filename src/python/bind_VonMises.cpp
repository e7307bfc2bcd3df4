#include <pybind11/eigen.h>

#include "VonMises.hpp"
#include "bind_FunctionCounters.hpp"
#include "models_bindings.hpp"
#include "PyNativeModel.hpp"

void bind_VonMises(py::module_& m) {
  py::class_<VonMises, Elastoplastic, PyNativeModel<VonMises>> cls(
      m, "VonMises",
      "Von Mises plasticity with linear isotropic hardening written in C++: f = q - sigma_y, associated flow, "
      "constant isotropic elasticity (E, nu), dsigma_y = H deps_eq^p. State variables [sigma_y]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, "
      "compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods.");
  cls.def(py::init<double, double, double, double, std::string>(), py::kw_only(), py::arg("E"), py::arg("nu"),
          py::arg("sigma_y"), py::arg("H"), py::arg("log_severity") = "none")
      .def_readonly("E", &VonMises::E)
      .def_readonly("nu", &VonMises::nu)
      .def_readonly("H", &VonMises::H)
      .def_readonly("sigma_y", &VonMises::sigma_y)
      .def("compute_f", &VonMises::compute_f)
      .def("compute_derivatives", &VonMises::compute_derivatives)
      .def("compute_D_e", &VonMises::compute_D_e);
  add_function_counters(cls);
}
