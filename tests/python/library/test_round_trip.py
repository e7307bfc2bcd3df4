"""A model of ours exported as a UMAT and a UDSM library and loaded back as a library model gives
the native model's results on a cyclic path with every stress component."""

import numpy as np
import pytest

import abstract_export
import abstract_lab
import abstract_models

FIRST = np.array([3.0, -1.0, -0.5, 2.0, 1.0, -1.5])
SECOND = np.array([-1.0, 2.0, 0.5, -1.0, 1.5, 1.0])
# Into yield, unloading through zero and yielding the other way, then a third direction.
CYCLIC = 1e-3 * np.vstack([np.tile(FIRST, (12, 1)), np.tile(-FIRST, (16, 1)), np.tile(SECOND, (8, 1))])


def von_mises():
    return abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)


def cam_clay():
    return abstract_models.ModifiedCamClay(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)


@pytest.mark.parametrize(
    "make, start", [(von_mises, [0.0] * 6), (cam_clay, [100.0] * 3 + [0.0] * 3)], ids=["von Mises", "Modified Cam Clay"]
)
def test_an_exported_model_loaded_back_gives_the_native_results(make, start, tmp_path):
    path = tmp_path / f"lib{make.__name__}.so"
    abstract_export.export(make(), path, interface=["umat", "udsm"])
    state = list(make().get_state_variables())
    native = abstract_lab.general_path(
        make(), CYCLIC, [False] * 6, sigma_prime_tilde=start, subincrement_tolerance=None
    )
    # The UMAT's STATEV holds the model's state variables and a failure flag after them; the UDSM
    # reports failures through iAbort and holds the state variables alone.
    for interface, library_state in (("umat", state + [0.0]), ("udsm", state)):
        model = abstract_models.LibraryModel(path, interface=interface, parameters=[], state=library_state)
        loaded = abstract_lab.general_path(
            model, CYCLIC, [False] * 6, sigma_prime_tilde=start, subincrement_tolerance=None
        )
        scale = np.max(np.abs(native.stress))
        np.testing.assert_allclose(loaded.stress, native.stress, rtol=0, atol=1e-12 * scale, err_msg=interface)
        np.testing.assert_allclose(loaded.state[:, : len(state)], native.state, rtol=1e-12, err_msg=interface)
