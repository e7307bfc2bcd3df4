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

// Shared by the cases below, which put it in one parameter at a time so that the message can name
// only that one.
constexpr double inf = std::numeric_limits<double>::infinity();

// Runs f and returns the text of the std::invalid_argument it throws. If f returns normally, the
// placeholder text makes the comparison fail readably; an exception of another type passes through
// and fails the test.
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
  // NaN needs its own case: ordered comparisons with it are false, so a plain range check could
  // let it through.
  EXPECT_EQ(message_of([] { ModifiedCamClay(1.0, 0.2, 0.04, 0.0, std::nan(""), 0.9, 100.0); }),
            "ModifiedCamClay needs finite parameters; got G = nan.");
  EXPECT_EQ(message_of([] { VonMises(inf, 0.3, 250.0, 0.0); }), "VonMises needs finite parameters; got E = inf.");
  EXPECT_EQ(message_of([] { VonMises(2e5, 0.3, inf, 0.0); }),
            "VonMises needs finite parameters; got sigma_y = inf.");
  EXPECT_EQ(message_of([] { VonMises(2e5, 0.3, 250.0, inf); }), "VonMises needs finite parameters; got H = inf.");
}

TEST(ReferenceModels, StateOfTheWrongLengthIsRefused) {
  ModifiedCamClay mcc(1.2, 0.25, 0.05, 0.25, 0.0, 1.1, 200.0);
  VonMises von_mises(2e5, 0.3, 250.0, 1e4);
  // Hydrostatic stress, p' = 100 and q = 0, which keeps the expected yield values at the end easy
  // to work out by hand.
  const Matrix3d sigma = Matrix3d::Identity() * 100.0;
  // The lengths 0 and 3 lie on either side of the one value required. Ones(3) is an Eigen
  // expression, so it is converted to VectorXd to give both list elements one type.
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
  // With q = 0 only the term M^2 p' (p' - pc) is left: 1.2^2 * 100 * (100 - 200) = -14400, inside
  // the yield surface.
  EXPECT_DOUBLE_EQ(mcc.compute_f(sigma, VectorXd::Constant(1, 200.0)), 1.44 * 100.0 * (100.0 - 200.0));
}
