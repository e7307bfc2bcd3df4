#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>

#include "ModifiedCamClay.hpp"
#include "Pickling.hpp"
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

// The constructor arguments a pickle holds.
template <>
struct pickling::NativeParameters<ModifiedCamClay> {
  static py::tuple parameters(const ModifiedCamClay& m) { return py::make_tuple(m.M, m.lambda, m.kappa, m.nu, m.G, m.e0, m.pc); }
  template <class Target>
  static std::unique_ptr<Target> make(const py::tuple& p, const char* name) {
    const auto [M, lambda, kappa, nu, G, e0, pc] =
        pickling::parameters<7>(p, {"M", "lambda", "kappa", "nu", "G", "e0", "pc"}, name);
    return std::make_unique<Target>(M, lambda, kappa, nu, G, e0, pc);
  }
};

void bind_ModifiedCamClay(py::module_& m) {
  py::class_<ModifiedCamClay, Elastoplastic, PyNativeModel<ModifiedCamClay>> cls(
      m, "ModifiedCamClay",
      "Modified Cam Clay written in C++: f = q^2 + M^2 p' (p' - p'_c), associated flow, K = v p'/kappa with v = 1 + "
      "e0, shear modulus from nu or a constant G, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression "
      "positive; state variables [pc]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, "
      "compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods."
      R"doc(

Parameters
----------
M : float
    Slope of the critical state line in the p'-q plane.
lambda_ or lam : float
    Slope of the normal compression line in e-ln p' (give exactly one of the two names).
kappa : float
    Slope of the unloading-reloading line in e-ln p'.
nu or G : float
    Poisson's ratio (G follows K = v p'/kappa) or a constant shear modulus (give exactly one).
e0 : float
    Void ratio; the specific volume v = 1 + e0 stays constant.
pc : float
    Initial preconsolidation pressure p'_c, the state variable.
log_severity : str
    Threshold of the process-wide log set on construction ("none" by default).)doc");
  cls.def(py::init(&make<ModifiedCamClay>, &make<PyNativeModel<ModifiedCamClay>>), py::kw_only(), py::arg("M"), py::arg("lambda_") = py::none(), py::arg("lam") = py::none(),
          py::arg("kappa"), py::arg("nu") = py::none(), py::arg("G") = py::none(), py::arg("e0"), py::arg("pc"),
          py::arg("log_severity") = "none",
          "Keyword arguments only; see the class documentation for their meaning.")
      .def_readonly("M", &ModifiedCamClay::M, "Slope of the critical state line.")
      .def_readonly("lambda_", &ModifiedCamClay::lambda, "Slope of the normal compression line (e-ln p').")
      .def_readonly("kappa", &ModifiedCamClay::kappa, "Slope of the unloading-reloading line (e-ln p').")
      .def_readonly("e0", &ModifiedCamClay::e0, "Void ratio.")
      .def_readonly("v", &ModifiedCamClay::v, "Specific volume 1 + e0.")
      .def_readonly("pc", &ModifiedCamClay::pc, "Current preconsolidation pressure p'_c (the state variable).")
      .def("compute_f", &ModifiedCamClay::compute_f, py::arg("sigma_prime"), py::arg("state"), py::pos_only(),
           "Yield function f = q^2 + M^2 p' (p' - p'_c) at a 3x3 stress and state [pc].")
      .def("compute_derivatives", &ModifiedCamClay::compute_derivatives, py::arg("sigma_prime"), py::arg("state"), py::pos_only(),
           "Gradients of f (associated flow: both the same), H_s and B_s for state [pc].")
      .def("compute_D_e", &ModifiedCamClay::compute_D_e, py::arg("sigma_prime"), py::arg("Delta_epsilon"), py::pos_only(),
           "6x6 elastic matrix with K = v p'/kappa at the given stress and G from nu or constant.");
  cls.def(pickling::native_model<ModifiedCamClay, PyNativeModel<ModifiedCamClay>>("ModifiedCamClay"));
  add_function_counters(cls);
}
