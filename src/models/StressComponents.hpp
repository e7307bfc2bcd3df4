#pragma once
// Components of a symmetric stress tensor (upper triangle) with p' and q^2, written out in
// scalars: q^2 = ((s_xx - s_yy)^2 + (s_yy - s_zz)^2 + (s_zz - s_xx)^2) / 2 + 3 (s_xy^2 + s_xz^2 + s_yz^2).

#include "Types.hpp"

struct StressComponents {
  explicit StressComponents(const Matrix3d& sigma)
      : xx(sigma(0, 0)), yy(sigma(1, 1)), zz(sigma(2, 2)), xy(sigma(0, 1)), xz(sigma(0, 2)), yz(sigma(1, 2)) {
    p = (xx + yy + zz) / 3.0;
    const double d1 = xx - yy, d2 = yy - zz, d3 = zz - xx;
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz);
  }
  double xx, yy, zz, xy, xz, yz;
  double p, q2;
};
