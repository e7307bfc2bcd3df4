/*
 * Makes the C++ Von Mises model constructible, readable, callable and picklable from Python. A
 * dictionary built on demand describes its parameters and its single state variable, and the name
 * and unit properties read from it. The constructor is bound directly, since no parameter has an
 * alternative name to settle first. Pickling stores the four numbers the constructor needs and
 * passes them back to it in the same order.
 */
#include <pybind11/eigen.h>
#include <pybind11/typing.h>

#include "Pickling.hpp"
#include "VonMises.hpp"
#include "bind_FunctionCounters.hpp"
#include "models_bindings.hpp"
#include "PyNativeModel.hpp"

namespace {

using namespace pybind11::literals;

// The definition every version of the model shares (abstract_lab.definitions wraps it, the
// compiled model of abstract_jit.models is built on it): the keywords of the parameters in the
// constructor's order, their defaults and the state variables.
py::dict definition() {
  // A fresh dict for each call keeps edits made by one Python caller from reaching another.
  py::dict d;
  d["parameters"] = py::make_tuple("E", "nu", "sigma_y", "H");
  // Empty entries are kept so that code reading a definition finds the same keys whichever model
  // it comes from.
  d["aliases"] = py::dict();
  // This default is stated again in the py::arg for H in the constructor binding; the two have to
  // agree.
  d["defaults"] = py::dict("H"_a = 0.0);
  d["unset"] = py::dict();
  d["alternatives"] = py::tuple();
  // There is one layout, and its key "hardening" is what the name and unit properties below look
  // up.
  d["state_variables"] = py::dict("hardening"_a = py::make_tuple("sigma_y"));
  d["state_variable_units"] = py::dict("hardening"_a = py::make_tuple("stress"));
  d["yield_function"] = "f = q - sigma_y";
  return d;
}

}  // namespace

// The constructor arguments a pickle holds.
template <>
struct pickling::NativeParameters<VonMises> {
  // The current yield stress is stored, so a model that has hardened from 250 to 287.54 is rebuilt
  // with 287.54 as its starting value.
  static py::tuple parameters(const VonMises& m) { return py::make_tuple(m.E, m.nu, m.sigma_y, m.H); }
  template <class Target>
  static std::unique_ptr<Target> make(const py::tuple& p, const char* name) {
    // The count 4, the names and the structured binding follow the tuple order of parameters()
    // above; a new field has to be added to all of them.
    const auto [E, nu, sigma_y, H] = pickling::parameters<4>(p, {"E", "nu", "sigma_y", "H"}, name);
    // No log severity is passed, so the constructor's own default applies.
    return std::make_unique<Target>(E, nu, sigma_y, H);
  }
};

// The base class Elastoplastic has to be known to pybind11 before this function is called.
void bind_VonMises(py::module_& m) {
  // PyNativeModel is the trampoline built for Python subclasses, through which C++ calls reach
  // their overrides. In the docstring example 3G = 230769, so the trial q of 1153.85 exceeds 250
  // and the step hardens to 300 / (1 + 10000 / 230769) = 287.54.
  py::class_<VonMises, Elastoplastic, PyNativeModel<VonMises>> cls(
      m, "VonMises",
      "Von Mises plasticity with linear isotropic hardening written in C++: f = q - sigma_y, associated flow, "
      "constant isotropic elasticity (E, nu), dsigma_y = H deps_eq^p. State variables [sigma_y]. A Python subclass may "
      "redefine compute_f, compute_derivatives, compute_D_e, "
      "compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods."
      R"doc(

Parameters
----------
E : float
    Young's modulus.
nu : float
    Poisson's ratio.
sigma_y : float
    Initial yield stress in q, the state variable.
H : float, optional
    Hardening modulus: the change of sigma_y per unit equivalent plastic strain (0, the default, for perfect
    plasticity).
log_severity : str
    Threshold of the process-wide log set on construction ("none" by default).

Examples
--------
One isochoric increment of axial strain 0.5 %: elastic, then hardening, to q = (sigma_y + H eps) / (1 + H / 3G):

>>> import abstract_models
>>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)
>>> model.set_sigma_prime_tilde([0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
>>> model.set_Delta_epsilon_tilde([5e-3, -2.5e-3, -2.5e-3, 0.0, 0.0, 0.0])
>>> model.solve()
>>> G = 2e5 / (2 * (1 + 0.3))
>>> print(round(model.q, 3), round(model.sigma_y, 3), round((250.0 + 1e4 * 5e-3) / (1 + 1e4 / (3 * G)), 3))
287.54 287.54 287.54)doc");
  // The template types are matched with the py::arg entries by position: four doubles, then the
  // severity string. A swapped pair of doubles would compile and give wrong models, so keep the
  // order of the C++ constructor.
  cls.def(py::init<double, double, double, double, std::string>(), py::kw_only(), py::arg("E"), py::arg("nu"),
          py::arg("sigma_y"), py::arg("H") = 0.0, py::arg("log_severity") = "none",
          "Keyword arguments only; see the class documentation for their meaning.")
      .def_readonly("E", &VonMises::E, "Young's modulus.")
      .def_readonly("nu", &VonMises::nu, "Poisson's ratio.")
      .def_readonly("H", &VonMises::H, "Hardening modulus.")
      .def_readonly("sigma_y", &VonMises::sigma_y, "Current yield stress (the state variable).")
      .def_static(
          "definition", []() -> py::typing::Dict<py::str, py::object> { return definition(); },
          "What every version of the model shares (abstract_lab.definitions.VON_MISES wraps it): \"parameters\" "
          "(keywords in the constructor's order), \"aliases\", \"defaults\", \"unset\", \"alternatives\", "
          "\"state_variables\" and \"state_variable_units\" by layout, \"yield_function\"; a new dict at each call.")
      .def_property_readonly(
          "state_variable_names",
          [](const VonMises&) -> py::typing::Tuple<py::str, py::ellipsis> {
            // The tuple is converted to an owning object before the temporary dict is released, so
            // it outlives the call.
            return definition()["state_variables"]["hardening"];
          },
          "Names of the state variables: (\"sigma_y\",).")
      .def_property_readonly(
          "state_variable_units",
          [](const VonMises&) -> py::typing::Tuple<py::str, py::ellipsis> {
            return definition()["state_variable_units"]["hardening"];
          },
          "Units of the state variables: (\"stress\",), the unit of the stresses.")
      .def("compute_f", &VonMises::compute_f, py::arg("sigma_prime"), py::arg("state"), py::pos_only(),
           "Yield function f = q - sigma_y at a 3x3 stress and state [sigma_y].")
      .def("compute_derivatives", &VonMises::compute_derivatives, py::arg("sigma_prime"), py::arg("state"),
           py::pos_only(), "Gradients of f (associated flow), H_s and B_s for state [sigma_y].")
      .def("compute_D_e", &VonMises::compute_D_e, py::arg("sigma_prime"), py::arg("Delta_epsilon"), py::pos_only(),
           "Constant 6x6 isotropic elastic matrix from E and nu.");
  // This needs the NativeParameters specialisation above to be declared first, as the template
  // must not be instantiated for VonMises before it.
  cls.def(pickling::native_model<VonMises, PyNativeModel<VonMises>>("VonMises"));
  add_function_counters(cls);
}
