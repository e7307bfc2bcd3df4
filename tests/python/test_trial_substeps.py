"""Two decisions of the solve that must depend neither on the units nor on how a model reports
trouble: whether an increment that starts on the yield surface first unloads (decided on the
angle between the normal and the elastic stress increment), and what a model's refusal of a
trial point in the plastic part means (a rejected substep, tried again smaller).

References are closed forms or a tight SciPy integration of the same rate equations."""

import math
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import abstract_models
from abstract_lab.reference import ModifiedCamClay as PythonCamClay

from support.models import with_settings
from support.references import mcc_moduli, mcc_undrained_plastic_rates

METHODS = ["ModifiedEuler", "RKDP"]


# --- Unloading from the surface in any units -------------------------------------------------
# Von Mises with linear hardening, on its surface in uniaxial tension, given one isochoric
# increment that reverses the deviator: elastic through q = 0 to the opposite side of the
# surface, then plastic. Along the fixed deviatoric direction n = (2, -1, -1) / 3 the signed
# deviator c (s = c n, q = |c|) changes by 2 G tr(n de) / (n . n) = -9e-3 G over the increment,
# and the plastic part by the fraction H / (3 G + H) of its elastic trial.
REVERSAL = np.array([-3e-3, 1.5e-3, 1.5e-3, 0.0, 0.0, 0.0])


def reversal_closed_form(E, nu, sigma_y, H):
    G = E / (2.0 * (1.0 + nu))
    trial = sigma_y - 9e-3 * G  # the whole increment as elastic
    c = -sigma_y + (trial + sigma_y) * H / (3.0 * G + H)
    p = sigma_y / 3.0
    return np.array([p + 2.0 * c / 3.0, p - c / 3.0, p - c / 3.0, 0.0, 0.0, 0.0]), -c


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("unit", [1.0, 1e3, 1e6], ids=["MPa", "kPa", "Pa"])
def test_a_reversal_from_the_surface_gives_the_same_result_in_every_unit_system(unit, method):
    E, nu, sigma_y, H = 2e5, 0.3, 250.0, 1e4
    model = abstract_models.VonMises(E=E * unit, nu=nu, sigma_y=sigma_y * unit, H=H * unit)
    with_settings(model, method=method)  # default settings: FTOL too stays as it is
    model.set_sigma_prime_tilde(np.array([sigma_y, 0.0, 0.0, 0.0, 0.0, 0.0]) * unit)
    model.set_Delta_epsilon_tilde(REVERSAL)
    model.solve()
    stress, yield_stress = reversal_closed_form(E, nu, sigma_y, H)
    assert model.diagnostics.unload_reload
    assert 0.7 < model.diagnostics.alpha < 0.75  # 500 of the 692 of the trial are elastic
    np.testing.assert_allclose(model.get_sigma_prime_tilde() / unit, stress, rtol=1e-9, atol=1e-9 * sigma_y)
    assert model.sigma_y / unit == pytest.approx(yield_stress, rel=1e-9)
    assert yield_stress == pytest.approx(257.987, abs=1e-3)


@pytest.mark.parametrize("LTOL", [1.0 + 2.0**-52, 2.0, 1e300, -1e-6, -5e-324, math.inf, math.nan])
def test_an_unload_reload_tolerance_outside_0_to_1_is_refused(LTOL):
    model = with_settings(abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4), LTOL=LTOL)
    model.set_sigma_prime_tilde([250.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde(REVERSAL)
    with pytest.raises(
        ValueError,
        match=rf"^Invalid setting LTOL = {re.escape(f'{LTOL:g}')}: it must be a number from 0 "
        r"to 1\.$",
    ):
        model.solve()
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [250.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert model.sigma_y == 250.0


def test_an_unload_reload_tolerance_of_1_never_unloads():
    # Every cosine is at least -1: the reversal counts as plastic loading from the start.
    model = with_settings(abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4), LTOL=1.0)
    model.set_sigma_prime_tilde([250.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde(REVERSAL)
    model.solve()
    assert not model.diagnostics.unload_reload
    assert model.diagnostics.alpha == 0.0
    assert model.diagnostics.substeps_accepted > 0


# --- A trial point outside the model's domain -------------------------------------------------
# Modified Cam Clay on its surface at p' = 150 (p'_c = 200) in triaxial compression, given one
# isochoric increment that reverses the deviator: elastic to the extension side, then plastic.
# A single substep overshoots so far that its trial stages reach p' < 0, where the elastic
# stiffness does not exist.
CAM_CLAY = dict(M=1.2, lambda_=0.2, kappa=0.05, e0=1.1)
P0, PC0 = 150.0, 200.0
Q0 = math.sqrt(CAM_CLAY["M"] ** 2 * P0 * (PC0 - P0))
START = np.array([P0 + 2.0 * Q0 / 3.0, P0 - Q0 / 3.0, P0 - Q0 / 3.0, 0.0, 0.0, 0.0])
CAM_CLAY_REVERSAL = np.array([-0.06, 0.03, 0.03, 0.0, 0.0, 0.0])


def cam_clay_reference(G=None, nu=None):
    """(p', signed q, p'_c) at the end of the reversal: the elastic part in closed form (p' and
    p'_c constant, dq = 3 G deps_a), the plastic part by SciPy on the rates of the model
    (tangent K = v p' / kappa; G constant or from nu) with deps_q = deps_a on this path."""
    M, lam, kappa, v = CAM_CLAY["M"], CAM_CLAY["lambda_"], CAM_CLAY["kappa"], 1.0 + CAM_CLAY["e0"]

    eps_y = -2.0 * Q0 / (3.0 * mcc_moduli(P0, v, kappa, nu, G)[1])  # q from +Q0 to -Q0
    solution = solve_ivp(
        mcc_undrained_plastic_rates(M, lam, kappa, v, nu, G),
        (eps_y, CAM_CLAY_REVERSAL[0]),
        [P0, -Q0, PC0],
        method="DOP853",
        rtol=1e-11,
        atol=1e-9,
    )
    assert solution.success
    return solution.y[:, -1]


def p_q_pc(model):
    s = model.get_sigma_prime_tilde()
    return np.array([s[:3].mean(), s[0] - s[1], model.get_state_variables()[0]])


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("kind", ["native", "Python"])
def test_a_trial_stage_outside_the_domain_is_a_rejected_substep(kind, method):
    if kind == "native":
        model = abstract_models.ModifiedCamClay(G=20000.0, pc=PC0, **CAM_CLAY)
        reference = cam_clay_reference(G=20000.0)
    else:  # its stiffness raises ValueError for p' <= 0
        model = CamClayWithShearModulus()
        reference = cam_clay_reference(G=20000.0)
    with_settings(model, method=method)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(CAM_CLAY_REVERSAL)
    model.solve()
    assert model.diagnostics.unload_reload and model.diagnostics.substeps_rejected >= 1
    # The local error control (STOL 1e-4) bounds the error of the whole increment to about 1e-3.
    np.testing.assert_allclose(p_q_pc(model), reference, rtol=2e-3)
    assert reference[0] < 0.75 * P0 and reference[2] > 1.1 * PC0  # far from the start


class CamClayWithShearModulus(PythonCamClay):
    """The Python Cam Clay with a constant shear modulus G = 20000, as the native one above; its
    stiffness raises ValueError ("Invalid elastic parameters.") where p' <= 0."""

    def __init__(self):
        super().__init__(
            M=CAM_CLAY["M"], lambda_=CAM_CLAY["lambda_"], kappa=CAM_CLAY["kappa"], nu=0.25, e0=CAM_CLAY["e0"], pc=PC0
        )

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        K = self.v * self.compute_p_prime(sigma_prime) / self.kappa
        return self.compute_isotropic_linear_elastic_matrix(K, 20000.0)


class Refusing(CamClayWithShearModulus):
    """Raises `error` (an exception class) from its stiffness at p' <= 0, or when `tangent` is
    set whenever it is asked for the tangent (a zero strain increment: in the plastic part only,
    for an increment from inside the surface). Every exception raised is kept in `raised`."""

    def __init__(self, error, tangent=False):
        super().__init__()
        self.error, self.tangent, self.raised = error, tangent, []

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        if np.trace(sigma_prime) <= 0.0 or (self.tangent and not np.any(Delta_epsilon)):
            self.raised.append(self.error(f"no stiffness at p' = {np.trace(sigma_prime) / 3.0:.6g}"))
            raise self.raised[-1]
        return super().compute_D_e(sigma_prime, Delta_epsilon)


def test_only_a_value_error_is_retried_and_at_the_smallest_substep_the_first_one_is_raised():
    # Any other exception passes through at once, as before.
    model = Refusing(RuntimeError)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(CAM_CLAY_REVERSAL)
    with pytest.raises(RuntimeError) as caught:
        model.solve()
    assert caught.value is model.raised[0] and len(model.raised) == 1
    assert model.diagnostics.substeps_rejected == 0

    # A ValueError is a rejected substep: the same increment then succeeds.
    model = Refusing(ValueError)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(CAM_CLAY_REVERSAL)
    model.solve()
    assert len(model.raised) >= 1 and model.diagnostics.substeps_rejected >= len(model.raised)

    # Raised at every size: after the smallest substep, the first exception itself, and the
    # model as before. From inside the surface, compressed beyond it.
    model = Refusing(ValueError, tangent=True)
    inside = np.array([P0, P0, P0, 0.0, 0.0, 0.0])
    model.set_sigma_prime_tilde(inside)
    model.set_Delta_epsilon_tilde([0.02, -0.01, -0.01, 0.0, 0.0, 0.0])
    with pytest.raises(ValueError) as caught:
        model.solve()
    assert caught.value is model.raised[0]
    # Sizes 1, 0.1, ... down to DT_MIN = 1e-6 (the seventh a rounding above it): eight substeps.
    assert len(model.raised) == model.diagnostics.substeps_rejected == 8
    assert 0.0 < model.diagnostics.alpha < 1.0 and model.diagnostics.substeps_accepted == 0
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), inside)
    np.testing.assert_array_equal(model.get_state_variables(), [PC0])
