"""Compiled helpers for model functions: stress components, p', q^2 and the isotropic elastic
stiffness, written to give the same numbers as the library's C++ models (same operations in the
same order). Call them from the functions given to :func:`abstract_jit.compile_model`.
"""
from __future__ import annotations

import numba

__all__ = ["stress_components", "isotropic_stiffness"]


@numba.njit(cache=False, error_model="numpy", inline="always")
def stress_components(sigma_prime):  # type: ignore[no-untyped-def]
    """(s_xx, s_yy, s_zz, s_xy, s_xz, s_yz, p', q^2) of a symmetric 3x3 stress (upper triangle).

    q^2 = ((s_xx - s_yy)^2 + (s_yy - s_zz)^2 + (s_zz - s_xx)^2) / 2 + 3 (s_xy^2 + s_xz^2 + s_yz^2).
    """
    xx = sigma_prime[0, 0]
    yy = sigma_prime[1, 1]
    zz = sigma_prime[2, 2]
    xy = sigma_prime[0, 1]
    xz = sigma_prime[0, 2]
    yz = sigma_prime[1, 2]
    p = (xx + yy + zz) / 3.0
    d1 = xx - yy
    d2 = yy - zz
    d3 = zz - xx
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz)
    return xx, yy, zz, xy, xz, yz, p, q2


@numba.njit(cache=False, error_model="numpy", inline="always")
def isotropic_stiffness(K, G, D_e):  # type: ignore[no-untyped-def]
    """Write the isotropic stiffness of bulk modulus K and shear modulus G (engineering shear
    strains: tau = G gamma) into the 6x6 D_e, whose other entries are left alone: they are zero
    in the array a stiffness function receives. Returns the status: 0, or 1 when K or G is not
    positive (D_e then unchanged).
    """
    if not (K > 0.0 and G > 0.0):
        return 1
    normal = G * 1.3333333333333333 + K
    coupling = K - G * 0.6666666666666666
    for i in range(3):
        for j in range(3):
            D_e[i, j] = normal if i == j else coupling
        D_e[i + 3, i + 3] = G
    return 0
