"""Independent references for the lab tests: the rate equations of the models in p'-q space,
integrated with scipy's solve_ivp at tight tolerances."""

from __future__ import annotations

import numpy as np
from scipy.integrate import solve_ivp


def mcc_moduli(p, v, kappa, nu=None, G=None):
    """Tangent moduli of Modified Cam Clay at p': K = v p'/kappa, and G constant or, with nu,
    G = 3K(1 - 2nu)/(2(1 + nu))."""
    K = v * p / kappa
    return K, (G if G is not None else 3.0 * K * (1.0 - 2.0 * nu) / (2.0 * (1.0 + nu)))


def mcc_undrained_plastic_rates(M, lam, kappa, v, nu=None, G=None):
    """The rates d(p', q, pc)/d eps_a of Modified Cam Clay on its yield surface in an undrained
    triaxial test (v fixed, d eps_q = d eps_a), as a function (eps_a, y) for solve_ivp:

        dlambda/deps_a = 3 G f_q / (K f_p^2 + 3 G f_q^2 + M^2 p' theta f_p),
        dp'/deps_a = -K dlambda f_p,  dq/deps_a = 3 G (1 - dlambda f_q),  dpc/deps_a = theta dlambda f_p,

    with f_p = M^2 (2 p' - pc), f_q = 2 q and theta = pc v / (lambda - kappa); the moduli as in
    :func:`mcc_moduli`."""

    def rates(eps_a, y):
        p, q, pc = y
        K, G_p = mcc_moduli(p, v, kappa, nu, G)
        f_p, f_q = M**2 * (2.0 * p - pc), 2.0 * q
        theta = pc * v / (lam - kappa)
        dlambda = 3.0 * G_p * f_q / (K * f_p**2 + 3.0 * G_p * f_q**2 + M**2 * p * theta * f_p)
        return [-K * dlambda * f_p, 3.0 * G_p * (1.0 - dlambda * f_q), theta * dlambda * f_p]

    return rates


def mcc_triaxial_reference(M, lam, kappa, nu, p0, pc0, e0, axial_strain, drained):
    """Modified Cam Clay in a triaxial test driven by the axial strain eps_a.

    Rate equations (compression positive): K = v p'/kappa, G = 3K(1 - 2nu)/(2(1 + nu));
    dp' = K (d eps_v - d eps_v^p), dq = 3G (d eps_q - d eps_q^p); on the yield surface
    f = q^2/M^2 + p'(p' - pc) = 0 the flow is associated, d eps^p = dlambda (df/dp', df/dq),
    with d pc = pc v/(lambda - kappa) d eps_v^p, and dv = -v d eps_v.  Kinematics:
    eps_a = eps_v/3 + eps_q.  Undrained: d eps_v = 0.  Drained with constant radial stress:
    dq = 3 dp'.

    Returns a function of eps_a giving (p', q, pc, v, eps_v).
    """
    lam_minus_kappa = lam - kappa

    def moduli(p, v):
        K = v * p / kappa
        return K, 1.5 * K * (1.0 - 2.0 * nu) / (1.0 + nu)

    def rates(y, plastic):
        p, q, pc, v, eps_v, eps_q = y
        K, G = moduli(p, v)
        D = np.diag([K, 3.0 * G])
        if plastic:
            a = np.array([2.0 * p - pc, 2.0 * q / M**2])
            H = p * pc * v * (2.0 * p - pc) / lam_minus_kappa
            Da = D @ a
            D_ep = D - np.outer(Da, Da) / (a @ Da + H)
        else:
            D_ep = D
        if drained:
            constraint = np.array([3.0, -1.0]) @ D_ep
        else:
            constraint = np.array([1.0, 0.0])
        A = np.vstack([constraint, [1.0 / 3.0, 1.0]])
        d_eps = np.linalg.solve(A, [0.0, 1.0])
        dp, dq = D_ep @ d_eps
        if plastic:
            d_lambda = (a @ D @ d_eps) / (a @ Da + H)
            d_pc = pc * v / lam_minus_kappa * d_lambda * a[0]
        else:
            d_pc = 0.0
        return np.array([dp, dq, d_pc, -v * d_eps[0], d_eps[0], d_eps[1]])

    def f(y):
        p, q, pc = y[:3]
        return q**2 / M**2 + p * (p - pc)

    def yield_event(t, y):
        return f(y) / pc0**2

    yield_event.terminal = True
    yield_event.direction = 1

    y0 = np.array([p0, 0.0, pc0, 1.0 + e0, 0.0, 0.0])
    options = dict(method="DOP853", rtol=1e-11, atol=1e-12, dense_output=True)
    pieces = []
    start = 0.0
    if f(y0) < -1e-12 * pc0**2:
        elastic = solve_ivp(lambda t, y: rates(y, False), (0.0, axial_strain), y0, events=yield_event, **options)
        pieces.append((0.0, elastic.t[-1], elastic.sol))
        start, y0 = elastic.t[-1], elastic.y[:, -1]
    if start < axial_strain:
        plastic = solve_ivp(lambda t, y: rates(y, True), (start, axial_strain), y0, **options)
        pieces.append((start, axial_strain, plastic.sol))

    def evaluate(eps_a):
        eps_a = np.atleast_1d(np.asarray(eps_a, dtype=float))
        out = np.full((6, eps_a.size), np.nan)
        for lo, hi, sol in pieces:
            slack = 1e-9 * abs(axial_strain)  # the summed increments may overshoot by round-off
            inside = (eps_a >= lo - slack) & (eps_a <= hi + slack)
            if np.any(inside):
                out[:, inside] = sol(eps_a[inside])
        return out

    return evaluate


def mcc_drained_stress_path_reference(M, lam, kappa, nu, p0, e0, q_final, void_ratio="fixed"):
    """Normally consolidated Modified Cam Clay (pc = p' = p0 at the start, q = 0) loaded in drained
    triaxial compression under stress control: q grows with the radial stress held, dp' = dq/3.

    On the yield surface every stress increment loads plastically, so the strains follow from
    the elastoplastic compliance: d eps = (D^-1 + a a^T / H) d(p', q), with D = diag(K, 3G),
    a = (2p' - pc, 2q/M^2), H = p' pc v (2p' - pc)/(lambda - kappa), and
    d pc = pc v/(lambda - kappa) (a . d(p', q))/H (2p' - pc).  v = 1 + e0 throughout
    (``void_ratio="fixed"``) or dv = -v d eps_v (``"updated"``).  Integrated over q by DOP853 at
    rtol 1e-12.

    Returns (eps_a, eps_v, pc) at q_final, with eps_a = eps_v/3 + eps_q.
    """
    lam_minus_kappa = lam - kappa

    def rates(q, y):
        p, pc, v = y[:3]
        K = v * p / kappa
        G = 1.5 * K * (1.0 - 2.0 * nu) / (1.0 + nu)
        a = np.array([2.0 * p - pc, 2.0 * q / M**2])
        H = p * pc * v * (2.0 * p - pc) / lam_minus_kappa
        d_sigma = np.array([1.0 / 3.0, 1.0])
        d_lambda = a @ d_sigma / H
        d_eps = d_sigma / np.array([K, 3.0 * G]) + a * d_lambda
        d_v = -v * d_eps[0] if void_ratio == "updated" else 0.0
        return [d_sigma[0], pc * v / lam_minus_kappa * d_lambda * a[0], d_v, d_eps[0], d_eps[1]]

    solution = solve_ivp(rates, (0.0, q_final), [p0, p0, 1.0 + e0, 0.0, 0.0], method="DOP853", rtol=1e-12, atol=1e-14)
    p, pc, v, eps_v, eps_q = solution.y[:, -1]
    return eps_v / 3.0 + eps_q, eps_v, pc
