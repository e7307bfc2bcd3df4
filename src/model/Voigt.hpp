#pragma once
// Conversions between symmetric 3x3 tensors and Voigt 6-vectors, order xx, yy, zz, xy, xz, yz.
// No factor on the shear entries either way: stress vectors hold tensor shear stresses,
// strain vectors engineering shear strains.

#include "Types.hpp"

// Shear entries are copied into both off-diagonal positions.
Matrix3d voigt_to_tensor(const Vector6d& v);

// Shear entries are read from the upper triangle; the lower triangle is ignored.
Vector6d tensor_to_voigt(const Matrix3d& M);
