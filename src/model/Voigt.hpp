#pragma once
// Conversions between symmetric 3x3 tensors and Voigt 6-vectors, order xx, yy, zz, xy, xz, yz.
// No factor on the shear entries either way: stress vectors hold tensor shear stresses,
// strain vectors engineering shear strains. Inline: every model function call converts.

#include "Types.hpp"

// Shear entries are copied into both off-diagonal positions.
inline Matrix3d voigt_to_tensor(const Vector6d& v) {
  Matrix3d M;
  M << v(0), v(3), v(4), v(3), v(1), v(5), v(4), v(5), v(2);
  return M;
}

// Shear entries are read from the upper triangle; the lower triangle is ignored.
inline Vector6d tensor_to_voigt(const Matrix3d& M) {
  Vector6d v;
  v << M(0, 0), M(1, 1), M(2, 2), M(0, 1), M(0, 2), M(1, 2);
  return v;
}
