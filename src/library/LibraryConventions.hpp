#pragma once
// The conventions of the compiled-material interfaces against ours, converted at the
// boundary. Ours: compression positive; 6-vectors in the order xx, yy, zz, xy, xz, yz; tensor
// shear stresses and engineering shear strains (gamma = 2 eps), so that the 6x6 tangent
// d sigma / d epsilon carries G on its shear diagonal.
//
//   interface  order                      stress shear   strain shear          sign
//   UMAT       11, 22, 33, 12, 13, 23     tensor         engineering           tension +
//   UDSM       xx, yy, zz, xy, yz, zx     tensor         engineering           tension +
//   MFront     xx, yy, zz, xy, xz, yz     sqrt2 sigma    sqrt2 eps = gamma/sqrt2  tension +
//
// Reversing both signs leaves the tangent unchanged; the order and the shear factors do not.

#include <cmath>

#include "Types.hpp"

namespace library_conventions {

// UDSM position of each of our components (yz and xz trade places).
constexpr int udsm_index[6] = {0, 1, 2, 3, 5, 4};

inline void to_umat(const Vector6d& ours, double* theirs) {
  for (int i = 0; i < 6; ++i) theirs[i] = -ours(i);
}
inline Vector6d from_umat(const double* theirs) {
  Vector6d ours;
  for (int i = 0; i < 6; ++i) ours(i) = -theirs[i];
  return ours;
}
// DDSDDE, column-major 6x6: the same entries as ours.
inline Matrix6d tangent_from_umat(const double* theirs) { return Eigen::Map<const Matrix6d>(theirs); }

inline void to_udsm(const Vector6d& ours, double* theirs) {
  for (int i = 0; i < 6; ++i) theirs[udsm_index[i]] = -ours(i);
}
inline Vector6d from_udsm(const double* theirs) {
  Vector6d ours;
  for (int i = 0; i < 6; ++i) ours(i) = -theirs[udsm_index[i]];
  return ours;
}
// D(6, 6) of the UDSM, column-major, in its order.
inline Matrix6d tangent_from_udsm(const double* theirs) {
  const Eigen::Map<const Matrix6d> D(theirs);
  Matrix6d ours;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) ours(i, j) = D(udsm_index[i], udsm_index[j]);
  return ours;
}

// Mandel shear factors: a shear stress is stored times sqrt2; an engineering shear strain
// gamma = 2 eps becomes sqrt2 eps = gamma / sqrt2.
inline double mandel_stress_factor(int i) { return i < 3 ? 1.0 : std::sqrt(2.0); }
inline double mandel_strain_factor(int i) { return i < 3 ? 1.0 : 1.0 / std::sqrt(2.0); }

inline void stress_to_mfront(const Vector6d& ours, double* theirs) {
  for (int i = 0; i < 6; ++i) theirs[i] = -ours(i) * mandel_stress_factor(i);
}
inline void strain_to_mfront(const Vector6d& ours, double* theirs) {
  for (int i = 0; i < 6; ++i) theirs[i] = -ours(i) * mandel_strain_factor(i);
}
inline Vector6d stress_from_mfront(const double* theirs) {
  Vector6d ours;
  for (int i = 0; i < 6; ++i) ours(i) = -theirs[i] / mandel_stress_factor(i);
  return ours;
}
// The operator K of a generic behaviour, row-major 6x6, d(Mandel stress) / d(Mandel strain):
// ours(i, j) = K(i, j) / stress factor(i) * strain factor(j).
inline Matrix6d tangent_from_mfront(const double* theirs) {
  const Eigen::Map<const Eigen::Matrix<double, 6, 6, Eigen::RowMajor>> K(theirs);
  Matrix6d ours;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) ours(i, j) = K(i, j) / mandel_stress_factor(i) * mandel_strain_factor(j);
  return ours;
}

}  // namespace library_conventions
