#include <pybind11/eigen.h>

#include "Pickling.hpp"
#include "PyElastic.hpp"
#include "bindings.hpp"

void bind_Elastic(py::module_& m) {
  py::class_<Elastic, Model, PyElastic>(m, "Elastic", py::multiple_inheritance())
      .def(py::init<>())
      .def("compute_Delta_epsilon_vol", &Elastic::compute_Delta_epsilon_vol)
      .def("compute_K_Butterfield", &Elastic::compute_K_Butterfield)
      .def("compute_G_given_K_nu", &Elastic::compute_G_given_K_nu)
      .def("compute_isotropic_linear_elastic_matrix", &Elastic::compute_isotropic_linear_elastic_matrix)
      .def("get_state_variables", &Elastic::get_state_variables)
      .def("set_state_variables", &Elastic::set_state_variables)
      .def(pickling::python_subclass<Elastic, PyElastic>("Elastic"));
}
