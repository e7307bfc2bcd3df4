#pragma once
// One binding function per class; the module files call them in registration order.

#include <pybind11/pybind11.h>

#include "InitialisedCaster.hpp"

namespace py = pybind11;

void bind_Model(py::module_& m);
void bind_Elastic(py::module_& m);
void bind_Elastoplastic(py::module_& m);
void bind_Log(py::module_& m);
void bind_Settings(py::module_& m);
void bind_Derivatives(py::module_& m);
void bind_SolveDiagnostics(py::module_& m);
void bind_InterruptHook(py::module_& m);
void bind_DomainError(py::module_& m);
