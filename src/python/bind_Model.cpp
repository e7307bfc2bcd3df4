#include <pybind11/eigen.h>

#include "PyModel.hpp"
#include "bindings.hpp"

void bind_Model(py::module_& m) {
  py::class_<Model, PyModel>(m, "Model")
      .def(py::init<>())
      .def("initialise_log", &Model::initialise_log)
      .def("check_inputs", &Model::check_inputs)
      .def("set_model_name", &Model::set_model_name)
      .def("set_model_type", &Model::set_model_type)
      .def("get_model_name", &Model::get_model_name)
      .def("get_model_type", &Model::get_model_type)
      .def("set_sigma_prime_tilde", &Model::set_sigma_prime_tilde)
      .def("get_sigma_prime_tilde", &Model::get_sigma_prime_tilde)
      .def("set_Delta_epsilon_tilde", &Model::set_Delta_epsilon_tilde)
      .def("get_p_prime", &Model::get_p_prime)
      .def("compute_p_prime", &Model::compute_p_prime)
      .def("compute_q", &Model::compute_q)
      .def("compute_s", &Model::compute_s)
      .def("compute_dq_dsigma_prime", &Model::compute_dq_dsigma_prime)
      .def("get_q", &Model::get_q)
      .def_property_readonly("p_prime", &Model::get_p_prime)
      .def_property_readonly("q", &Model::get_q)
      .def_property_readonly("sigma_prime_tilde", &Model::get_sigma_prime_tilde)
      .def_property_readonly("I_1", &Model::get_I_1)
      .def_property_readonly("I_2", &Model::get_I_2)
      .def_property_readonly("I_3", &Model::get_I_3)
      .def_property_readonly("J_1", &Model::get_J_1)
      .def_property_readonly("J_2", &Model::get_J_2)
      .def_property_readonly("J_3", &Model::get_J_3)
      .def("solve", &Model::solve)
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
           py::arg("sigma_prime"), py::pos_only(), "Principal stresses of a 3x3 stress, largest first.");
}
