#include <pybind11/eigen.h>

#include "Pickling.hpp"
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
      .def(pickling::python_subclass<Model, PyModel>("Model"));
}
