"""The Modified Cam Clay formulas shared by the Python model (python_models.py) and the plain
NumPy baseline (numpy_baseline.py), so both evaluate exactly the same expressions. Plain Python
and NumPy only. Compression is positive; shear entries of gradients are derivatives with
respect to the independent shear stress (twice the tensor component).
"""
import math

import numpy as np


def stress_components(sigma_prime):
    """(s_xx, s_yy, s_zz, s_xy, s_xz, s_yz, p', q^2) of a symmetric stress tensor, upper triangle.

    q^2 = ((s_xx - s_yy)^2 + (s_yy - s_zz)^2 + (s_zz - s_xx)^2) / 2 + 3 (s_xy^2 + s_xz^2 + s_yz^2)
    """
    (xx, xy, xz), (_, yy, yz), (_, _, zz) = sigma_prime.tolist()
    p = (xx + yy + zz) / 3.0
    d1, d2, d3 = xx - yy, yy - zz, zz - xx
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz)
    return xx, yy, zz, xy, xz, yz, p, q2


def bulk_modulus(sigma_prime, Delta_epsilon, v, kappa):
    """Secant bulk modulus of v dp'/p' = deps_vol / kappa over the increment; tangent at zero."""
    p = (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0
    Delta_epsilon_vol = Delta_epsilon[0, 0] + Delta_epsilon[1, 1] + Delta_epsilon[2, 2]
    if Delta_epsilon_vol != 0.0:
        return p * math.expm1(v * Delta_epsilon_vol / kappa) / Delta_epsilon_vol
    return v * p / kappa


def yield_function(sigma_prime, pc, M):
    """f = q^2 + M^2 p' (p' - p'_c)."""
    *_, p, q2 = stress_components(sigma_prime)
    return q2 + M * M * p * (p - pc)


def gradient_and_hardening(sigma_prime, pc, M, v, lambda_, kappa):
    """(df/dsigma', H, B): the gradient (also the flow direction), the hardening modulus and the
    state change per unit multiplier, dp'_c = -delta_lambda B."""
    xx, yy, zz, xy, xz, yz, p, _ = stress_components(sigma_prime)
    df_dp = M * M * (2.0 * p - pc)
    third = df_dp / 3.0
    # df/dsigma' = df/dp' I/3 + 3 s, shear entries doubled.
    a = np.array([[3.0 * (xx - p) + third, 6.0 * xy, 6.0 * xz],
                  [6.0 * xy, 3.0 * (yy - p) + third, 6.0 * yz],
                  [6.0 * xz, 6.0 * yz, 3.0 * (zz - p) + third]])
    B = -pc * v / (lambda_ - kappa) * df_dp  # plastic volumetric strain is df/dp'
    H = -M * M * p * B  # df/dpc times B
    return a, H, B
