"""check_derivatives: every reference model passes, deliberately wrong derivatives are caught."""

import numpy as np
import pytest

import abstract_records
from abstract_lab import DruckerPrager, ModifiedCamClay, VonMises, check_derivatives

# General stress states with all three shear components, so the shear placement matters.
STRESSES = [
    [150.0, 100.0, 90.0, 10.0, -5.0, 3.0],
    [80.0, 120.0, 60.0, -25.0, 12.0, 30.0],
]


def von_mises():
    return VonMises(E=2e4, nu=0.3, sigma_y=50.0, H=800.0), [60.0]


def drucker_prager():
    return DruckerPrager(E=2e4, nu=0.3, phi=32.0, psi=8.0, c=4.0), []


def cam_clay():
    return ModifiedCamClay(M=1.1, lam=0.2, kappa=0.03, nu=0.3, e0=0.9, pc0=250.0), [250.0, 0.85]


MODELS = {"VonMises": von_mises, "DruckerPrager": drucker_prager, "ModifiedCamClay": cam_clay}


@pytest.mark.parametrize("stress", STRESSES)
@pytest.mark.parametrize("make", MODELS.values(), ids=MODELS.keys())
def test_reference_models_pass(make, stress):
    model, state = make()
    report = check_derivatives(model, stress, state)
    assert report.ok, report
    assert report.errors["df_dsigma_prime"] < 1e-7
    assert report.errors["dg_dsigma_prime"] is not None and report.errors["dg_dsigma_prime"] < 1e-7
    assert report.errors["H"] < 1e-7
    assert "df_dsigma_prime" in repr(report)


def halve_shear(d):
    """The classic bug: the gradient of q written with the tensor (not the independent) shear."""
    a = d.df_dsigma_prime
    a[~np.eye(3, dtype=bool)] *= 0.5
    return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=d.dg_dsigma_prime, H_s=d.H_s, B_s=d.B_s)


def flip_B_s(d):
    return abstract_records.Derivatives(df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.dg_dsigma_prime,
                                        H_s=d.H_s, B_s=-d.B_s)


def flip_dg(d):
    return abstract_records.Derivatives(df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=-d.dg_dsigma_prime,
                                        H_s=d.H_s, B_s=d.B_s)


def associated_dg(d):
    """A non-associated model that returns its yield-surface normal as the flow direction."""
    return abstract_records.Derivatives(df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.df_dsigma_prime,
                                        H_s=d.H_s, B_s=d.B_s)


BUGS = [
    ("ModifiedCamClay", halve_shear, "df_dsigma_prime"),
    ("VonMises", halve_shear, "df_dsigma_prime"),
    ("ModifiedCamClay", flip_B_s, "H"),
    ("VonMises", flip_B_s, "H"),
    ("ModifiedCamClay", flip_dg, "dg_dsigma_prime"),
    ("DruckerPrager", associated_dg, "dg_dsigma_prime"),
]


@pytest.mark.parametrize("name, bug, quantity", BUGS, ids=[f"{m}-{b.__name__}" for m, b, _ in BUGS])
def test_wrong_derivatives_are_caught(name, bug, quantity):
    model, state = MODELS[name]()
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: bug(compute(sigma, k))
    report = check_derivatives(model, STRESSES[0], state)
    assert not report.ok
    assert report.errors[quantity] > 1e-2
    assert "FAILED" in repr(report)
    others = [v for key, v in report.errors.items() if key != quantity and v is not None]
    assert all(v < 1e-7 for v in others)


def test_state_vector_mismatch_is_reported():
    model, state = cam_clay()
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: abstract_records.Derivatives(
        df_dsigma_prime=compute(sigma, k).df_dsigma_prime, dg_dsigma_prime=compute(sigma, k).dg_dsigma_prime,
        H_s=np.zeros(1), B_s=np.zeros(1))
    report = check_derivatives(model, STRESSES[0], state)
    assert not report.ok and report.errors["H"] == np.inf


def test_model_without_plastic_potential_skips_dg():
    model, state = von_mises()
    model.compute_g = None  # shadows the method: no plastic potential to check against
    report = check_derivatives(model, np.array(STRESSES[1]).take([0, 3, 4, 3, 1, 5, 4, 5, 2]).reshape(3, 3), state)
    assert report.errors["dg_dsigma_prime"] is None and report.ok
    assert "not checked" in repr(report)
