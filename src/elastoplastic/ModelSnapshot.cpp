/*
 * Captures the parts of a model by probing its dynamic type, then writes them back in two phases,
 * first comparing which parts exist and then assigning. An optional left empty by the constructor
 * records that the model was not of that kind, and restore() relies on this.
 */
#include "ModelSnapshot.hpp"

#include <stdexcept>

#include "Elastic.hpp"
#include "Elastoplastic.hpp"

// The derived stress measures are brought up to date first: the snapshot holds them as numbers.
ModelSnapshot::ModelSnapshot(const Model& model) : stored((model.update_stress_measures(), model)) {
  if (const auto* elastic = dynamic_cast<const Elastic*>(&model)) D_e = elastic->D_e;
  if (const auto* elastoplastic = dynamic_cast<const Elastoplastic*>(&model)) {
    settings = elastoplastic->settings;
    diagnostics = elastoplastic->diagnostics;
  }
}

void ModelSnapshot::restore(Model& model) const {
  auto* elastic = dynamic_cast<Elastic*>(&model);
  auto* elastoplastic = dynamic_cast<Elastoplastic*>(&model);
  const auto refuse = [](const char* part, bool model_has_it) {
    throw std::invalid_argument(std::string("The snapshot ") + (model_has_it ? "lacks " : "has ") + part +
                                (model_has_it ? ", which the model has." : ", which the model has not."));
  };
  // All three comparisons come before the first assignment, because a mismatch found later would
  // leave the model half overwritten.
  if (D_e.has_value() != (elastic != nullptr)) refuse("an elastic stiffness D_e", elastic != nullptr);
  if (settings.has_value() != (elastoplastic != nullptr)) refuse("integration settings", elastoplastic != nullptr);
  if (diagnostics.has_value() != (elastoplastic != nullptr)) refuse("solve diagnostics", elastoplastic != nullptr);
  // Model's copy assignment: every member of the Model part, the constants included.
  model = static_cast<const Model&>(stored);
  // The checks above ensure that each optional holds a value whenever its cast succeeded, so these
  // dereferences are defined.
  if (elastic != nullptr) elastic->D_e = *D_e;
  if (elastoplastic != nullptr) {
    elastoplastic->set_settings(*settings);
    elastoplastic->diagnostics = *diagnostics;
  }
}
