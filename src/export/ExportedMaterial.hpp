#pragma once
// One model held by an exported library: its names, its parameters (fixed at export, or read
// from the host's PROPS in the order of parameter_names), its initial state, its integration
// settings and how to build it. The source written at export defines one per model.

#include <string>

#include "Elastoplastic.hpp"
#include "Settings.hpp"

struct ExportedMaterial {
  const char* name;        // what the host's GetModelName returns, and the info's name
  const char* model_type;  // the class of the model ("ModifiedCamClay", ...)
  int n_parameters;
  const char* const* parameter_names;
  const char* const* parameter_units;
  const double* parameters;  // the values at export
  bool parameters_from_host;  // PROPS (UMAT) or Props (UDSM) instead of the values at export
  int n_state;
  const char* const* state_names;
  const char* const* state_units;
  const double* initial_state;
  // A new model from n_parameters parameters and n_state state variables, logging at
  // log_severity; the caller owns it and applies the settings.
  Elastoplastic* (*make)(const double* parameters, const double* state, const std::string& log_severity);
  Settings settings;
  // "consistent" (forward differences of the integrated increment), "continuum" or "elastic".
  const char* tangent;
  double perturbation;  // h = perturbation * (max |d eps| + 1e-7) of the consistent tangent
};
