"""Element-test drivers: mixed control, failure reporting, model left in the converged state."""

import io
import sys

import numpy as np
import pytest

import abstract_records
from abstract_lab import (
    DruckerPrager,
    LinearElastic,
    ModifiedCamClay,
    PathError,
    VonMises,
    constant_p_triaxial,
    drained_triaxial,
    general_path,
    oedometer,
    simple_shear,
)

from support.python_driver import run_on


def cam_clay(p0=100.0, pc0=150.0):
    model = ModifiedCamClay(M=1.0, lam=0.25, kappa=0.05, nu=0.3, e0=1.2, pc0=pc0)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def assert_model_at_last_row(model, result):
    np.testing.assert_array_equal(model.sigma_prime_tilde, result.stress[-1])
    np.testing.assert_array_equal(model.get_state_variables(), result.state[-1])


@pytest.mark.parametrize("p0, pc0", [(100.0, 100.0), (100.0, 150.0), (40.0, 400.0)])
def test_drained_triaxial_holds_radial_stress(p0, pc0):
    """The radial stresses stay at their start value to 1e-8 relative at every step, the
    shear stresses at zero, and the model ends in the last recorded state."""
    model = cam_clay(p0, pc0)
    result = drained_triaxial(model, 0.1, 100)
    np.testing.assert_allclose(result.stress[:, 1:3], p0, rtol=1e-8, atol=0)
    np.testing.assert_allclose(result.stress[:, 3:], 0.0, atol=1e-8 * p0)
    np.testing.assert_array_equal(result.strain[:, 3:], 0.0)
    np.testing.assert_allclose(result.strain[:, 0], np.linspace(0, 0.1, 101), rtol=1e-12)
    assert result.q[-1] > 0.5 * p0
    assert_model_at_last_row(model, result)


def test_constant_p_and_simple_shear_hold_their_stresses():
    """Constant-p: p' fixed and equal radial stresses to 1e-8; drained simple shear: sigma_yy
    fixed to 1e-8, eps_xx = eps_zz = 0 exactly."""
    model = cam_clay()
    result = constant_p_triaxial(model, 0.08, 80)
    np.testing.assert_allclose(result.p, 100.0, rtol=1e-8)
    np.testing.assert_allclose(result.stress[:, 1], result.stress[:, 2], rtol=1e-8)
    assert result.q[-1] > 50.0
    assert_model_at_last_row(model, result)

    model = cam_clay()
    result = simple_shear(model, 0.1, 80)
    np.testing.assert_allclose(result.stress[:, 1], 100.0, rtol=1e-8)
    np.testing.assert_array_equal(result.strain[:, [0, 2, 4, 5]], 0.0)
    assert result.stress[-1, 3] > 20.0
    assert_model_at_last_row(model, result)


def test_linear_elastic_oedometer_and_unconfined_compression():
    """Closed forms: K0 = nu/(1 - nu) and sigma_a = E_oed eps_a with E_oed = K + 4G/3 in the
    oedometer; sigma_a = E eps_a and eps_r = -nu eps_a in unconfined (stress-free radial)
    compression.  Tolerance 1e-9."""
    E, nu = 1e4, 0.25
    model = LinearElastic(E=E, nu=nu)
    model.set_sigma_prime_tilde(np.zeros(6))
    result = oedometer(model, 0.01, 10)
    K, G = E / (3 * (1 - 2 * nu)), E / (2 * (1 + nu))
    np.testing.assert_allclose(result.stress[:, 0], (K + 4 * G / 3) * result.axial_strain, rtol=1e-9)
    np.testing.assert_allclose(result.stress[1:, 1] / result.stress[1:, 0], nu / (1 - nu), rtol=1e-9)

    model.set_sigma_prime_tilde(np.zeros(6))
    result = drained_triaxial(model, 0.01, 10)
    np.testing.assert_allclose(result.stress[:, 0], E * result.axial_strain, rtol=1e-9)
    np.testing.assert_allclose(result.strain[:, 1], -nu * result.axial_strain, rtol=1e-9)
    assert result.void_ratio is None


def test_stress_controlled_path_switching_to_strain_control():
    """A general path: axial stress loading under stress control, then axial strain control,
    radial stresses held throughout; the stress-controlled components follow their targets."""
    model = VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=2e3)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    n = 20
    increments = np.zeros((2 * n, 6))
    increments[:n, 0] = 2.0  # kPa per step: 40 kPa of axial stress, below yield
    increments[n:, 0] = 5e-4  # strain per step, into the plastic range
    mask = np.zeros((2 * n, 6), dtype=bool)
    mask[:, 1:3] = True
    mask[:n, 0] = True
    result = general_path(model, increments, mask)
    np.testing.assert_allclose(result.stress[: n + 1, 0], 50.0 + 2.0 * np.arange(n + 1), rtol=1e-10)
    np.testing.assert_allclose(result.stress[:, 1:3], 50.0, rtol=1e-10)
    np.testing.assert_allclose(np.diff(result.strain[n:, 0]), 5e-4, rtol=1e-12)
    assert result.state[-1, 0] > 60.0  # hardened
    assert_model_at_last_row(model, result)


@pytest.mark.parametrize(
    "model",
    [
        VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=0.0),
        DruckerPrager(E=2e4, nu=0.3, phi=30.0, psi=5.0),
    ],
    ids=["VonMises", "DruckerPrager"],
)
def test_unreachable_stress_path_fails_naming_the_step(model):
    """Stress-controlled axial loading with constant radial stress on a perfectly plastic model
    cannot pass the failure stress (q = 60 for von Mises; q = eta sigma_r/(1 - eta/3) = 100 for
    this cone, eta = 1.2, at sigma_r = 50): steps of 7 kPa fail in step 9 and 15.  The error names the step; its result holds the
    converged steps, which stay below failure; the model is back at the last converged state."""
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    increments = np.zeros((60, 6))
    increments[:, 0] = 7.0
    mask = np.ones(6, dtype=bool)
    with pytest.raises(PathError) as caught:
        general_path(model, increments, mask, name="axial load")
    error = caught.value
    failing = 9 if isinstance(model, VonMises) else 15
    assert error.step == failing
    assert f"increment {failing} of 60" in str(error) and "axial load" in str(error)
    result = error.result
    assert not result.completed and result.n_steps == failing - 1
    np.testing.assert_allclose(result.stress[:, 0], 50.0 + 7.0 * np.arange(failing), rtol=1e-9)
    assert_model_at_last_row(model, result)


def test_progress_bar_only_when_interactive(monkeypatch):
    model = cam_clay()
    quiet = io.StringIO()
    monkeypatch.setattr(sys, "stderr", quiet)
    drained_triaxial(model, 0.01, 5)
    assert quiet.getvalue() == ""

    class Terminal(io.StringIO):
        def isatty(self):
            return True

    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    drained_triaxial(cam_clay(), 0.01, 5, name="shown")
    assert "shown" in terminal.getvalue() and "5/5" in terminal.getvalue()


BAD_PARAMETERS = [
    (ModifiedCamClay, dict(M=1.0, lam=0.1, kappa=0.2, nu=0.3, e0=1.0, pc0=100.0), "kappa"),
    (ModifiedCamClay, dict(M=-1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc0=100.0), "M"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, kappa=0.05, nu=0.6, e0=1.0, pc0=100.0), "nu"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc0=0.0), "pc0"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, G=100.0, e0=1.0, pc0=100.0), "nu"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc0=100.0, pc=100.0), "pc0"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, lambda_=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=100.0), "lambda_"),
    (ModifiedCamClay, dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=100.0, void_ratio="fix"), "void_ratio"),
    (VonMises, dict(E=1e4, nu=0.3, sigma_y=10.0, H=-1.0), "H"),
    (VonMises, dict(E=1e4, nu=0.3, sigma_y=float("nan")), "sigma_y"),
    (DruckerPrager, dict(E=1e4, nu=0.3, phi=30.0, psi=40.0), "psi"),
    (DruckerPrager, dict(E=1e4, nu=0.3, phi=30.0, c=-1.0), "c"),
    (LinearElastic, dict(K=-1.0, G=1.0), "K"),
    (LinearElastic, dict(E=1.0, nu=0.5), "nu"),
]


@pytest.mark.parametrize("cls, kwargs, name", BAD_PARAMETERS)
def test_bad_parameters_raise_value_error_naming_them(cls, kwargs, name):
    with pytest.raises(ValueError, match=rf"\b{name}\b"):
        cls(**kwargs)


@pytest.mark.parametrize("driver", ["native", "oracle"])
def test_a_drift_correction_failure_says_where_it_stopped(driver):
    # FTOL below the rounding of f: no correction reaches it, so the first plastic increment fails.
    model = VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=1e3)
    model.settings = abstract_records.Settings(FTOL=1e-30, MAXITS_YSC=3)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    with pytest.raises(PathError) as caught:
        run_on(driver, drained_triaxial, model, 0.01, 10)
    cause = caught.value.__cause__
    assert isinstance(cause, ValueError)
    # The point is the model's: f = q - sigma_y there, computed here from its stress and state.
    sigma, state = cause.sigma_prime_tilde, cause.state
    q = sigma[0] - sigma[1]  # triaxial: radial stresses equal, no shear
    assert sigma[1] == sigma[2] and not sigma[3:].any()
    assert abs(cause.f) == pytest.approx(abs(q - state[0]), abs=1e-12)
    assert abs(cause.f) > cause.FTOL == 1e-30
    message = str(caught.value)
    # q reaches sigma_y = 60 at an axial strain of 60 / E = 3e-3, the end of increment 3.
    head = (
        "drained triaxial: increment 4 of 10 failed in the model: ValueError: Maximum number of yield surface "
        "correction iterations performed. The correction stopped at |f| = "
    )
    assert message.startswith(head)
    assert f"|f| = {abs(cause.f):.6g} > FTOL = 1e-30 at sigma' = [{sigma[0]:.6f}" in message
    assert message.endswith(f"with state [sigma_y = {state[0]:.6g}].")
