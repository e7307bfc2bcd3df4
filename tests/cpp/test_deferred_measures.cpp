// The stress measures a driver's run leaves to its end: the same numbers as an eager refresh
// once the run is over, through a getter or a snapshot meanwhile, and never carried to a copy.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ModelSnapshot.hpp"
#include "ModelStepper.hpp"
#include "ModifiedCamClay.hpp"
#include "PointDriver.hpp"
#include "Voigt.hpp"

namespace {

Vector6d voigt(double a, double b, double c, double d, double e, double f) {
  Vector6d v;
  v << a, b, c, d, e, f;
  return v;
}

ModifiedCamClay clay() { return ModifiedCamClay(1.0, 0.2, 0.04, 0.3, 0.0, 0.9, 120.0); }

// Every measure derived from the stress, bit for bit, against a model given that stress eagerly.
void expect_measures_of(const Model& m, const Vector6d& sigma) {
  ModifiedCamClay reference = clay();
  reference.set_sigma_prime_tilde(sigma);
  EXPECT_EQ(m.sigma_prime_tilde, sigma);
  EXPECT_EQ(m.sigma_prime_shifted, reference.sigma_prime_shifted);
  for (const auto member :
       {&Model::I_1, &Model::I_2, &Model::I_3, &Model::J_1, &Model::J_2, &Model::J_3, &Model::p_prime,
        &Model::p_prime_shifted, &Model::q, &Model::sigma_1, &Model::sigma_2, &Model::sigma_3,
        &Model::equivalent_stress, &Model::max_shear_stress, &Model::theta_c, &Model::theta_s, &Model::theta_s_bar}) {
    EXPECT_EQ(m.*member, reference.*member);
  }
  EXPECT_EQ(m.principal_directions, reference.principal_directions);
  EXPECT_EQ(m.principal_stress_matrix, reference.principal_stress_matrix);
}

}  // namespace

TEST(DeferredMeasures, ADriverRunEndsWithEveryMeasureOfTheFinalStress) {
  ModifiedCamClay model = clay();
  model.set_sigma_prime_tilde(voigt(100, 90, 80, 5, -3, 2));
  std::vector<double> increments;
  for (int i = 0; i < 20; ++i) increments.insert(increments.end(), {1e-3, -4e-4, -6e-4, 2e-4, 0.0, 1e-4});
  std::vector<double> stresses(6 * 20), states(20);
  Eigen::Index completed = 0;
  ModelStepper stepper(model);
  PointDriver::integrate(stepper, increments.data(), 20, 1, stresses.data(), states.data(), completed);
  ASSERT_EQ(completed, 20);
  expect_measures_of(model, Eigen::Map<const Vector6d>(stresses.data() + 6 * 19));
}

TEST(DeferredMeasures, WhileTheGuardLivesAGetterOrAnUpdateBringsEveryMeasure) {
  ModifiedCamClay model = clay();
  const Vector6d first = voigt(100, 90, 80, 5, -3, 2), second = voigt(150, 60, 70, -8, 4, 1);
  model.set_sigma_prime_tilde(first);
  {
    const Model::DeferredMeasures deferred(model);
    model.set_sigma_prime_tilde(second);
    ModifiedCamClay at_first = clay();
    at_first.set_sigma_prime_tilde(first);
    EXPECT_EQ(model.sigma_1, at_first.sigma_1);  // still the measures of the first stress
    model.get_q();  // a getter brings them all
    expect_measures_of(model, second);
    model.set_sigma_prime_tilde(first);
    model.update_stress_measures();
    expect_measures_of(model, first);
    model.set_sigma_prime_tilde(second);
  }
  expect_measures_of(model, second);  // the guard's end
}

TEST(DeferredMeasures, ASnapshotHoldsTheMeasuresAndACopyDoesNotDefer) {
  ModifiedCamClay model = clay(), other = clay();
  const Vector6d first = voigt(100, 90, 80, 5, -3, 2), second = voigt(150, 60, 70, -8, 4, 1);
  std::optional<ModelSnapshot> snapshot;
  {
    const Model::DeferredMeasures deferred(model);
    model.set_sigma_prime_tilde(second);
    snapshot.emplace(model);
  }
  expect_measures_of(snapshot->model(), second);
  snapshot->restore(other);
  other.set_sigma_prime_tilde(first);  // no guard on `other`: computed at once
  expect_measures_of(other, first);
}
