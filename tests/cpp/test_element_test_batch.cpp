// Many element tests at once: each test's rows as its own run gives them, on any number of
// threads; a failing test recorded in its own result; the tests that need the calling thread
// run there; models and programs checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ElementTestBatch.hpp"
#include "StageProgram.hpp"
#include "VonMises.hpp"

namespace {

constexpr double E = 2e5, NU = 0.3;

// Uniaxial compression: the axial strain in n steps of `step`, the other stresses held at zero.
StageProgram uniaxial(Eigen::Index n, double step) {
  StageProgram::Stage stage;
  stage.n_steps = n;
  stage.strain_increment << step, 0, 0, 0, 0, 0;
  stage.A = UnknownDirections::Zero(6, 5);
  stage.C = Constraints::Zero(5, 6);
  for (int j = 0; j < 5; ++j) stage.A(j + 1, j) = stage.C(j, j + 1) = 1.0;
  stage.start_value = ConstraintVector::Zero(5);
  stage.start_from_stress = Eigen::Matrix<bool, Eigen::Dynamic, 1, Eigen::ColMajor, 6, 1>::Constant(5, false);
  stage.end_value = stage.start_value;
  return StageProgram({stage});
}

// Von Mises that refuses to go on from an axial stress above `limit`.
class Refusing : public VonMises {
 public:
  explicit Refusing(double limit) : VonMises(2e5, 0.3, 1e3, 0.0), limit(limit) {}
  Matrix6d compute_D_e(Matrix3d sigma, Matrix3d d_eps) override {
    if (sigma(0, 0) > limit) throw std::domain_error("beyond the limit");
    return VonMises::compute_D_e(sigma, d_eps);
  }
  double limit;
};

// A stepper whose model needs the calling thread.
struct CallingThreadOnly : ModelStepper {
  using ModelStepper::ModelStepper;
  bool runs_natively() const override { return false; }
};

}  // namespace

TEST(ElementTestBatch, EachTestGivesTheClosedFormOnAnyNumberOfThreadsAndAFailureStaysWithItsTest) {
  const std::vector<double> yield = {100.0, 150.0, 200.0, 250.0, 300.0, 1e3};
  const StageProgram program = uniaxial(20, 1e-4);
  std::vector<PathRecord> first;
  for (unsigned threads : {1u, 3u}) {
    std::vector<std::unique_ptr<Elastoplastic>> models;
    std::vector<std::unique_ptr<ModelStepper>> steppers;
    std::vector<ModelStepper*> pointers;
    for (double sigma_y : yield) models.push_back(std::make_unique<VonMises>(E, NU, sigma_y, 0.0));
    models.push_back(std::make_unique<Refusing>(119.0));
    for (const auto& model : models) {
      steppers.push_back(std::make_unique<ModelStepper>(*model));
      pointers.push_back(steppers.back().get());
    }
    const std::vector<const LoadingProgram*> programs(pointers.size(), &program);
    ElementTestBatch batch(pointers, programs, MixedControlSettings());
    int on_caller = 0;
    batch.run(threads, [&](const std::function<void()>& test) {
      ++on_caller;
      test();
    });
    EXPECT_EQ(on_caller, 0);  // every model runs natively
    EXPECT_EQ(batch.finished(), pointers.size());
    for (std::size_t k = 0; k < yield.size(); ++k) {
      const PathRecord& r = batch.records()[k];
      ASSERT_EQ(r.rows(), 21) << k;
      EXPECT_FALSE(batch.failures()[k].failed()) << k;
      // sigma_a = E eps_a up to the yield stress (perfectly plastic: q = sigma_a = sigma_y beyond)
      for (Eigen::Index i = 0; i <= 20; ++i) {
        EXPECT_NEAR(r.stress[6 * i], std::min(E * 1e-4 * i, yield[k]), 1e-8 * yield[k]) << k << " row " << i;
      }
    }
    // The refusing test goes as far as its limit (6 increments of 20 reach 120) and no further.
    const PathFailure& failure = batch.failures().back();
    EXPECT_TRUE(failure.failed());
    EXPECT_EQ(failure.point, yield.size());  // the test's index in the batch
    EXPECT_EQ(failure.increment, 6);
    EXPECT_EQ(failure.step(), 7);
    EXPECT_EQ(batch.records().back().rows(), 7);
    if (first.empty()) {
      first = batch.records();
    } else {
      for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(batch.records()[k].stress, first[k].stress) << k;
    }
  }
}

TEST(ElementTestBatch, TestsThatNeedTheCallingThreadRunThere) {
  const StageProgram program = uniaxial(5, 1e-4);
  std::vector<std::unique_ptr<VonMises>> models;
  std::vector<std::unique_ptr<ModelStepper>> steppers;
  std::vector<ModelStepper*> pointers;
  for (int k = 0; k < 4; ++k) {
    models.push_back(std::make_unique<VonMises>(E, NU, 1e3, 0.0));
    if (k % 2) {
      steppers.push_back(std::make_unique<CallingThreadOnly>(*models.back()));
    } else {
      steppers.push_back(std::make_unique<ModelStepper>(*models.back()));
    }
    pointers.push_back(steppers.back().get());
  }
  ElementTestBatch batch(pointers, std::vector<const LoadingProgram*>(4, &program), MixedControlSettings());
  std::vector<std::thread::id> callers;
  batch.run(4, [&](const std::function<void()>& test) {
    callers.push_back(std::this_thread::get_id());
    test();
  });
  ASSERT_EQ(callers.size(), 2u);
  for (const auto& id : callers) EXPECT_EQ(id, std::this_thread::get_id());
  for (const PathRecord& r : batch.records()) EXPECT_NEAR(r.stress[6 * 5], E * 5e-4, 1e-9);
}

TEST(ElementTestBatch, AModelTwiceOrProgramsOfAnotherNumberAreRefused) {
  const StageProgram program = uniaxial(5, 1e-4);
  VonMises model(E, NU, 1e3, 0.0), other(E, NU, 1e3, 0.0);
  ModelStepper a(model), b(model), c(other);
  EXPECT_THROW(ElementTestBatch({&a, &b}, {&program, &program}, MixedControlSettings()), std::invalid_argument);
  EXPECT_THROW(ElementTestBatch({&a, &c}, {&program}, MixedControlSettings()), std::invalid_argument);
  MixedControlSettings bad;
  bad.rtol = -1.0;
  EXPECT_THROW(ElementTestBatch({&a, &c}, {&program, &program}, bad), std::invalid_argument);
}
