#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>

#include "ModifiedCamClay.hpp"
#include "bind_FunctionCounters.hpp"
#include "models_bindings.hpp"
#include "PyNativeModel.hpp"

namespace {

// T is the model itself, or its trampoline for a Python subclass.
template <typename T>
std::unique_ptr<T> make(double M, std::optional<double> lambda_, std::optional<double> lam,
                                      double kappa, std::optional<double> nu, std::optional<double> G, double e0,
                                      double pc, const std::string& log_severity) {
  if (lambda_.has_value() == lam.has_value()) throw py::type_error("Give exactly one of lambda_ and lam.");
  if (nu.has_value() == G.has_value()) throw py::type_error("Give exactly one of nu and G.");
  return std::make_unique<T>(M, lambda_ ? *lambda_ : *lam, kappa, nu ? *nu : 0.0, G ? *G : 0.0, e0,
                                           pc, log_severity);
}

}  // namespace

void bind_ModifiedCamClay(py::module_& m) {
  py::class_<ModifiedCamClay, Elastoplastic, PyNativeModel<ModifiedCamClay>> cls(
      m, "ModifiedCamClay",
      "Modified Cam Clay written in C++: f = q^2 + M^2 p' (p' - p'_c), associated flow, K = v p'/kappa with v = 1 + "
      "e0, shear modulus from nu or a constant G, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression "
      "positive; state variables [pc]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, "
      "compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods.");
  cls.def(py::init(&make<ModifiedCamClay>, &make<PyNativeModel<ModifiedCamClay>>), py::kw_only(), py::arg("M"), py::arg("lambda_") = py::none(), py::arg("lam") = py::none(),
          py::arg("kappa"), py::arg("nu") = py::none(), py::arg("G") = py::none(), py::arg("e0"), py::arg("pc"),
          py::arg("log_severity") = "none")
      .def_readonly("M", &ModifiedCamClay::M)
      .def_readonly("lambda_", &ModifiedCamClay::lambda)
      .def_readonly("kappa", &ModifiedCamClay::kappa)
      .def_readonly("e0", &ModifiedCamClay::e0)
      .def_readonly("v", &ModifiedCamClay::v)
      .def_readonly("pc", &ModifiedCamClay::pc)
      .def("compute_f", &ModifiedCamClay::compute_f)
      .def("compute_derivatives", &ModifiedCamClay::compute_derivatives)
      .def("compute_D_e", &ModifiedCamClay::compute_D_e);
  add_function_counters(cls);
}
