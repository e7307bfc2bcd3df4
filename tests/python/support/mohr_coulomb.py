"""A non-associated Mohr-Coulomb model compiled with abstract_jit, perfectly plastic, with the
corners and the apex of its surface rounded (Abbo and Sloan, Computers & Structures 54, 1995):

    f = -p' sin(phi) + sqrt(J_2 K(theta)^2 + a^2 sin(phi)^2) - c cos(phi)
    g = -p' sin(psi) + sqrt(J_2 K_psi(theta)^2 + a^2 sin(phi)^2)

with p' the mean effective stress (compression positive) and theta the Lode angle of
abstract_jit.lode_angle (+pi/6 in triaxial compression). K(theta) = cos(theta) - sin(theta)
sin(phi) / sqrt(3) is Mohr-Coulomb's hexagon; beyond |theta| = theta_T it is replaced by
A - B sin(3 theta), with A and B such that K and dK/dtheta are continuous at theta_T, which makes
dK/dtheta vanish at the corners +-pi/6. a > 0 rounds the apex (the surface is a hyperbola in the
meridian plane, asymptotic to the cone); g is rounded by the same a sin(phi), so that its
gradient is smooth at the apex for psi = 0 too (a deviatoric flow that fades out towards the
hydrostatic axis).

Beyond the apex. A trial stress in tension whose mean stress lies beyond the apex of f (p' below
p_A = a - c cot(phi), where f > 0 whatever the deviatoric stress) can only come back to f if the
flow changes p'. With psi = 0 (or any small psi near the apex) it hardly does: the solve of such
a point fails, whatever the integration, and a footing stops where the soil beside its edge
goes into tension. g therefore turns its dilatancy from psi's to phi's on the tension side,

    g = ... + (sin(phi) - sin(psi)) w R((p_t - p') / w),   w = p_t - p_A,

R(x) = 0 for x <= 0, x^3 - x^4 / 2 for 0 < x < 1 and x - 1/2 beyond: the flow is psi's for
p' >= p_t (0 by default: wherever the mean stress is compressive), phi's at the apex and beyond
(associated volumetric flow, so that a point beyond the apex returns as it would with psi = phi),
and dR/dx = 3 x^2 - 2 x^3 turns smoothly in between (g twice continuously differentiable). When
p_t is not above the apex (a soil without cohesion and p_t <= a), g is psi's everywhere. For
psi = phi the term is zero. The tests and the footing benchmark use it.
"""

import math

import abstract_jit
from abstract_jit import dlode_angle_dsigma_prime, lode_angle, stress_components

# Parameters: E, nu, c, phi and psi in degrees, the apex rounding a (a stress; 0.05 c cot(phi) is
# a common choice, and a small fraction of the stresses without cohesion) and the transition Lode
# angle theta_T in degrees (25 by default; the closer to 30, the closer to the hexagon) and the mean
# stress p_t (compression positive) below which the flow turns to phi's dilatancy (0 by default).
PARAMETERS = {"E": None, "nu": None, "c": None, "phi": None, "psi": None, "a": None, "theta_T": 25.0, "p_t": 0.0}


def shape(theta, sin_angle, theta_T):
    """K(theta) and dK/dtheta of the rounded hexagon of the friction angle whose sine is given."""
    root3 = math.sqrt(3.0)
    if abs(theta) <= theta_T:
        return (
            math.cos(theta) - math.sin(theta) * sin_angle / root3,
            -math.sin(theta) - math.cos(theta) * sin_angle / root3,
        )
    sign = 1.0 if theta > 0.0 else -1.0
    t = sign * theta_T
    # K = A - B sin(3 theta) with value and slope of the hexagon at theta = t; dK/dtheta =
    # -3 B cos(3 theta) is zero at the corners.
    slope = -math.sin(t) - math.cos(t) * sin_angle / root3
    B = -slope / (3.0 * math.cos(3.0 * t))
    A = math.cos(t) - math.sin(t) * sin_angle / root3 + B * math.sin(3.0 * t)
    return A - B * math.sin(3.0 * theta), -3.0 * B * math.cos(3.0 * theta)


def surface(sigma_prime, sin_angle, rounding, theta_T):
    """-p' sin + sqrt(J_2 K^2 + rounding^2) and its gradient (xx, yy, zz, xy, xz, yz; shear
    entries with respect to the independent shear stress)."""
    xx, yy, zz, xy, xz, yz, mean, q2 = stress_components(sigma_prime)
    J_2 = q2 / 3.0
    theta = lode_angle(sigma_prime)
    K, dK = shape(theta, sin_angle, theta_T)
    root = math.sqrt(J_2 * K * K + rounding * rounding)
    value = -mean * sin_angle + root
    if root == 0.0:  # the sharp apex (a = 0)
        third = -sin_angle / 3.0
        return value, (third, third, third, 0.0, 0.0, 0.0)
    # d sqrt(...) = (K^2 dJ_2 + 2 J_2 K dK dtheta) / (2 root), dJ_2/dsigma' = s (shear doubled).
    t = dlode_angle_dsigma_prime(sigma_prime)
    u = K * K / (2.0 * root)
    w = J_2 * K * dK / root
    third = -sin_angle / 3.0
    return value, (
        third + u * (xx - mean) + w * t[0],
        third + u * (yy - mean) + w * t[1],
        third + u * (zz - mean) + w * t[2],
        2.0 * u * xy + w * t[3],
        2.0 * u * xz + w * t[4],
        2.0 * u * yz + w * t[5],
    )


def tension_turn(sigma_prime, p):
    """The term of g beyond p_t (see the module) and its derivative with respect to p'."""
    phi = math.radians(p.phi)
    scale = math.sin(phi) - math.sin(math.radians(p.psi))
    w = p.p_t - (p.a - p.c / math.tan(phi))
    if scale == 0.0 or w <= 0.0:
        return 0.0, 0.0
    x = (p.p_t - (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0) / w
    if x <= 0.0:
        return 0.0, 0.0
    if x >= 1.0:
        return scale * w * (x - 0.5), -scale
    # dR/dp' = -dR/dx / w: the w cancels
    return scale * w * x**3 * (1.0 - 0.5 * x), -scale * x * x * (3.0 - 2.0 * x)


def mc_yield_function(sigma_prime, state, p):
    phi = math.radians(p.phi)
    return surface(sigma_prime, math.sin(phi), p.a * math.sin(phi), math.radians(p.theta_T))[0] - p.c * math.cos(phi)


def mc_plastic_potential(sigma_prime, state, p):
    return (
        surface(
            sigma_prime, math.sin(math.radians(p.psi)), p.a * math.sin(math.radians(p.phi)), math.radians(p.theta_T)
        )[0]
        + tension_turn(sigma_prime, p)[0]
    )


def mc_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    theta_T = math.radians(p.theta_T)
    rounding = p.a * math.sin(math.radians(p.phi))
    _, a = surface(sigma_prime, math.sin(math.radians(p.phi)), rounding, theta_T)
    _, b = surface(sigma_prime, math.sin(math.radians(p.psi)), rounding, theta_T)
    for k, (i, j) in enumerate(((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))):
        df_dsigma_prime[i, j] = df_dsigma_prime[j, i] = a[k]
        dg_dsigma_prime[i, j] = dg_dsigma_prime[j, i] = b[k]
    turn = tension_turn(sigma_prime, p)[1]
    if turn != 0.0:
        for i in range(3):  # dp'/dsigma'_ii = 1/3
            dg_dsigma_prime[i, i] += turn / 3.0


def mc_elastic_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    return abstract_jit.isotropic_stiffness(p.E / (3.0 * (1.0 - 2.0 * p.nu)), p.E / (2.0 * (1.0 + p.nu)), D_e)


def mohr_coulomb(**options):
    """The compiled definition; called with E, nu, c, phi, psi, a (and theta_T) it gives a model."""
    return abstract_jit.compile_model(
        "MohrCoulomb",
        parameters=PARAMETERS,
        state_variables=[],
        yield_function=mc_yield_function,
        derivatives=mc_derivatives,
        elastic_stiffness=mc_elastic_stiffness,
        plastic_potential=mc_plastic_potential,
        **options,
    )
