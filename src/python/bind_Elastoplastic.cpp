#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include "Pickling.hpp"
#include "PyElastoplastic.hpp"
#include "bindings.hpp"

void bind_Elastoplastic(py::module_& m) {
  py::class_<Elastoplastic, Elastic, PyElastoplastic>(m, "Elastoplastic", py::multiple_inheritance())
      .def(py::init<>())
      .def_property("settings", &Elastoplastic::get_settings, &Elastoplastic::set_settings)
      .def("get_state_variables", &Elastoplastic::get_state_variables)
      .def("set_state_variables", &Elastoplastic::set_state_variables)
      .def(pickling::python_subclass<Elastoplastic, PyElastoplastic>("Elastoplastic"));
}
