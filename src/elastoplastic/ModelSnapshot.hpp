#pragma once
// A copy of what a model holds beyond its own parameters and state variables: the stress and the
// strain increment with every measure derived from them, the identity, the solved flag, the
// elastic stiffness D_e of an Elastic model, the settings and the diagnostics of an Elastoplastic
// one. restore() puts a model back as it was when the snapshot was taken; pickling and copies of
// the models are built on it. The state variables belong to the concrete model: take them with
// get_state_variables() alongside.

#include <optional>
#include <string>
#include <tuple>

#include "Model.hpp"
#include "RecordField.hpp"
#include "Settings.hpp"
#include "SolveDiagnostics.hpp"

class ModelSnapshot {
 public:
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  explicit ModelSnapshot(const Model& model);

  // Puts the snapshot back. std::invalid_argument, with the model unchanged, when the model is
  // not of the snapshot's kind (an Elastoplastic snapshot onto a plain Model, or the reverse).
  void restore(Model& model) const;

  // The members of Model a pickle holds, by name, in declaration order (the constants eye and
  // eye_over_3 aside). A new member of Model that describes its state belongs here too.
  static constexpr auto model_fields() {
    return std::make_tuple(
        record_field("model_name", &Model::model_name), record_field("model_type", &Model::model_type),
        record_field("sigma_prime_tilde", &Model::sigma_prime_tilde), record_field("sigma_prime", &Model::sigma_prime),
        record_field("sigma_prime_shifted", &Model::sigma_prime_shifted),
        record_field("Delta_epsilon_tilde", &Model::Delta_epsilon_tilde),
        record_field("Delta_epsilon", &Model::Delta_epsilon), record_field("stress_shift", &Model::stress_shift),
        record_field("D", &Model::D), record_field("I_1", &Model::I_1), record_field("I_2", &Model::I_2),
        record_field("I_3", &Model::I_3), record_field("J_1", &Model::J_1), record_field("J_2", &Model::J_2),
        record_field("J_3", &Model::J_3), record_field("p_prime_shifted", &Model::p_prime_shifted),
        record_field("p_prime", &Model::p_prime), record_field("q", &Model::q),
        record_field("principal_stress_matrix", &Model::principal_stress_matrix),
        record_field("sigma_1", &Model::sigma_1), record_field("sigma_2", &Model::sigma_2),
        record_field("sigma_3", &Model::sigma_3), record_field("principal_directions", &Model::principal_directions),
        record_field("equivalent_stress", &Model::equivalent_stress),
        record_field("max_shear_stress", &Model::max_shear_stress), record_field("theta_c", &Model::theta_c),
        record_field("theta_s", &Model::theta_s), record_field("theta_s_bar", &Model::theta_s_bar),
        record_field("solved", &Model::solved));
  }

  // The Model part, as a Model whose members model_fields() names (read or set them through it).
  Model& model() { return stored; }
  const Model& model() const { return stored; }

  std::optional<Matrix6d> D_e;                  // of an Elastic model
  std::optional<Settings> settings;             // of an Elastoplastic model
  std::optional<SolveDiagnostics> diagnostics;  // of an Elastoplastic model

 private:
  // The Model part, made by Model's copy constructor: every member at once, and none of the
  // log set-up that Model's own constructor does.
  class Stored final : public Model {
   public:
    explicit Stored(const Model& model) : Model(model) {}
    VectorXd get_state_variables() override { return VectorXd(); }
    void set_state_variables(VectorXd) override {}
  };

  Stored stored;
};
