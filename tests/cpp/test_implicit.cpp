// The implicit solver on the native models: one step of von Mises with linear hardening is the
// radial return in closed form, and the models' analytic second derivatives are the central
// differences of their own first derivatives.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ModifiedCamClay.hpp"
#include "SecondDerivatives.hpp"
#include "Voigt.hpp"
#include "VonMises.hpp"

namespace {

// Edits a copy of the model's settings and hands it back, so settings other than these two keep
// their values.
void use_implicit(Elastoplastic& model, double DT_MIN) {
  Settings settings = model.get_settings();
  settings.solver = "Implicit";
  settings.DT_MIN = DT_MIN;
  model.set_settings(settings);
}

}  // namespace

// The starting stress is elastic (q is about 0.75 against sigma_y = 1), and its deviator is not
// parallel to that of the strain increment. The flow direction would therefore turn from substep
// to substep, and the closed form holds only if the whole increment is taken as one step.
TEST(Implicit, VonMisesOneStepIsTheRadialReturn) {
  const double E = 1000.0, nu = 0.3, sigma_y = 1.0, H = 50.0;
  const double K = E / (3.0 * (1.0 - 2.0 * nu)), G = E / (2.0 * (1.0 + nu));
  VonMises model(E, nu, sigma_y, H);
  use_implicit(model, 1.0);
  Vector6d sigma_0, d_eps;
  sigma_0 << 0.5, 0.2, -0.1, 0.3, 0.0, 0.1;
  d_eps << 4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3;
  model.set_sigma_prime_tilde(sigma_0);
  model.set_Delta_epsilon_tilde(d_eps);
  model.solve();
  // Trial, its deviator, q; delta_lambda = f_trial / (3G + H), and the deviator scaled back radially.
  const Vector6d trial = sigma_0 + model.compute_isotropic_linear_elastic_matrix(K, G) * d_eps;
  const double p = trial.head<3>().mean();
  Vector6d s = trial;
  s.head<3>().array() -= p;
  // The tail holds the shear components, each standing for two symmetric tensor entries, hence the
  // factor 2.
  const double q = std::sqrt(1.5 * (s.head<3>().squaredNorm() + 2.0 * s.tail<3>().squaredNorm()));
  const double delta_lambda = (q - sigma_y) / (3.0 * G + H);
  // An elastic trial would give a negative multiplier, and the formula below would then stretch
  // the deviator instead of shrinking it.
  ASSERT_GT(delta_lambda, 0.0);
  // Only the deviator shrinks; the mean stress p is put back unchanged. The new q is q - 3G *
  // delta_lambda, which equals sigma_y + H * delta_lambda, the hardened yield stress expected of
  // the state variable below.
  Vector6d expected = (1.0 - 3.0 * G * delta_lambda / q) * s;
  expected.head<3>().array() += p;
  EXPECT_LT((model.get_sigma_prime_tilde() - expected).cwiseAbs().maxCoeff(), 1e-13 * expected.cwiseAbs().maxCoeff());
  EXPECT_NEAR(model.get_state_variables()(0), sigma_y + H * delta_lambda, 1e-14);
  ASSERT_TRUE(model.tangent_available);
  EXPECT_EQ(model.diagnostics.alpha, 0.0);
  EXPECT_EQ(model.diagnostics.substeps_accepted, 1);
}

// Keeps the model's own solver settings. The increment is well into yielding: elastically it would
// give q = 2G * 4e-3, about 3.08, against a yield stress of 1.
TEST(Implicit, ExplicitSolveHasNoTangent) {
  VonMises model(1000.0, 0.3, 1.0, 50.0);
  Vector6d d_eps;
  d_eps << 4e-3, 0.0, 0.0, 0.0, 0.0, 0.0;
  model.set_Delta_epsilon_tilde(d_eps);
  model.solve();
  EXPECT_FALSE(model.tangent_available);
}

// The parameter picks the model: 0 is von Mises, 1 and 2 are Modified Cam Clay with its last
// constructor flag off and on.
class SecondDerivativesCase : public ::testing::TestWithParam<int> {};

TEST_P(SecondDerivativesCase, AreTheDifferencesOfTheFirst) {
  std::unique_ptr<Elastoplastic> model;
  VectorXd state;
  Vector6d sigma;
  if (GetParam() == 0) {
    model = std::make_unique<VonMises>(1000.0, 0.3, 1.0, 50.0);
    state = VectorXd::Constant(1, 1.2);
    sigma << 0.5, 0.2, -0.1, 0.3, 0.05, 0.1;
  } else {
    model = std::make_unique<ModifiedCamClay>(1.2, 0.2, 0.04, 0.25, 0.0, 1.0, 200.0, "none", GetParam() == 2);
    // With the flag on, the state has a second entry. The explicit VectorXd gives both branches of
    // the conditional a common type.
    state = GetParam() == 2 ? VectorXd((VectorXd(2) << 210.0, 0.9).finished()) : VectorXd::Constant(1, 210.0);
    sigma << 150.0, 120.0, 110.0, 5.0, -3.0, 2.0;
  }
  const Eigen::Index m = state.size();
  SecondDerivatives second;
  ASSERT_TRUE(model->compute_second_derivatives(voigt_to_tensor(sigma), state, second));
  Matrix6d ddg = Matrix6d::Zero();
  Eigen::MatrixXd ddg_dstate(6, m), dB_dsigma(m, 6), dB_dstate(m, m);
  VectorXd df_dstate(m);
  // Central differences of dg/dsigma' and B_s between (sigma, state) +- (d_sigma, d_state),
  // written into the given columns (Eigen blocks: views of the matrices).
  const auto central = [&](const Vector6d& d_sigma, const VectorXd& d_state, double h, auto ddg_column,
                           auto dB_column) {
    // The divisor 2h is right only if h is the length of the one nonzero perturbation passed in.
    const Derivatives a = model->compute_derivatives(voigt_to_tensor(sigma + d_sigma), state + d_state);
    const Derivatives b = model->compute_derivatives(voigt_to_tensor(sigma - d_sigma), state - d_state);
    ddg_column = (tensor_to_voigt(a.dg_dsigma_prime) - tensor_to_voigt(b.dg_dsigma_prime)) / (2.0 * h);
    dB_column = (a.B_s - b.B_s) / (2.0 * h);
  };
  // The step scales with the stress, 1.5e-3 for a largest component of 150, which keeps both
  // truncation and rounding errors small.
  const double h_s = 1e-5 * sigma.cwiseAbs().maxCoeff();
  for (int j = 0; j < 6; ++j) central(h_s * Vector6d::Unit(j), VectorXd::Zero(m), h_s, ddg.col(j), dB_dsigma.col(j));
  for (Eigen::Index i = 0; i < m; ++i) {
    // Each state entry must be nonzero, or h would be 0 and the quotients undefined.
    const double h = 1e-5 * std::abs(state(i));
    const VectorXd d_state = h * VectorXd::Unit(m, i);
    central(Vector6d::Zero(), d_state, h, ddg_dstate.col(i), dB_dstate.col(i));
    df_dstate(i) = (model->compute_f(voigt_to_tensor(sigma), state + d_state) -
                    model->compute_f(voigt_to_tensor(sigma), state - d_state)) /
                   (2.0 * h);
  }
  const auto close = [](const auto& actual, const auto& expected) {
    // The error is relative to the largest entry, but absolute once that falls below 1, so blocks
    // that are all zero can still be compared.
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    return (actual - expected).cwiseAbs().maxCoeff() <= 1e-7 * scale;
  };
  EXPECT_TRUE(close(second.ddg_dsigma_prime, ddg)) << second.ddg_dsigma_prime << "\n\n" << ddg;
  EXPECT_TRUE(close(second.ddg_dstate, ddg_dstate)) << second.ddg_dstate << "\n\n" << ddg_dstate;
  EXPECT_TRUE(close(second.dB_dsigma_prime, dB_dsigma)) << second.dB_dsigma_prime << "\n\n" << dB_dsigma;
  EXPECT_TRUE(close(second.dB_dstate, dB_dstate)) << second.dB_dstate << "\n\n" << dB_dstate;
  EXPECT_TRUE(close(second.df_dstate, df_dstate)) << second.df_dstate << "\n\n" << df_dstate;
}

// The parameter indexes the array directly, so a new value in the instantiation below needs a name
// here too.
std::string case_name(const ::testing::TestParamInfo<int>& info) {
  const char* const names[] = {"VonMises", "ModifiedCamClay", "ModifiedCamClayUpdatedVoidRatio"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Implicit, SecondDerivativesCase, ::testing::Values(0, 1, 2), case_name);
