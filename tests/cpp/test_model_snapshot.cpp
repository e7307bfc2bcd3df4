// A ModelSnapshot puts a model back exactly as it was: every member of the Model part, D_e, the
// settings and the diagnostics; a path continued from the restored model repeats the original
// bit for bit. A snapshot of another kind of model is refused with the model unchanged.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "ModelSnapshot.hpp"
#include "VonMises.hpp"
#include "concrete_models.hpp"

namespace {

using core_test::PlainModel;

// Every field of model_fields() equal in a and b (NaN-free models: plain == will do).
void expect_same_model_part(const Model& a, const Model& b) {
  // The lambda is instantiated once per field descriptor, so T picks the comparison at compile
  // time. Both arguments are read through the same member pointer, and a failure prints the
  // field's name.
  for_each_field(ModelSnapshot::model_fields(), [&](const auto& field) {
    using T = typename std::decay_t<decltype(field)>::value_type;
    if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      EXPECT_EQ(a.*(field.member), b.*(field.member)) << field.name;
    } else {
      // Members that are neither numbers nor strings must offer cwiseEqual; all() reduces the
      // coefficient results to one bool, without a tolerance.
      EXPECT_TRUE((a.*(field.member)).cwiseEqual(b.*(field.member)).all()) << field.name;
    }
  });
}

void expect_same(const SolveDiagnostics& a, const SolveDiagnostics& b) {
  for_each_field(SolveDiagnostics::fields(),
                 [&](const auto& field) { EXPECT_EQ(a.*(field.member), b.*(field.member)) << field.name; });
}

Vector6d strain(double axial) {
  Vector6d e;
  // The three normal strains sum to zero (1e-3 - 5e-4 - 5e-4), so under isotropic elasticity the
  // increment changes the deviator and leaves the mean stress alone.
  e << axial, -0.5 * axial, -0.5 * axial, 0.0, 0.0, 0.0;
  return e;
}

// A von Mises model yielded and hardened in triaxial compression, with an increment pending.
std::unique_ptr<VonMises> loaded_model() {
  auto loaded = std::make_unique<VonMises>(2.0e5, 0.3, 250.0, 1.0e4);
  VonMises& model = *loaded;
  model.set_model_name("specimen A");
  Settings settings;
  settings.method = "RKDP";
  settings.STOL = 1e-6;
  model.set_settings(settings);
  Vector6d sigma;
  sigma << 100.0, 100.0, 100.0, 0.0, 0.0, 0.0;
  model.set_sigma_prime_tilde(sigma);
  // With G = 2e5 / 2.6 = 76923, an elastic step raises q by 3 G * 1e-3 = 230.8. The first step
  // therefore stays below the yield stress of 250, the second crosses it and the third is plastic
  // from its start.
  for (int i = 0; i < 3; ++i) {
    model.set_Delta_epsilon_tilde(strain(1e-3));
    model.solve();
  }
  // Set but not solved: the restore test needs a model with work still to do.
  model.set_Delta_epsilon_tilde(strain(2e-3));
  return loaded;
}

}  // namespace

TEST(ModelSnapshot, RestoresEveryPartAndTheContinuedPathRepeatsBitForBit) {
  const auto loaded = loaded_model();
  VonMises& model = *loaded;
  const ModelSnapshot snapshot(model);
  // The state variables are kept beside the snapshot and set back by hand after restore, so that
  // the repeated solve starts from the same yield stress.
  const VectorXd state = model.get_state_variables();
  // ASSERT rather than EXPECT, because the lines below dereference these members.
  ASSERT_TRUE(snapshot.D_e && snapshot.settings && snapshot.diagnostics);
  EXPECT_EQ(snapshot.settings->method, "RKDP");
  EXPECT_LT(snapshot.diagnostics->alpha, 1.0);  // the last solve was plastic

  // This solve is the reference for the repeat. Its results are held by value, since the second
  // solve overwrites those in the model.
  model.solve();
  const Vector6d first = model.get_sigma_prime_tilde();
  const VectorXd first_state = model.get_state_variables();
  const SolveDiagnostics first_diagnostics = model.diagnostics;
  // Settings, name and D_e are now disturbed on top of what the solve changed, so a part that
  // restore skipped would show up in the comparisons.
  Settings other;
  other.FTOL = 1e-3;
  model.set_settings(other);
  model.set_model_name("changed");
  model.D_e.setConstant(1.0);

  snapshot.restore(model);
  model.set_state_variables(state);
  const ModelSnapshot again(model);
  expect_same_model_part(again.model(), snapshot.model());
  EXPECT_TRUE(model.D_e.cwiseEqual(*snapshot.D_e).all());
  EXPECT_EQ(model.get_settings(), *snapshot.settings);
  expect_same(model.diagnostics, *snapshot.diagnostics);
  EXPECT_EQ(model.get_model_name(), "specimen A");
  EXPECT_FALSE(model.solved);  // the pending increment is pending again

  model.solve();
  EXPECT_TRUE(model.get_sigma_prime_tilde().cwiseEqual(first).all());
  EXPECT_TRUE(model.get_state_variables().cwiseEqual(first_state).all());
  expect_same(model.diagnostics, first_diagnostics);
}

TEST(ModelSnapshot, SnapshotOntoAnotherModelOfTheSameKindCopiesTheState) {
  const auto loaded = loaded_model();
  const VonMises& source = *loaded;
  // All four parameters differ from those of the source, so a restore that also carried parameters
  // over would fail the check on E.
  VonMises target(1.0e5, 0.25, 100.0, 0.0);
  ModelSnapshot(source).restore(target);
  expect_same_model_part(ModelSnapshot(target).model(), ModelSnapshot(source).model());
  EXPECT_EQ(target.get_settings(), source.get_settings());
  EXPECT_EQ(target.E, 1.0e5);  // the parameters are the model's own
}

TEST(ModelSnapshot, AnotherKindOfModelIsRefusedAndLeftUnchanged) {
  const auto loaded = loaded_model();
  const VonMises& elastoplastic = *loaded;
  PlainModel plain;
  Vector6d sigma;
  sigma << 1.0, 2.0, 3.0, 0.0, 0.0, 0.0;
  plain.set_sigma_prime_tilde(sigma);
  // Taken before the attempt, as the baseline for the check that a refused restore wrote nothing.
  const ModelSnapshot plain_before(plain);
  // The message is checked as well as the type, hence try and catch; FAIL covers a restore that
  // returns normally.
  try {
    ModelSnapshot(elastoplastic).restore(plain);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The snapshot has an elastic stiffness D_e, which the model has not.");
  }
  expect_same_model_part(ModelSnapshot(plain).model(), plain_before.model());

  // The opposite direction: the target now has a D_e and the snapshot of the plain model has none.
  const auto other = loaded_model();
  VonMises& target = *other;
  const ModelSnapshot target_before(target);
  try {
    plain_before.restore(target);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The snapshot lacks an elastic stiffness D_e, which the model has.");
  }
  expect_same_model_part(ModelSnapshot(target).model(), target_before.model());
}

TEST(RecordFields, SettingsCompareFieldByField) {
  EXPECT_EQ(Settings(), Settings());
  // Each pass changes one field of a fresh default object, so a field that the comparison ignores
  // fails under its own name. A member absent from fields() is not reached here.
  for_each_field(Settings::fields(), [](const auto& field) {
    Settings changed;
    using T = typename std::decay_t<decltype(field)>::value_type;
    if constexpr (std::is_same_v<T, std::string>) {
      changed.*(field.member) += "x";
    } else {
      changed.*(field.member) += 1;
    }
    EXPECT_NE(changed, Settings()) << field.name;
  });
  Settings nan;
  // NaN is unequal to itself, so even an object compared with itself must differ; a shortcut on
  // identical addresses or bytes would break this.
  nan.FTOL = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);  // as the numbers compare
}
