#pragma once
// Matrix types shared by every subsystem: 3x3 tensors, Voigt 6-vectors, 6x6 stiffnesses,
// and dynamic vectors of state variables.

#include <Eigen/Dense>

using Eigen::Matrix3d;
using Eigen::VectorXd;
using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
