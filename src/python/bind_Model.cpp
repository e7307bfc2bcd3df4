/*
 * Exposes the base of the constitutive models to Python: a stress state, its invariants, stress
 * helpers for 3x3 arrays and the solve entry point. Data enters as a Voigt stress, from which the
 * invariants are recomputed, and as a strain increment that arms one solve; the getters and
 * properties then read the stored results. The helpers taking a sigma_prime argument work on the
 * array they are given, so they can be tried on any stress. Two patterns run through the binding:
 * PyModel stands in for Model in Python subclasses, and pybind11/eigen.h converts between NumPy
 * arrays and Eigen matrices at each call.
 */
#include <pybind11/eigen.h>

#include "Pickling.hpp"
#include "PyModel.hpp"
#include "bindings.hpp"

// Registers Model in the module m. pybind11 needs a base class registered before a class that
// names it as base, so this has to run before the bindings of derived models do; otherwise their
// registration raises at import. Where py::pos_only() closes an argument list, the py::arg names
// appear in the signature and help text but are refused as keywords, so renaming one changes
// documentation and not the calls Python code can make. The argument order, in contrast, is part
// of the interface.
void bind_Model(py::module_& m) {
  // PyModel is the alias type: pybind11 builds it for an instance of a Python subclass, so virtual
  // calls made in C++ can reach methods defined in Python. The static_cast near the end picks one
  // overload of compute_principal_stresses, whose bare address would be ambiguous. For diag(200,
  // 100, 100) the deviator is (66.67, -33.33, -33.33), J_2 = 3333.33 and q = sqrt(3 * 3333.33) =
  // 100. The doubled shear gradient fits q: with only sigma_xy = 50, q = 86.60 and 3 * 50 / 86.60
  // = 1.732, which is the slope of q = sqrt(3) |sigma_xy|.
  py::class_<Model, PyModel>(m, "Model", R"doc(Stress state of one material point; the base of every model.

Holds the effective stress (Voigt order xx, yy, zz, xy, xz, yz; tensor shear stresses), the
strain increment to apply (engineering shear strains) and the invariants of the stress, and
offers stress helpers for any 3x3 stress. A subclass defines get_state_variables() and
set_state_variables(state). Arguments are positional only; arrays returned are copies.

Examples
--------
The invariants of a triaxial compression state beside their closed forms, p' = (sigma_1 + 2 sigma_3) / 3
and q = sigma_1 - sigma_3; the Lode angle is pi/6 there:

>>> import numpy as np, abstract
>>> class Point(abstract.Model):                    # a stress state, no state variables
...     def get_state_variables(self):
...         return []
...     def set_state_variables(self, state):
...         pass
>>> point = Point()
>>> point.set_sigma_prime_tilde([200.0, 100.0, 100.0, 0.0, 0.0, 0.0])
>>> print(round(point.p_prime, 6), point.q, round((200.0 + 2 * 100.0) / 3, 6), 200.0 - 100.0)
133.333333 100.0 133.333333 100.0
>>> print(round(point.compute_lode_angle(np.diag([200.0, 100.0, 100.0])), 6), round(np.pi / 6, 6))
0.523599 0.523599)doc")
      .def(py::init<>(), "A model at zero stress, with the log switched off.")
      .def("initialise_log", &Model::initialise_log, py::arg("log_severity"), py::pos_only(),
           "Set the threshold of the process-wide log, for every model: \"verbose\", \"debug\", \"info\",\n"
           "\"warning\", \"error\", \"fatal\" or \"none\". Records go to standard output, or to Python's\n"
           "logging after abstract.log_to_python().")
      .def("check_inputs", &Model::check_inputs, py::arg("name"), py::arg("parameters_supplied"),
           py::arg("state_variables_supplied"), py::arg("parameters_expected"), py::arg("state_variables_expected"),
           py::pos_only(),
           "Check the parameter and state-variable counts a model received: True when both match,\n"
           "ValueError otherwise (with fatal log records naming the counts).")
      .def("set_model_name", &Model::set_model_name, py::arg("name"), py::pos_only(), "Set the free-text model name.")
      .def("set_model_type", &Model::set_model_type, py::arg("type"), py::pos_only(), "Set the free-text model type.")
      .def("get_model_name", &Model::get_model_name, "The model name (empty by default).")
      .def("get_model_type", &Model::get_model_type, "The model type (\"None\" by default).")
      .def("set_sigma_prime_tilde", &Model::set_sigma_prime_tilde, py::arg("sigma_prime_tilde"), py::pos_only(),
           "Set the effective stress (6 Voigt components, tensor shear stresses) and recompute its\n"
           "invariants, p', q and principal stresses.")
      .def("get_sigma_prime_tilde", &Model::get_sigma_prime_tilde, "The effective stress as a Voigt 6-vector (a copy).")
      .def("set_Delta_epsilon_tilde", &Model::set_Delta_epsilon_tilde, py::arg("Delta_epsilon_tilde"), py::pos_only(),
           "Set the strain increment the next solve() applies (6 Voigt components, engineering shear\n"
           "strains) and arm that solve.")
      .def("get_p_prime", &Model::get_p_prime, "Mean effective stress p' of the current stress.")
      .def("compute_p_prime", &Model::compute_p_prime, py::arg("sigma_prime"), py::pos_only(),
           "Mean stress (trace / 3) of a 3x3 stress.")
      .def("compute_q", &Model::compute_q, py::arg("sigma_prime"), py::pos_only(),
           "Deviator stress q = sqrt(3 J_2) of a 3x3 stress (diagonal and upper triangle read).")
      .def("compute_s", &Model::compute_s, py::arg("sigma_prime"), py::arg("p_prime"), py::pos_only(),
           "Deviator sigma_prime - p_prime * I of a 3x3 stress.")
      .def("compute_dq_dsigma_prime", &Model::compute_dq_dsigma_prime, py::arg("sigma_prime"), py::arg("s"),
           py::arg("q"), py::pos_only(),
           "Gradient of q as a symmetric 3x3 array, with respect to the six independent stress\n"
           "components: diagonal 3 s_ii / (2q), shear entries 3 sigma_ij / q (twice the tensor\n"
           "derivative, since a shear stress appears twice in the tensor). Zero for q = 0.")
      .def("get_q", &Model::get_q, "Deviator stress q of the current stress.")
      .def_property_readonly("p_prime", &Model::get_p_prime, "Mean effective stress p' of the current stress.")
      .def_property_readonly("q", &Model::get_q, "Deviator stress q of the current stress.")
      .def_property_readonly("sigma_prime_tilde", &Model::get_sigma_prime_tilde,
                             "The effective stress as a Voigt 6-vector (a copy).")
      .def_property_readonly("I_1", &Model::get_I_1, "First stress invariant, as of the last set_sigma_prime_tilde.")
      .def_property_readonly("I_2", &Model::get_I_2, "Second stress invariant, as of the last set_sigma_prime_tilde.")
      .def_property_readonly("I_3", &Model::get_I_3, "Third stress invariant, as of the last set_sigma_prime_tilde.")
      .def_property_readonly("J_1", &Model::get_J_1, "First deviator invariant (zero up to rounding).")
      .def_property_readonly("J_2", &Model::get_J_2, "Second deviator invariant, as of the last set_sigma_prime_tilde.")
      .def_property_readonly("J_3", &Model::get_J_3, "Third deviator invariant, as of the last set_sigma_prime_tilde.")
      .def("solve", &Model::solve,
           R"doc(Apply the strain increment set with set_Delta_epsilon_tilde to the current stress.

On an Elastoplastic model: find the elastic fraction of the increment, integrate the plastic
part with explicit substeps to the settings' STOL and correct the drift from the yield surface
to FTOL; then store the new stress (sigma_prime_tilde, p_prime, q) and state variables
(set_state_variables). On an Elastic model: add D_e times the increment, D_e from compute_D_e.
On a plain Model: nothing. A second call without a new increment does nothing. On an error
(ValueError when the drift correction fails, or an exception from the model's own methods) the
stress and state variables are left as they were.)doc")
      .def("compute_J_3", &Model::compute_J_3, py::arg("sigma_prime"), py::pos_only(),
           "Third invariant of the deviator of a 3x3 stress (diagonal and upper triangle read).")
      .def("compute_dJ_3_dsigma_prime", &Model::compute_dJ_3_dsigma_prime, py::arg("sigma_prime"), py::pos_only(),
           "Gradient of J_3 as a symmetric 3x3 array, with respect to the six independent stress\n"
           "components like compute_dq_dsigma_prime: a shear entry is twice the tensor derivative.")
      .def("compute_lode_angle", &Model::compute_lode_angle, py::arg("sigma_prime"), py::pos_only(),
           "Lode angle theta of a 3x3 stress in radians, in [-pi/6, pi/6]:\n"
           "sin(3 theta) = (3 sqrt(3) / 2) J_3 / J_2^(3/2); +pi/6 where the two smaller principal\n"
           "stresses are equal, -pi/6 where the two larger are, 0 for J_2 = 0.")
      .def("compute_dlode_angle_dsigma_prime", &Model::compute_dlode_angle_dsigma_prime, py::arg("sigma_prime"),
           py::pos_only(),
           "Gradient of the Lode angle as a symmetric 3x3 array, in the convention of\n"
           "compute_dq_dsigma_prime. Zero where the angle has no derivative: J_2 = 0 and the\n"
           "corners theta = +-pi/6, where the angle folds back.")
      .def("compute_principal_stresses",
           static_cast<Eigen::Vector3d (Model::*)(const Matrix3d&) const>(&Model::compute_principal_stresses),
           py::arg("sigma_prime"), py::pos_only(), "Principal stresses of a 3x3 stress, largest first.")
      .def(pickling::python_subclass<Model, PyModel>("Model"));
}
