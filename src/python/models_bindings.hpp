/*
 * Lets models_module.cpp call the binding functions while both model classes are only
 * forward-declared here.
 */
#pragma once
// Binding functions of the abstract_models module, called in registration order.

#include <pybind11/pybind11.h>

#include "InitialisedCaster.hpp"

namespace py = pybind11;

class ModifiedCamClay;
class VonMises;

// The macro names the classes, so it has to follow their forward declarations.
ABSTRACT_INITIALISED_CASTER(ModifiedCamClay)
ABSTRACT_INITIALISED_CASTER(VonMises)

void bind_ModifiedCamClay(py::module_& m);
void bind_VonMises(py::module_& m);
void bind_PathDriver(py::module_& m);
void bind_CompiledModel(py::module_& m);
void bind_LibraryModel(py::module_& m);
void bind_BatchDriver(py::module_& m);
void bind_MaterialPointBatch(py::module_& m);
void bind_ElementTest(py::module_& m);
