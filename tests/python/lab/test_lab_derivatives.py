"""check_derivatives: every reference model passes, deliberately wrong derivatives are caught."""

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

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
    return abstract_records.Derivatives(
        df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.dg_dsigma_prime, H_s=d.H_s, B_s=-d.B_s
    )


def flip_dg(d):
    return abstract_records.Derivatives(
        df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=-d.dg_dsigma_prime, H_s=d.H_s, B_s=d.B_s
    )


def associated_dg(d):
    """A non-associated model that returns its yield-surface normal as the flow direction."""
    return abstract_records.Derivatives(
        df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.df_dsigma_prime, H_s=d.H_s, B_s=d.B_s
    )


def double_H(d):
    return abstract_records.Derivatives(
        df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.dg_dsigma_prime, H_s=2.0 * d.H_s, B_s=d.B_s
    )


def quadruple_shear(d):
    """Shear entries doubled on top of a gradient that already has the factor 2."""
    a = d.df_dsigma_prime
    a[~np.eye(3, dtype=bool)] *= 2.0
    return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=d.dg_dsigma_prime, H_s=d.H_s, B_s=d.B_s)


BUGS = [
    ("ModifiedCamClay", halve_shear, "df_dsigma_prime", "look halved"),
    ("VonMises", halve_shear, "df_dsigma_prime", "look halved"),
    ("VonMises", quadruple_shear, "df_dsigma_prime", "doubled twice"),
    ("ModifiedCamClay", flip_B_s, "H", "wrong sign"),
    ("VonMises", flip_B_s, "H", "wrong sign"),
    ("ModifiedCamClay", double_H, "H", "H is doubled"),
    ("ModifiedCamClay", flip_dg, "dg_dsigma_prime", "wrong sign"),
    ("DruckerPrager", associated_dg, "dg_dsigma_prime", "non-associated flow written as associated"),
]


@pytest.mark.parametrize("name, bug, quantity, hint", BUGS, ids=[f"{m}-{b.__name__}" for m, b, _, _ in BUGS])
def test_wrong_derivatives_are_caught(name, bug, quantity, hint):
    model, state = MODELS[name]()
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: bug(compute(sigma, k))
    report = check_derivatives(model, STRESSES[0], state)
    assert not report.ok and report.status(quantity) == "failed"
    assert report.errors[quantity] > 1e-2
    assert "FAILED" in repr(report)
    assert hint in report.hints[quantity] and report.hints[quantity] in repr(report)
    others = [v for key, v in report.errors.items() if key != quantity and v is not None]
    assert all(v < 1e-7 for v in others)


def test_state_vector_mismatch_is_reported():
    model, state = cam_clay()
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: abstract_records.Derivatives(
        df_dsigma_prime=compute(sigma, k).df_dsigma_prime,
        dg_dsigma_prime=compute(sigma, k).dg_dsigma_prime,
        H_s=np.zeros(1),
        B_s=np.zeros(1),
    )
    report = check_derivatives(model, STRESSES[0], state)
    assert not report.ok and report.errors["H"] == np.inf


def test_model_without_plastic_potential_says_dg_was_not_checked():
    model, state = von_mises()
    model.compute_g = None  # shadows the method: no plastic potential to check against
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: flip_dg(compute(sigma, k))  # a wrong dg goes unseen
    report = check_derivatives(model, np.array(STRESSES[1]).take([0, 3, 4, 3, 1, 5, 4, 5, 2]).reshape(3, 3), state)
    assert report.errors["dg_dsigma_prime"] is None and report.ok and not report.complete
    assert report.status("dg_dsigma_prime") == "not checked"
    assert "no plastic potential compute_g" in report.notes["dg_dsigma_prime"]
    assert "dg_dsigma_prime  not checked: the model has no plastic potential" in repr(report)


def drucker_prager_apex(offset):
    """A stress `offset` away from the apex of the Drucker-Prager cone, in shear."""
    model, state = drucker_prager()
    apex = -model.k / model.eta
    return model, [apex + offset, apex - offset, apex, offset, 0.0, 0.0], state


@pytest.mark.parametrize("offset", [0.0, 1e-9, 1e-7])
def test_point_within_one_step_of_the_apex_is_reported_not_failed(offset):
    model, stress, state = drucker_prager_apex(offset)
    report = check_derivatives(model, stress, state)
    assert report.ok
    if offset:  # at the apex itself both sides give the same average: nothing to report
        assert report.singular == ("df_dsigma_prime", "dg_dsigma_prime") and not report.complete
        assert "within one finite-difference step" in report.notes["df_dsigma_prime"]
        assert "singular: the stress lies within one finite-difference step" in repr(report)


def test_point_near_a_corner_is_judged_with_shorter_steps():
    """Near (not within one step of) q = 0 the first differences are off; shorter ones settle."""
    model, stress, state = drucker_prager_apex(1e-3)
    report = check_derivatives(model, stress, state, relative_step=1e-5)
    assert report.complete and report.ok, report
    compute = model.compute_derivatives
    model.compute_derivatives = lambda sigma, k: halve_shear(compute(sigma, k))
    report = check_derivatives(model, stress, state, relative_step=1e-5)
    assert report.status("df_dsigma_prime") == "failed", report


@settings(derandomize=True, max_examples=40, deadline=None, database=None)
@given(
    stress=st.tuples(*[st.floats(-200.0, 200.0, allow_nan=False)] * 6),
    near_axis=st.sampled_from([0.0, 1e-9, 1e-6, 1e-3, 1.0]),
    name=st.sampled_from(sorted(MODELS)),
)
def test_reference_models_pass_at_any_stress(stress, near_axis, name):
    """At any stress (deviators scaled down towards the hydrostatic axis, where q has no gradient)
    no reference model fails: a point within one step of the axis is reported, not failed."""
    model, state = MODELS[name]()
    sigma = np.array(stress)
    p = sigma[:3].mean()
    sigma = np.array([p, p, p, 0.0, 0.0, 0.0]) + near_axis * (sigma - np.array([p, p, p, 0.0, 0.0, 0.0]))
    report = check_derivatives(model, sigma, state)
    assert report.ok, report
    assert set(report.singular) <= {"df_dsigma_prime", "dg_dsigma_prime"}
