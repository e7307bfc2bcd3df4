// The reference models of src/models guard their inputs: parameters must be finite, and a
// state vector of another length than theirs is refused before it is read.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ModifiedCamClay.hpp"
#include "VonMises.hpp"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Returns the text of the std::invalid_argument that f throws. When f returns normally, the
// placeholder text comes back instead, which matches no expected message, so a missing guard fails
// the comparison. An exception of another type is not caught here and fails the test by itself.
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no std::invalid_argument)";
}

}  // namespace

TEST(ReferenceModels, NonFiniteParameterIsNamed) {
  EXPECT_EQ(message_of([] { ModifiedCamClay(inf, 0.2, 0.04, 0.3, 0.0, 0.9, 100.0); }),
            "ModifiedCamClay needs finite parameters; got M = inf.");
  EXPECT_EQ(message_of([] { ModifiedCamClay(1.0, inf, 0.04, 0.3, 0.0, 0.9, 100.0); }),
            "ModifiedCamClay needs finite parameters; got lambda = inf.");
  EXPECT_EQ(message_of([] { ModifiedCamClay(1.0, 0.2, 0.04, 0.3, 0.0, 0.9, inf); }),
            "ModifiedCamClay needs finite parameters; got pc = inf.");
  // G is the fifth argument. NaN compares unequal even to itself, so this case covers a non-finite
  // value that a comparison with infinity would let through.
  EXPECT_EQ(message_of([] { ModifiedCamClay(1.0, 0.2, 0.04, 0.0, std::nan(""), 0.9, 100.0); }),
            "ModifiedCamClay needs finite parameters; got G = nan.");
  EXPECT_EQ(message_of([] { VonMises(inf, 0.3, 250.0, 0.0); }), "VonMises needs finite parameters; got E = inf.");
  EXPECT_EQ(message_of([] { VonMises(2e5, 0.3, inf, 0.0); }), "VonMises needs finite parameters; got sigma_y = inf.");
  EXPECT_EQ(message_of([] { VonMises(2e5, 0.3, 250.0, inf); }), "VonMises needs finite parameters; got H = inf.");
}

TEST(ReferenceModels, StateOfTheWrongLengthIsRefused) {
  ModifiedCamClay mcc(1.2, 0.25, 0.05, 0.25, 0.0, 1.1, 200.0);
  VonMises von_mises(2e5, 0.3, 250.0, 1e4);
  const Matrix3d sigma = Matrix3d::Identity() * 100.0;
  // Lengths 0 and 3 lie on either side of the one valid length. The inner VectorXd turns the Ones
  // expression into a vector, because the elements of a braced list in a range-for must share one
  // type.
  for (const VectorXd& state : {VectorXd(), VectorXd(VectorXd::Ones(3))}) {
    const std::string got = "got " + std::to_string(state.size()) + " values.";
    EXPECT_EQ(message_of([&] { mcc.compute_f(sigma, state); }),
              "ModifiedCamClay.compute_f needs a state of one value, [pc]; " + got);
    EXPECT_EQ(message_of([&] { mcc.compute_derivatives(sigma, state); }),
              "ModifiedCamClay.compute_derivatives needs a state of one value, [pc]; " + got);
    EXPECT_EQ(message_of([&] { von_mises.compute_f(sigma, state); }),
              "VonMises.compute_f needs a state of one value, [sigma_y]; " + got);
    EXPECT_EQ(message_of([&] { von_mises.compute_derivatives(sigma, state); }),
              "VonMises.compute_derivatives needs a state of one value, [sigma_y]; " + got);
  }
  // The right length still works: f = q - sigma_y on the hydrostatic axis.
  EXPECT_DOUBLE_EQ(von_mises.compute_f(sigma, VectorXd::Constant(1, 250.0)), -250.0);
  // With q = 0 only the mean stress term is left: M squared is 1.44, p' is 100 and pc is 200,
  // which gives -14400, inside the yield surface.
  EXPECT_DOUBLE_EQ(mcc.compute_f(sigma, VectorXd::Constant(1, 200.0)), 1.44 * 100.0 * (100.0 - 200.0));
}

// A subclass of a native model that redefines its functions: the solve calls the redefinitions,
// not the native bodies the class itself is integrated with.
template <typename Base>
class Counting : public Base {
 public:
  using Base::Base;
  // Each override raises the counter and then forwards its arguments unchanged to Base, so the
  // results must equal those of the plain model.
  double compute_f(Matrix3d sigma_prime, VectorXd state) override {
    ++calls;
    return Base::compute_f(sigma_prime, state);
  }
  Derivatives compute_derivatives(Matrix3d sigma_prime, VectorXd state) override {
    ++calls;
    return Base::compute_derivatives(sigma_prime, state);
  }
  VectorXd get_state_variables() override {
    ++calls;
    return Base::get_state_variables();
  }
  void set_state_variables(VectorXd state) override {
    ++calls;
    Base::set_state_variables(state);
  }
  VectorXd compute_elastic_state_variable_increment(Matrix3d sigma_prime, VectorXd state, Vector6d d_eps) override {
    ++calls;
    return Base::compute_elastic_state_variable_increment(sigma_prime, state, d_eps);
  }
  // Shared by the five overrides and never reset, so it counts calls over the whole life of the
  // object.
  int calls = 0;
};

// Loads the model from an isotropic stress of 100 and returns the stress and state after the step.
// Stress and strain increment must be set before solve, which changes the model, so each
// comparison needs a freshly built one.
template <typename Model>
std::pair<Vector6d, VectorXd> solve_plastic(Model& model) {
  Vector6d sigma, d_eps;
  sigma << 100, 100, 100, 0, 0, 0;
  // The normal strains sum to zero, so the load is pure distortion. For the von Mises case, G =
  // 1e4 / 2.6 = 3846, and an elastic step would raise the axial minus lateral stress to 2 * 3846 *
  // 0.03 = 231, far above the yield stress of 50.
  d_eps << 2e-2, -1e-2, -1e-2, 5e-3, 0, 0;
  model.set_sigma_prime_tilde(sigma);
  model.set_Delta_epsilon_tilde(d_eps);
  model.solve();
  return {model.get_sigma_prime_tilde(), model.get_state_variables()};
}

TEST(ReferenceModels, ASubclassRedefinitionIsWhatTheSolveCalls) {
  VonMises von_mises(1e4, 0.3, 50.0, 100.0);
  Counting<VonMises> counting_von_mises(1e4, 0.3, 50.0, 100.0);
  // The pairs are compared exactly, without a tolerance, so even a rounding difference between the
  // two models fails.
  EXPECT_EQ(solve_plastic(von_mises), solve_plastic(counting_von_mises));
  ModifiedCamClay clay(1.0, 0.2, 0.04, 0.3, 0.0, 0.9, 120.0);
  Counting<ModifiedCamClay> counting_clay(1.0, 0.2, 0.04, 0.3, 0.0, 0.9, 120.0);
  EXPECT_EQ(solve_plastic(clay), solve_plastic(counting_clay));
  // f and its derivatives on every substep, the state in and out, the elastic state change.
  EXPECT_GT(counting_von_mises.calls, 10);
  // solve_plastic itself reads the state once through the counter, so that call alone cannot pass
  // the bound.
  EXPECT_GT(counting_clay.calls, 10);
}
