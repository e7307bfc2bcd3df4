"""The Lode-angle helpers of abstract_jit (J_3, the Lode angle, their gradients, the principal
stresses) run inside compiled models with the conventions of abstract.Model's helpers, and a
compiled Lode-dependent Drucker-Prager cone built on them integrates to its closed-form strength
in triaxial compression and extension."""

import math

import numpy as np
import pytest

import abstract
import abstract_jit
import abstract_lab
import abstract_models
import abstract_records
from abstract_jit import (
    J_3,
    dJ_3_dsigma_prime,
    dlode_angle_dsigma_prime,
    isotropic_stiffness,
    lode_angle,
    principal_stresses,
    stress_components,
)
from abstract_lab.reference import voigt_to_tensor

MODEL = abstract.Model()
STRESSES = {
    "general": [[120.0, 15.0, -4.0], [15.0, 80.0, 6.0], [-4.0, 6.0, 95.0]],
    "all shear, tension": [[-30.0, 40.0, 25.0], [40.0, 10.0, -35.0], [25.0, -35.0, 60.0]],
    "pure shear": [[0.0, 50.0, 0.0], [50.0, 0.0, 0.0], [0.0, 0.0, 0.0]],
    "near compression corner": [[300.0, 1e-3, 0.0], [1e-3, 100.0, 0.0], [0.0, 0.0, 100.0 + 1e-4]],
    "rotated, three distinct": None,  # filled below
}
_R = np.linalg.qr(np.random.default_rng(7).normal(size=(3, 3)))[0]
STRESSES["rotated, three distinct"] = (_R @ np.diag([250.0, 130.0, 40.0]) @ _R.T).tolist()
# (stress, Lode angle): the corners and the hydrostatic axis, where the gradient is zero.
SPECIAL = {
    "triaxial compression": ([[300.0, 0.0, 0.0], [0.0, 100.0, 0.0], [0.0, 0.0, 100.0]], math.pi / 6),
    "triaxial extension": ([[100.0, 0.0, 0.0], [0.0, 300.0, 0.0], [0.0, 0.0, 300.0]], -math.pi / 6),
    "rotated compression": ((_R @ np.diag([100.0, 400.0, 100.0]) @ _R.T).tolist(), math.pi / 6),
    "hydrostatic": ([[150.0, 0.0, 0.0], [0.0, 150.0, 0.0], [0.0, 0.0, 150.0]], 0.0),
    "zero": ([[0.0] * 3] * 3, 0.0),
}
COMPONENTS = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]


def _tensor(components):
    """3x3 array of a gradient given as (xx, yy, zz, xy, xz, yz)."""
    xx, yy, zz, xy, xz, yz = components
    return np.array([[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]])


def _probe_f(sigma_prime, state, p):
    return 0.0


def _probe_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    """Every helper's result, written where a test can read it: the Lode angle's gradient in
    df_dsigma_prime, J_3's in dg_dsigma_prime, (theta, J_3, sigma_1, sigma_2, sigma_3) in H_s."""
    a = dlode_angle_dsigma_prime(sigma_prime)
    b = dJ_3_dsigma_prime(sigma_prime)
    for k in range(6):
        i, j = (0, 1, 2, 0, 0, 1)[k], (0, 1, 2, 1, 2, 2)[k]
        df_dsigma_prime[i, j] = df_dsigma_prime[j, i] = a[k]
        dg_dsigma_prime[i, j] = dg_dsigma_prime[j, i] = b[k]
    H_s[0] = lode_angle(sigma_prime)
    H_s[1] = J_3(sigma_prime)
    H_s[2], H_s[3], H_s[4] = principal_stresses(sigma_prime)


def _stiffness(sigma_prime, Delta_epsilon, p, D_e):
    return isotropic_stiffness(p.K, p.G, D_e)


@pytest.fixture(scope="module")
def probe(jit_cache):
    definition = abstract_jit.compile_model(
        "StressHelperProbe",
        parameters={"K": 1.0, "G": 1.0},
        state_variables=["a", "b", "c", "d", "e"],
        yield_function=_probe_f,
        derivatives=_probe_derivatives,
        elastic_stiffness=_stiffness,
    )
    model = definition(np.zeros(5))

    def evaluate(sigma):
        d = model.compute_derivatives(np.asarray(sigma, dtype=float), np.zeros(5))
        return dict(dlode=d.df_dsigma_prime, dJ_3=d.dg_dsigma_prime, lode=d.H_s[0], J_3=d.H_s[1], principal=d.H_s[2:])

    return evaluate


def _lode_from_principal(s1, s2, s3):
    """The Lode angle of sorted principal stresses: theta = -atan((2 s2 - s1 - s3) / (sqrt(3) (s1 - s3)))
    is +pi/6 where s2 = s3."""
    return -math.atan((2.0 * s2 - s1 - s3) / (math.sqrt(3.0) * (s1 - s3)))


@pytest.mark.parametrize("name", STRESSES)
def test_helpers_in_compiled_code_match_the_model_helpers_and_closed_forms(probe, name):
    sigma = np.array(STRESSES[name])
    out = probe(sigma)
    scale = np.abs(sigma).max()
    # Closed forms from LAPACK's eigenvalues: J_3 the product of the principal deviators.
    s1, s2, s3 = np.linalg.eigvalsh(sigma)[::-1]
    p = (s1 + s2 + s3) / 3.0
    np.testing.assert_allclose(out["principal"], [s1, s2, s3], rtol=0, atol=1e-13 * scale)
    assert out["J_3"] == pytest.approx((s1 - p) * (s2 - p) * (s3 - p), rel=1e-11, abs=1e-12 * scale**3)
    assert out["lode"] == pytest.approx(_lode_from_principal(s1, s2, s3), abs=1e-7 if "corner" in name else 1e-12)
    # The library's own helpers, called on the same stress.
    np.testing.assert_allclose(out["principal"], MODEL.compute_principal_stresses(sigma), rtol=0, atol=1e-13 * scale)
    assert out["J_3"] == pytest.approx(MODEL.compute_J_3(sigma), rel=1e-13, abs=1e-14 * scale**3)
    assert out["lode"] == pytest.approx(MODEL.compute_lode_angle(sigma), abs=1e-13)
    np.testing.assert_allclose(out["dJ_3"], MODEL.compute_dJ_3_dsigma_prime(sigma), rtol=1e-13, atol=1e-13 * scale**2)
    np.testing.assert_allclose(
        out["dlode"], MODEL.compute_dlode_angle_dsigma_prime(sigma), rtol=1e-9, atol=1e-12 / scale
    )


@pytest.mark.parametrize("name", [n for n in STRESSES if "corner" not in n])
def test_gradients_are_central_differences_over_the_six_independent_components(name):
    sigma = np.array(STRESSES[name])
    h = 1e-5 * np.abs(sigma).max()
    dJ, dtheta = _tensor(dJ_3_dsigma_prime(sigma)), _tensor(dlode_angle_dsigma_prime(sigma))
    for i, j in COMPONENTS:
        plus, minus = sigma.copy(), sigma.copy()
        plus[i, j] = plus[j, i] = sigma[i, j] + h  # one independent shear stress moves both entries
        minus[i, j] = minus[j, i] = sigma[i, j] - h
        assert dJ[i, j] == pytest.approx((J_3(plus) - J_3(minus)) / (2 * h), rel=1e-7, abs=1e-9 * np.abs(dJ).max())
        assert dtheta[i, j] == pytest.approx(
            (lode_angle(plus) - lode_angle(minus)) / (2 * h), rel=1e-6, abs=1e-8 * np.abs(dtheta).max()
        )
    assert dJ[1, 0] == dJ[0, 1] and dtheta[2, 1] == dtheta[1, 2]


@pytest.mark.parametrize("name", SPECIAL)
def test_corners_and_the_hydrostatic_axis(probe, name):
    sigma, theta = SPECIAL[name]
    out = probe(sigma)
    assert out["lode"] == pytest.approx(theta, abs=1e-7)
    np.testing.assert_array_equal(out["dlode"], np.zeros((3, 3)))
    assert out["lode"] == pytest.approx(MODEL.compute_lode_angle(np.array(sigma)), abs=1e-13)
    np.testing.assert_allclose(out["principal"], np.sort(np.linalg.eigvalsh(np.array(sigma)))[::-1], atol=1e-12 * 400)


def test_the_lower_triangle_is_not_read_and_nan_comes_back_as_nan():
    sigma = np.array(STRESSES["general"])
    upper = np.triu(sigma) + np.tril(np.full((3, 3), 1e6), -1)  # a lower triangle of nonsense
    assert lode_angle(upper) == lode_angle(sigma) and J_3(upper) == J_3(sigma)
    assert principal_stresses(upper) == principal_stresses(sigma)
    assert dlode_angle_dsigma_prime(upper) == dlode_angle_dsigma_prime(sigma)
    sigma[0, 1] = math.nan
    assert math.isnan(lode_angle(sigma)) and all(math.isnan(x) for x in principal_stresses(sigma))


# A Drucker-Prager cone rounded in the deviatoric plane, f = q g(theta) - M p' - k with
# g = 1 - beta sin 3theta (g'(+-pi/6) = 0: a continuous gradient), associated, and linear
# hardening of k: dk = h dlambda, so B_s = -h and H_s = df/dk B_s = h.
def _shape(theta, beta):
    return 1.0 - beta * math.sin(3.0 * theta)


def _lode_cone_f(sigma_prime, state, p):
    q = math.sqrt(stress_components(sigma_prime)[7])
    return q * _shape(lode_angle(sigma_prime), p.beta) - p.M * stress_components(sigma_prime)[6] - state[0]


def _lode_cone_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    xx, yy, zz, xy, xz, yz, mean, q2 = stress_components(sigma_prime)
    q = math.sqrt(q2)
    theta = lode_angle(sigma_prime)
    g = _shape(theta, p.beta)
    dg = -3.0 * p.beta * math.cos(3.0 * theta)
    t = dlode_angle_dsigma_prime(sigma_prime)
    n = 1.5 / q if q > 0.0 else 0.0  # dq/dsigma' = 3 s / (2 q), shear entries doubled
    dq = (n * (xx - mean), n * (yy - mean), n * (zz - mean), 2.0 * n * xy, 2.0 * n * xz, 2.0 * n * yz)
    for k in range(6):
        i, j = (0, 1, 2, 0, 0, 1)[k], (0, 1, 2, 1, 2, 2)[k]
        value = g * dq[k] + q * dg * t[k] - (p.M / 3.0 if k < 3 else 0.0)
        df_dsigma_prime[i, j] = df_dsigma_prime[j, i] = value
        dg_dsigma_prime[i, j] = dg_dsigma_prime[j, i] = value
    H_s[0] = p.h
    B_s[0] = -p.h


@pytest.fixture(scope="module")
def lode_cone(jit_cache):
    return abstract_jit.compile_model(
        "LodeCone",
        parameters={"K": None, "G": None, "M": None, "beta": None, "h": 0.0},
        state_variables=["k"],
        yield_function=_lode_cone_f,
        derivatives=_lode_cone_derivatives,
        elastic_stiffness=_stiffness,
        plastic_potential=_lode_cone_f,
    )


CONE = dict(K=5.0e4, G=3.0e4, M=1.0, beta=0.1)


@pytest.mark.parametrize(
    "sigma",
    [
        STRESSES["general"],
        STRESSES["all shear, tension"],
        STRESSES["rotated, three distinct"],
        SPECIAL["triaxial compression"][0],
    ],
    ids=["general", "tension", "rotated", "corner"],
)
@pytest.mark.parametrize("h", [0.0, 2.0e3])
def test_a_compiled_lode_dependent_model_passes_the_derivative_check(lode_cone, sigma, h):
    model = lode_cone(k=20.0, h=h, **CONE)
    check = abstract_lab.check_derivatives(model, np.array(sigma))
    assert check.ok and check.complete, check


@pytest.mark.parametrize(
    "axial_strain, theta", [(0.02, math.pi / 6), (-0.02, -math.pi / 6)], ids=["compression", "extension"]
)
def test_the_compiled_lode_cone_fails_at_its_closed_form_strength(lode_cone, axial_strain, theta):
    """Perfectly plastic at constant p' = 100: q rises to (M p' + k) / g(theta), with theta = +pi/6
    in compression (q = 133.3) and -pi/6 in extension (q = 109.1)."""
    model = lode_cone(k=20.0, **CONE)
    model.settings = abstract_records.Settings(method="RKDP")
    result = abstract_lab.constant_p_triaxial(
        model, axial_strain=axial_strain, n_steps=40, sigma_prime_tilde=[100.0, 100.0, 100.0, 0.0, 0.0, 0.0]
    )
    assert result.completed
    q_failure = (CONE["M"] * 100.0 + 20.0) / (1.0 - CONE["beta"] * math.sin(3.0 * theta))
    q = np.abs(result.stress[:, 0] - result.stress[:, 1])
    np.testing.assert_allclose(result.stress[:, :3].mean(axis=1), 100.0, rtol=1e-9)
    np.testing.assert_allclose(q[-10:], q_failure, rtol=1e-8)
    assert q[1] < 0.5 * q_failure  # elastic at first


def test_the_compiled_lode_cone_stays_on_its_surface_along_a_general_path(lode_cone):
    """Hardening along a strain path with every component: the stress ends on the yield surface
    with k the hardened value, the Lode angle taken from LAPACK's principal stresses."""
    model = lode_cone(k=20.0, h=2.0e3, **CONE)
    model.settings = abstract_records.Settings(method="RKDP")
    model.set_sigma_prime_tilde(np.array([100.0, 100.0, 100.0, 0.0, 0.0, 0.0]))
    path = np.tile([4e-4, -1e-4, -2e-4, 3e-4, -1e-4, 2e-4], (30, 1))
    stresses, states = abstract_models.integrate_path(model, path)
    sigma = voigt_to_tensor(stresses[-1])
    s1, s2, s3 = np.linalg.eigvalsh(sigma)[::-1]
    p = (s1 + s2 + s3) / 3.0
    q = math.sqrt(0.5 * ((s1 - s2) ** 2 + (s2 - s3) ** 2 + (s3 - s1) ** 2))
    f = q * (1.0 - CONE["beta"] * math.sin(3.0 * _lode_from_principal(s1, s2, s3))) - CONE["M"] * p - states[-1, 0]
    assert states[-1, 0] > 25.0  # it hardened
    assert abs(f) < 1e-8 * q
