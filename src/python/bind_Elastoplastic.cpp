#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include "PyElastoplastic.hpp"
#include "bindings.hpp"

void bind_Elastoplastic(py::module_& m) {
  py::class_<Elastoplastic, Elastic, PyElastoplastic>(m, "Elastoplastic", py::multiple_inheritance(), R"doc(
Elastoplastic model: solve() integrates the strain increment set with set_Delta_epsilon_tilde
from the current stress and state variables (elastic fraction by the Pegasus method after an
unload-reload check, explicit substepping with error control, yield-surface drift correction).

A subclass defines compute_f(sigma_prime, state) -> float (negative inside the yield surface),
compute_derivatives(sigma_prime, state) -> abstract_records.Derivatives,
compute_D_e(sigma_prime, Delta_epsilon) -> 6x6 array, get_state_variables() and
set_state_variables(state), and may define compute_elastic_state_variable_increment(sigma_prime,
state, Delta_epsilon_tilde). Stresses are 3x3 arrays, gradients are taken with respect to the
six independent stress components, and a plastic increment changes the state variables by
-delta_lambda * B_s with hardening modulus H = sum(H_s).)doc")
      .def(py::init<>(), "An elastoplastic model at zero stress with the default settings.")
      .def_property("settings", &Elastoplastic::get_settings, &Elastoplastic::set_settings,
                    "The integration settings (abstract_records.Settings). Reading returns a copy: change the\n"
                    "copy and assign it back, s = model.settings; s.STOL = 1e-6; model.settings = s.")
      .def("get_state_variables", &Elastoplastic::get_state_variables, "The state variables, as the subclass defines them.")
      .def("set_state_variables", &Elastoplastic::set_state_variables, py::arg("state"), py::pos_only(),
           "Store the state variables, as the subclass defines it.");
}
