"""Compiled helpers for model functions: stress components, p', q^2 and the isotropic elastic
stiffness, written to give the same numbers as the library's C++ models (same operations in the
same order); J_3, the Lode angle, their gradients and the principal stresses, with the
conventions of the helpers of :class:`abstract.Model`. Call them from the functions given to
:func:`abstract_jit.compile_model`.
"""

from __future__ import annotations

import math

import numba

__all__ = [
    "stress_components",
    "isotropic_stiffness",
    "J_3",
    "dJ_3_dsigma_prime",
    "lode_angle",
    "dlode_angle_dsigma_prime",
    "principal_stresses",
]


@numba.njit(cache=False, error_model="numpy", inline="always")
def stress_components(sigma_prime):  # type: ignore[no-untyped-def]
    """(s_xx, s_yy, s_zz, s_xy, s_xz, s_yz, p', q^2) of a symmetric 3x3 stress (upper triangle).

    q^2 = ((s_xx - s_yy)^2 + (s_yy - s_zz)^2 + (s_zz - s_xx)^2) / 2 + 3 (s_xy^2 + s_xz^2 + s_yz^2).

    Examples
    --------
    Called from Python too (numba compiles it for the arguments' types on the first call):

    >>> import numpy as np, abstract_jit
    >>> sigma = np.array([[120.0, 15.0, 0.0], [15.0, 80.0, 0.0], [0.0, 0.0, 95.0]])
    >>> xx, yy, zz, xy, xz, yz, p, q2 = abstract_jit.stress_components(sigma)
    >>> print(p, q2, round(float(np.sqrt(q2)), 6))
    98.33333333333333 1900.0 43.588989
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

    Examples
    --------
    >>> import numpy as np, abstract_jit
    >>> D_e = np.zeros((6, 6))
    >>> abstract_jit.isotropic_stiffness(1000.0, 600.0, D_e)
    0
    >>> print(D_e[0, :3], D_e[3, 3])
    [1800.  600.  600.] 600.0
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


# The Lode-angle helpers below follow abstract.Model's: the stress is read from its diagonal and
# upper triangle, and a gradient's shear entries are derivatives with respect to the independent
# shear stress (twice the tensor component), as in compute_dq_dsigma_prime. Gradients come back
# as (xx, yy, zz, xy, xz, yz): the shear entry xy goes to both [0, 1] and [1, 0] of a 3x3 array.


@numba.njit(cache=False, error_model="numpy", inline="always")
def _deviator(sigma_prime):  # type: ignore[no-untyped-def]
    """(s_xx, s_yy, s_zz, s_xy, s_xz, s_yz) of the stress and the squared Frobenius norm of the stress."""
    xx, yy, zz, xy, xz, yz, _, _ = stress_components(sigma_prime)
    # p' summed in abstract.Model's order: near theta = +-pi/6 the arcsine turns a rounding of
    # sin 3theta into sqrt(eps) of theta, so both must round alike there.
    p = (yy + zz + xx) * (1.0 / 3.0)
    norm2 = xx * xx + yy * yy + zz * zz + 2.0 * (xy * xy + xz * xz + yz * yz)
    return xx - p, yy - p, zz - p, xy, xz, yz, norm2


@numba.njit(cache=False, error_model="numpy", inline="always")
def _determinant(xx, yy, zz, xy, xz, yz):  # type: ignore[no-untyped-def]
    return xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * xz) + xz * (xy * yz - yy * xz)


@numba.njit(cache=False, error_model="numpy", inline="always")
def _square(xx, yy, zz, xy, xz, yz):  # type: ignore[no-untyped-def]
    """Components of s s for the symmetric s."""
    return (
        xx * xx + xy * xy + xz * xz,
        xy * xy + yy * yy + yz * yz,
        xz * xz + yz * yz + zz * zz,
        xx * xy + xy * yy + xz * yz,
        xx * xz + xy * yz + xz * zz,
        xy * xz + yy * yz + yz * zz,
    )


@numba.njit(cache=False, error_model="numpy", inline="always")
def J_3(sigma_prime):  # type: ignore[no-untyped-def]
    """Third invariant J_3 = det(s) of the deviator s of a 3x3 stress (diagonal and upper triangle read).

    Examples
    --------
    Triaxial compression, where J_3 = 2 (q / 3)^3:

    >>> import numpy as np, abstract_jit
    >>> sigma = np.diag([200.0, 100.0, 100.0])                 # q = 100
    >>> print(round(float(abstract_jit.J_3(sigma)), 6), round(2 * (100.0 / 3) ** 3, 6))
    74074.074074 74074.074074
    """
    xx, yy, zz, xy, xz, yz, _ = _deviator(sigma_prime)
    return _determinant(xx, yy, zz, xy, xz, yz)


@numba.njit(cache=False, error_model="numpy", inline="always")
def dJ_3_dsigma_prime(sigma_prime):  # type: ignore[no-untyped-def]
    """Gradient of J_3, (xx, yy, zz, xy, xz, yz): s s - (2/3) J_2 I with the shear entries doubled.

    Examples
    --------
    Triaxial compression, where the gradient is q^2 (2, -1, -1, 0, 0, 0) / 9:

    >>> import numpy as np, abstract_jit
    >>> sigma = np.diag([200.0, 100.0, 100.0])                 # q = 100
    >>> print(np.round(abstract_jit.dJ_3_dsigma_prime(sigma), 4), round(2 * 100.0**2 / 9, 4))
    [ 2222.2222 -1111.1111 -1111.1111     0.         0.         0.    ] 2222.2222
    """
    xx, yy, zz, xy, xz, yz, _ = _deviator(sigma_prime)
    a, b, c, d, e, f = _square(xx, yy, zz, xy, xz, yz)
    third = (a + b + c) / 3.0  # tr(s s) / 3 = (2/3) J_2
    # A shear stress appears twice in the tensor: hence the factor 2 off the diagonal.
    return a - third, b - third, c - third, 2.0 * d, 2.0 * e, 2.0 * f


@numba.njit(cache=False, error_model="numpy", inline="always")
def lode_angle(sigma_prime):  # type: ignore[no-untyped-def]
    """Lode angle theta in [-pi/6, pi/6], arcsine form: sin 3theta = (3 sqrt(3) / 2) J_3 / J_2^(3/2).

    +pi/6 where the two smaller principal stresses are equal (triaxial compression, compression
    positive), -pi/6 where the two larger are; 0 on the hydrostatic axis (J_2 = 0 up to rounding).

    Examples
    --------
    >>> import numpy as np, abstract_jit
    >>> triaxial_compression = np.diag([200.0, 100.0, 100.0])   # the two smaller principal stresses equal
    >>> print(round(float(abstract_jit.lode_angle(triaxial_compression)), 6), round(np.pi / 6, 6))
    0.523599 0.523599
    """
    xx, yy, zz, xy, xz, yz, norm2 = _deviator(sigma_prime)
    J_2 = 0.5 * (xx * xx + yy * yy + zz * zz) + xy * xy + xz * xz + yz * yz
    # Hydrostatic: |s| <= 1e-13 |sigma|, with |s|^2 = 2 J_2.
    if 2.0 * J_2 <= 1e-26 * norm2:
        return 0.0
    x = (3.0 / J_2) ** 1.5 * (_determinant(xx, yy, zz, xy, xz, yz) * 0.5)
    if not math.isnan(x):
        x = max(min(1.0, x), -1.0)
    return math.asin(x) / 3.0


@numba.njit(cache=False, error_model="numpy", inline="always")
def dlode_angle_dsigma_prime(sigma_prime):  # type: ignore[no-untyped-def]
    """Gradient of :func:`lode_angle`, (xx, yy, zz, xy, xz, yz), shear entries doubled; zeros at
    theta = +-pi/6 (where the folded angle has a kink) and on the hydrostatic axis.

    Examples
    --------
    Beside central differences of :func:`lode_angle` (a shear stress moved in both its places):

    >>> import numpy as np, abstract_jit
    >>> sigma = np.array([[120.0, 15.0, 0.0], [15.0, 80.0, 0.0], [0.0, 0.0, 95.0]])
    >>> differences = []
    >>> for i, j in [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]:
    ...     step = np.zeros((3, 3))
    ...     step[i, j] = step[j, i] = 1e-4
    ...     differences.append((abstract_jit.lode_angle(sigma + step) - abstract_jit.lode_angle(sigma - step)) / 2e-4)
    >>> print(np.round(abstract_jit.dlode_angle_dsigma_prime(sigma), 6))
    [ 0.009572  0.013218 -0.02279  -0.002735  0.        0.      ]
    >>> print(np.round(differences, 6))
    [ 0.009572  0.013218 -0.02279  -0.002735  0.        0.      ]
    """
    xx, yy, zz, xy, xz, yz, norm2 = _deviator(sigma_prime)
    a, b, c, d, e, f = _square(xx, yy, zz, xy, xz, yz)
    J_2 = 0.5 * (a + b + c)
    if 2.0 * J_2 <= 1e-26 * norm2:
        return 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
    # d theta = sqrt(3) / (2 cos 3theta J_2^(3/2)) T with T = dJ_3 - 3 J_3 / (2 J_2) s (tensor form).
    # T lies in the deviatoric plane, orthogonal to s, and theta is a polar angle there, so the
    # gradient has length 1 / |s| = 1 / sqrt(2 J_2): T divided by its own norm avoids the 0/0 of
    # cos 3theta and T near the corners.
    third = (2.0 / 3.0) * J_2
    k = 1.5 * _determinant(xx, yy, zz, xy, xz, yz) / J_2
    t_xx, t_yy, t_zz = a - third - k * xx, b - third - k * yy, c - third - k * zz
    t_xy, t_xz, t_yz = d - k * xy, e - k * xz, f - k * yz
    norm = math.sqrt(t_xx * t_xx + t_yy * t_yy + t_zz * t_zz + 2.0 * (t_xy * t_xy + t_xz * t_xz + t_yz * t_yz))
    # At the corners T vanishes up to rounding, and its direction would be noise.
    if norm <= 1e-10 * J_2:
        return 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
    scale = 1.0 / (norm * math.sqrt(2.0 * J_2))
    shear = 2.0 * scale  # a shear stress appears twice in the tensor
    return scale * t_xx, scale * t_yy, scale * t_zz, shear * t_xy, shear * t_xz, shear * t_yz


@numba.njit(cache=False, error_model="numpy", inline="always")
def _rotate(app, aqq, apq, arp, arq):  # type: ignore[no-untyped-def]
    """One Jacobi rotation zeroing the entry pq of a symmetric 3x3 matrix (r the third index):
    the new (app, aqq, arp, arq)."""
    theta = (aqq - app) / (2.0 * apq)
    # The smaller root of t^2 + 2 theta t - 1 = 0, the tangent of the rotation angle (|angle| <= pi/4);
    # for |theta| beyond 1e154 theta^2 overflows and t = 0, apq being negligible there.
    t = 1.0 / (abs(theta) + math.sqrt(theta * theta + 1.0))
    if theta < 0.0:
        t = -t
    c = 1.0 / math.sqrt(t * t + 1.0)
    s = t * c
    return app - t * apq, aqq + t * apq, c * arp - s * arq, s * arp + c * arq


@numba.njit(cache=False, error_model="numpy", inline="always")
def principal_stresses(sigma_prime):  # type: ignore[no-untyped-def]
    """Principal stresses (sigma_1, sigma_2, sigma_3), largest first, of a 3x3 stress (diagonal and
    upper triangle read), to the rounding of the stress (Jacobi rotations, no allocation).

    Examples
    --------
    >>> import numpy as np, abstract_jit
    >>> sigma = np.array([[120.0, 15.0, 0.0], [15.0, 80.0, 0.0], [0.0, 0.0, 95.0]])
    >>> print(np.round(abstract_jit.principal_stresses(sigma), 4))
    [125.  95.  75.]
    """
    a00, a11, a22, a01, a02, a12, _, _ = stress_components(sigma_prime)
    # Cyclic sweeps over the three off-diagonal entries; they converge quadratically, so a few
    # sweeps reach zero. An entry below 1e-19 of its diagonal pair changes the eigenvalues by
    # less than the rounding of the stress and is dropped.
    for _ in range(50):
        if a01 == 0.0 and a02 == 0.0 and a12 == 0.0:
            break
        if abs(a01) <= 1e-19 * (abs(a00) + abs(a11)):
            a01 = 0.0
        else:
            a00, a11, a02, a12 = _rotate(a00, a11, a01, a02, a12)
            a01 = 0.0
        if abs(a02) <= 1e-19 * (abs(a00) + abs(a22)):
            a02 = 0.0
        else:
            a00, a22, a01, a12 = _rotate(a00, a22, a02, a01, a12)
            a02 = 0.0
        if abs(a12) <= 1e-19 * (abs(a11) + abs(a22)):
            a12 = 0.0
        else:
            a11, a22, a01, a02 = _rotate(a11, a22, a12, a01, a02)
            a12 = 0.0
    if a00 < a11:
        a00, a11 = a11, a00
    if a11 < a22:
        a11, a22 = a22, a11
    if a00 < a11:
        a00, a11 = a11, a00
    return a00, a11, a22
