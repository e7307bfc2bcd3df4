// Stress helpers for any stress: J_3, the Lode angle, their gradients over the six independent
// components, and the principal stresses. References: finite differences, the principal-stress
// form of the Lode angle and stresses built from known principal values and directions.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "Voigt.hpp"
#include "concrete_models.hpp"

using namespace core_test;

namespace {

const double pi = std::acos(-1.0);

Matrix3d from_principal(double a, double b, double c, const Eigen::Quaterniond& rotation) {
  const Matrix3d R = rotation.toRotationMatrix();
  return R * Eigen::Vector3d(a, b, c).asDiagonal() * R.transpose();
}

// Central differences over the six independent components (a shear component moves both of
// its tensor entries), as a Voigt vector.
Vector6d finite_difference(const std::function<double(const Matrix3d&)>& f, const Vector6d& v, double h) {
  Vector6d fd;
  for (int k = 0; k < 6; ++k) {
    Vector6d plus = v, minus = v;
    plus(k) += h;
    minus(k) -= h;
    fd(k) = (f(voigt_to_tensor(plus)) - f(voigt_to_tensor(minus))) / (2 * h);
  }
  return fd;
}

// Lode angle from ordered principal stresses a >= b >= c, written independently of J_3:
// tan(theta) = (a + c - 2b) / (sqrt(3) (a - c)), +pi/6 when b = c.
double lode_from_principal(double a, double b, double c) {
  return std::atan((a + c - 2 * b) / (std::sqrt(3.0) * (a - c)));
}

}  // namespace

class StressHelpers : public testing::Test {
 protected:
  PlainModel m;
  std::mt19937 gen{7};
  std::uniform_real_distribution<double> unit{-1.0, 1.0};

  Eigen::Quaterniond random_rotation() {
    return Eigen::Quaterniond(Eigen::Vector4d(unit(gen), unit(gen), unit(gen), unit(gen)).normalized());
  }
};

TEST_F(StressHelpers, J3AndLodeAngleMatchThePrincipalStressForms) {
  for (int trial = 0; trial < 50; ++trial) {
    double v[3] = {100 * unit(gen), 100 * unit(gen), 100 * unit(gen)};
    std::sort(v, v + 3, [](double x, double y) { return x > y; });
    const Matrix3d sigma = from_principal(v[1], v[2], v[0], random_rotation());
    const double p = (v[0] + v[1] + v[2]) / 3;
    EXPECT_NEAR(m.compute_J_3(sigma), (v[0] - p) * (v[1] - p) * (v[2] - p), 1e-9 * std::pow(100, 3));
    EXPECT_NEAR(m.compute_lode_angle(sigma), lode_from_principal(v[0], v[1], v[2]), 1e-9);
    const Eigen::Vector3d principal = m.compute_principal_stresses(sigma);
    EXPECT_NEAR((principal - Eigen::Vector3d(v[0], v[1], v[2])).norm(), 0.0, 1e-11);
  }
}

TEST_F(StressHelpers, LodeAngleAgreesWithThetaSOfTheStressState) {
  // Triaxial compression-type, extension-type, pure shear and a general stress.
  const Vector6d stresses[] = {(Vector6d() << 10, 5, 5, 0, 0, 0).finished(),
                               (Vector6d() << 10, 10, 5, 0, 0, 0).finished(),
                               (Vector6d() << 0, 0, 0, 10, 0, 0).finished(),
                               (Vector6d() << 120, 80, 95, 12, -7, 3).finished()};
  const double expected[] = {pi / 6, -pi / 6, 0.0, std::nan("")};
  for (int k = 0; k < 4; ++k) {
    m.set_sigma_prime_tilde(stresses[k]);
    const double theta = m.compute_lode_angle(voigt_to_tensor(stresses[k]));
    // Near +-pi/6 the arcsine magnifies rounding of sin 3 theta to about 1e-8.
    EXPECT_NEAR(theta, m.theta_s, k < 2 ? 1e-7 : 1e-12);
    EXPECT_NEAR(pi / 6 - theta, m.theta_c, 1e-7);  // acos form near its flat end: looser
    if (!std::isnan(expected[k])) EXPECT_NEAR(theta, expected[k], 1e-7);
  }
}

TEST_F(StressHelpers, GradientsMatchFiniteDifferences) {
  const auto J_3 = [this](const Matrix3d& s) { return m.compute_J_3(s); };
  const auto theta = [this](const Matrix3d& s) { return m.compute_lode_angle(s); };
  int checked = 0;
  for (int trial = 0; trial < 60; ++trial) {
    Vector6d v;
    for (int k = 0; k < 6; ++k) v(k) = 100 * unit(gen);
    const Matrix3d sigma = voigt_to_tensor(v);
    const Vector6d dJ_3 = tensor_to_voigt(m.compute_dJ_3_dsigma_prime(sigma));
    const Vector6d fd_J_3 = finite_difference(J_3, v, 1e-3);
    EXPECT_LT((dJ_3 - fd_J_3).norm(), 1e-7 * fd_J_3.norm()) << v.transpose();

    // Away from the kinks at +-pi/6, where a central difference straddles the fold.
    if (std::abs(m.compute_lode_angle(sigma)) > pi / 6 - 0.02) continue;
    const Vector6d dtheta = tensor_to_voigt(m.compute_dlode_angle_dsigma_prime(sigma));
    const Vector6d fd_theta = finite_difference(theta, v, 1e-4);
    EXPECT_LT((dtheta - fd_theta).norm(), 1e-6 * fd_theta.norm()) << v.transpose();
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

TEST_F(StressHelpers, GradientsAreDeviatoricAndSymmetric) {
  const Matrix3d sigma = voigt_to_tensor((Vector6d() << 120, 80, 95, 12, -7, 3).finished());
  for (const Matrix3d& R : {m.compute_dJ_3_dsigma_prime(sigma), m.compute_dlode_angle_dsigma_prime(sigma)}) {
    EXPECT_NEAR(R.trace(), 0.0, 1e-12 * R.norm());
    EXPECT_EQ(R, R.transpose());
  }
  // A shift of the mean stress changes neither the angle nor J_3.
  const Matrix3d shifted = sigma + 1000.0 * Matrix3d::Identity();
  EXPECT_NEAR(m.compute_lode_angle(shifted), m.compute_lode_angle(sigma), 1e-12);
  EXPECT_NEAR(m.compute_J_3(shifted), m.compute_J_3(sigma), 1e-9 * std::abs(m.compute_J_3(sigma)));
}

TEST_F(StressHelpers, LodeGradientIsZeroWhereTheAngleHasNoDerivative) {
  // Hydrostatic stress (J_2 = 0) and the two corners, stated in rotated axes so that rounding
  // leaves the corner only by a few ulps.
  const Eigen::Quaterniond q = random_rotation();
  for (const Matrix3d& sigma :
       {from_principal(50, 50, 50, q), from_principal(10, 5, 5, q), from_principal(10, 10, 5, q)}) {
    EXPECT_TRUE(m.compute_dlode_angle_dsigma_prime(sigma).isZero(0)) << sigma;
  }
  EXPECT_EQ(m.compute_lode_angle(50 * Matrix3d::Identity()), 0.0);
}

TEST_F(StressHelpers, OnlyTheUpperTriangleIsRead) {
  Matrix3d upper;
  upper << 120, 12, -7, 999, 80, 3, -999, 555, 95;
  const Matrix3d symmetric = voigt_to_tensor(tensor_to_voigt(upper));
  EXPECT_EQ(m.compute_J_3(upper), m.compute_J_3(symmetric));
  EXPECT_EQ(m.compute_lode_angle(upper), m.compute_lode_angle(symmetric));
  EXPECT_EQ(m.compute_dJ_3_dsigma_prime(upper), m.compute_dJ_3_dsigma_prime(symmetric));
  EXPECT_EQ(m.compute_dlode_angle_dsigma_prime(upper), m.compute_dlode_angle_dsigma_prime(symmetric));
  EXPECT_EQ(m.compute_principal_stresses(upper), m.compute_principal_stresses(symmetric));
}

TEST_F(StressHelpers, NonFiniteStressPropagates) {
  Matrix3d sigma = from_principal(10, 20, 30, random_rotation());
  sigma(0, 1) = std::nan("");
  EXPECT_TRUE(std::isnan(m.compute_J_3(sigma)));
  EXPECT_TRUE(std::isnan(m.compute_lode_angle(sigma)));
  EXPECT_TRUE(m.compute_dlode_angle_dsigma_prime(sigma).array().isNaN().any());
}
