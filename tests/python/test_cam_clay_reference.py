"""Modified Cam Clay in undrained triaxial compression against an independent reference.

The model (abstract_lab.reference.ModifiedCamClay) is driven through strain increments
[da, -da/2, -da/2, 0, 0, 0] (compression positive, no volume change) from a lightly
overconsolidated isotropic state, so the path is elastic first and then crosses the yield
surface. The reference integrates the same rate equations with scipy, written here in terms of
p', q, p_c and the axial strain:

    elastic:  p' = p'_0, q = 3 G_0 eps_a, up to the yield point found by brentq;
    plastic:  dlambda/deps_a = 3 G f_q / (K f_p^2 + 3 G f_q^2 + M^2 p' theta f_p),
              dp'/deps_a = -K dlambda f_p,  dq/deps_a = 3 G (1 - dlambda f_q),
              dp_c/deps_a = theta dlambda f_p,

with f_p = M^2 (2 p' - p_c), f_q = 2 q, theta = p_c v / (lambda - kappa), K = v p' / kappa and
G = 3 K (1 - 2 nu) / (2 (1 + nu)).
"""

import functools

import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.optimize import brentq

from abstract_lab.reference import ModifiedCamClay

from support.references import mcc_moduli, mcc_undrained_plastic_rates

M, LAMBDA, KAPPA, NU, E0 = 1.2, 0.2, 0.04, 0.25, 1.0
V = 1.0 + E0
P0, PC0 = 100.0, 130.0  # kPa; overconsolidation ratio 1.3
AXIAL_STRAIN, INCREMENTS = 0.2, 200

# Reference tolerances: far below any STOL tried, so the reference error is negligible.
REFERENCE_RTOL, REFERENCE_ATOL = 1e-11, 1e-9


@functools.cache
def reference_path(increments):
    """Reference (p', q, p_c) at the end of every increment, shape (increments, 3)."""
    eps = np.linspace(0.0, AXIAL_STRAIN, increments + 1)[1:]
    G0 = mcc_moduli(P0, V, KAPPA, NU)[1]
    eps_y = brentq(lambda e: (3.0 * G0 * e) ** 2 + M**2 * P0 * (P0 - PC0), 0.0, AXIAL_STRAIN, xtol=1e-15)
    elastic = eps <= eps_y
    n = int(elastic.sum())
    out = np.empty((increments, 3))
    out[elastic] = np.column_stack([np.full(n, P0), 3.0 * G0 * eps[elastic], np.full(n, PC0)])
    solution = solve_ivp(
        mcc_undrained_plastic_rates(M, LAMBDA, KAPPA, V, NU),
        (eps_y, AXIAL_STRAIN),
        [P0, 3.0 * G0 * eps_y, PC0],
        method="DOP853",
        t_eval=eps[~elastic],
        rtol=REFERENCE_RTOL,
        atol=REFERENCE_ATOL,
    )
    assert solution.success
    out[~elastic] = solution.y.T
    return out


def run(method, STOL, increments):
    """(p', q, p_c) after every increment of the undrained path integrated by the library."""
    model = ModifiedCamClay(M=M, lambda_=LAMBDA, kappa=KAPPA, nu=NU, e0=E0, pc=PC0)
    settings = model.settings
    settings.method, settings.STOL = method, STOL
    model.settings = settings
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    da = AXIAL_STRAIN / increments
    path = []
    for _ in range(increments):
        model.set_Delta_epsilon_tilde([da, -da / 2, -da / 2, 0.0, 0.0, 0.0])
        model.solve()
        path.append((model.p_prime, model.q, model.get_state_variables()[0]))
    return np.array(path)


def relative_error(method, STOL, increments):
    """Largest error of p', q and p_c over the path, relative to the initial mean stress."""
    return np.max(np.abs(run(method, STOL, increments) - reference_path(increments))) / P0


def test_reference_crosses_the_yield_surface_and_reaches_critical_state():
    path = reference_path(INCREMENTS)
    assert path[0, 2] == PC0  # first increment elastic
    assert path[-1, 2] > PC0  # hardened
    assert path[-1, 1] / path[-1, 0] == pytest.approx(M, rel=1e-3)


# Both schemes keep the error of the whole path within a small multiple of STOL: with 200
# increments of 0.1 % (mostly single substeps) and with 10 increments of 2 % (substepping).
@pytest.mark.parametrize("increments", [INCREMENTS, 10])
@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
@pytest.mark.parametrize("STOL", [1e-3, 1e-4, 1e-6])
def test_undrained_path_within_a_small_multiple_of_STOL(method, STOL, increments):
    assert relative_error(method, STOL, increments) < 2.0 * STOL


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_error_shrinks_with_STOL(method):
    errors = [relative_error(method, STOL, 10) for STOL in (1e-3, 1e-4, 1e-6)]
    assert errors[2] < errors[1] < errors[0]
