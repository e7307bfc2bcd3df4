"""verify for a library model: the checks that need no yield function pass for a sound library,
fail for one whose tangent is wrong, and the others are not applicable with the reason."""

import numpy as np
import pytest

import abstract_models
from abstract_lab import verify

START = np.array([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])


def vm(path, parameters=(1.0e4, 0.3, 100.0, 1.0e3)):
    model = abstract_models.LibraryModel(path, interface="umat", parameters=list(parameters), state=[0.0])
    model.set_sigma_prime_tilde(START)
    return model


def test_a_sound_library_passes_what_applies(vm_umat):
    model = vm(vm_umat)
    report = verify(model, n=16, isotropic=True)
    assert report.ok, str(report)
    statuses = {check.name: check.status for check in report}
    assert statuses == {
        "derivatives": "passed",
        "hardening": "not applicable",
        "elasticity": "passed",
        "yield_surface": "not applicable",
        "integration": "passed",
        "determinism": "passed",
        "isotropy": "passed",
    }
    assert "no yield function (compute_f)" in report["yield_surface"].summary
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), START)  # left as it was


def test_states_are_checked_for_a_library_without_a_yield_function(vm_umat):
    with pytest.raises(ValueError, match=r"states\[0\]: the stress must be finite"):
        verify(vm(vm_umat), n=16, states=[(np.full(6, np.nan), np.array([1.0]))])


def test_isotropy_is_checked_only_where_declared(vm_umat):
    assert verify(vm(vm_umat), n=16)["isotropy"].summary.startswith("not declared isotropic")


def test_a_tangent_that_is_not_the_derivative_fails(faulty_umat):
    # mode 4 of the faulty UMAT integrates elastically and returns half the stiffness as its tangent
    model = abstract_models.LibraryModel(
        faulty_umat, interface="umat", parameters=[1.0e4, 0.3, 4, 1.0], state=[0.0, 0.0]
    )
    model.set_sigma_prime_tilde(START)
    report = verify(model, n=16)
    assert report["derivatives"].status == "failed"
    assert "not the derivative of the increment" in report["derivatives"].hint


@pytest.mark.parametrize("behaviour", ["cam_clay", "mohr_coulomb"])
def test_the_ogs_behaviours_pass_what_applies(ogs_library, behaviour):
    import test_mfront

    model = getattr(test_mfront, behaviour)(ogs_library)
    model.set_sigma_prime_tilde(test_mfront.START)
    report = verify(model, n=16, isotropic=True)
    assert report.ok, str(report)
    assert report["integration"].status == report["derivatives"].status == "passed"
