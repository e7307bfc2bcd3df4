"""A library model in a felupe analysis: the thick cylinder of the Fortran von Mises UMAT with
the tangent the library returns, against the closed form and our native VonMises."""

import numpy as np
import pytest

import abstract_fe
import abstract_models

felupe = pytest.importorskip("felupe")

A, B = 1.0, 2.0
E, NU, SIGMA_Y = 210e3, 0.49, 240.0
CYLINDER = abstract_fe.ThickCylinder(A, B, E, NU, SIGMA_Y)
U_STEPS = np.linspace(0.0, 1.3 * float(CYLINDER.inner_displacement(B)), 9)[1:]


class UmatFactory:
    def __init__(self, path):
        self.path = path

    def __call__(self):
        return abstract_models.LibraryModel(self.path, interface="umat", parameters=[E, NU, SIGMA_Y, 0.0], state=[0.0])


def test_cylinder_with_the_returned_tangent_follows_the_closed_form_and_our_native_model(vm_umat):
    run = abstract_fe.thick_cylinder(UmatFactory(vm_umat), n_radial=4, n_hoop=3, u_steps=U_STEPS, tangent="returned")
    native = abstract_fe.thick_cylinder(
        lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), n_radial=4, n_hoop=3, u_steps=U_STEPS
    )
    p = run.curve["p"][1:]
    closed = CYLINDER.pressure_at_displacement(run.curve["u_a"][1:])
    assert np.all(np.abs(p / closed - 1.0) < 0.01)
    np.testing.assert_allclose(p, native.curve["p"][1:], rtol=1e-5)
    assert run.material.native
    # the library's consistent tangent: Newton converges quadratically
    assert max(run.history.step_iterations) <= 4


def test_the_returned_tangent_needs_a_model_that_returns_one():
    material = abstract_fe.ModelMaterial(
        lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), tangent="returned"
    )
    F = np.eye(3)[:, :, None, None] + np.diag([-1e-2, 0, 0])[:, :, None, None]
    statevars = np.zeros((material.x[1].size, 1, 1))
    statevars[: material.n_state] = material.initial_state.reshape(-1, 1, 1)
    material.gradient([F, statevars])
    with pytest.raises(Exception, match="tangent 'returned' needs models that return their tangent"):
        material.hessian([F, statevars])
