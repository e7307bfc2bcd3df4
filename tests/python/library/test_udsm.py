"""A UDSM as a model of ours: the model index picks one of the library's models, its count of
state variables comes from the library, its component order (xx, yy, zz, xy, yz, zx) is ours
once converted; its von Mises model runs our element tests as the UMAT of the same equations."""

import numpy as np
import pytest

import abstract_models
from abstract_lab import drained_triaxial, simple_shear

E, NU, SY, H = 1.0e4, 0.3, 100.0, 1.0e3
START = np.array([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
G = E / (2 * (1 + NU))


def udsm(path, model_index, parameters, state=()):
    return abstract_models.LibraryModel(
        path, interface="udsm", parameters=parameters, state=list(state), model_index=model_index
    )


def test_the_shear_components_land_where_they_belong(vm_udsm):
    model = udsm(vm_udsm, 2, [E, NU])
    assert model.symbol == "user_mod_" and model.get_state_variables().size == 0
    # the library's shear moduli: G for xy, 2 G for yz, 3 G for zx; ours are ordered xy, xz, yz
    np.testing.assert_allclose(np.diag(model.compute_D_e(np.zeros((3, 3)), np.zeros((3, 3))))[3:], [G, 3 * G, 2 * G])
    for component, modulus in ((3, G), (4, 3 * G), (5, 2 * G)):
        model.set_sigma_prime_tilde(START)
        increment = np.zeros(6)
        increment[component] = 1e-4
        model.set_Delta_epsilon_tilde(increment)
        model.solve()
        expected = START.copy()
        expected[component] = modulus * 1e-4
        np.testing.assert_allclose(model.get_sigma_prime_tilde(), expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("test, target", [(drained_triaxial, 0.04), (simple_shear, 0.05)])
def test_its_von_mises_model_gives_the_results_of_the_umat(vm_udsm, vm_umat, test, target):
    from_udsm = test(udsm(vm_udsm, 1, [E, NU, SY, H], [0.0]), target, 60, sigma_prime_tilde=START)
    from_umat = test(
        abstract_models.LibraryModel(vm_umat, interface="umat", parameters=[E, NU, SY, H], state=[0.0]),
        target,
        60,
        sigma_prime_tilde=START,
        state=np.zeros(1),
    )
    np.testing.assert_allclose(from_udsm.stress, from_umat.stress, rtol=1e-12, atol=1e-9)
    assert from_udsm.state[-1, 0] > 0.0


def test_the_state_count_comes_from_the_library(vm_udsm):
    with pytest.raises(ValueError, match=r"has 1 state variables \(StVar\(1\)\); got 2 values"):
        udsm(vm_udsm, 1, [E, NU, SY, H], [0.0, 0.0])
    with pytest.raises(ValueError, match="model index must be 1 or more; got 0"):
        udsm(vm_udsm, 0, [E, NU])
    with pytest.raises(ValueError, match=r"refused the model index 3 \(iAbort = 1\)"):
        udsm(vm_udsm, 3, [E, NU])
