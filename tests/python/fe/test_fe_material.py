"""The felupe material adapter: sign convention, tangents, trial solves and errors."""

import numpy as np
import pytest

import abstract_fe
import abstract_models
from abstract_lab.reference import ModifiedCamClay

felupe = pytest.importorskip("felupe")

E, NU, SIGMA_Y = 1000.0, 0.3, 1.0
K, G = E / (3 * (1 - 2 * NU)), E / (2 * (1 + NU))


def von_mises():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)


def hardening_von_mises():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=50.0)


def cam_clay():
    return ModifiedCamClay(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=105.0)


def strain_gradient(strains):
    """Deformation gradients F = 1 + eps (one quadrature point per cell) of (cells, 3, 3) strains."""
    return (np.eye(3)[..., None] + np.moveaxis(np.asarray(strains, dtype=float), 0, -1))[:, :, None, :]


def random_strains(n, scale, seed):
    rng = np.random.default_rng(seed)
    e = rng.normal(scale=scale, size=(n, 3, 3))
    # with a volumetric shortening, so that Cam Clay loads
    return 0.5 * (e + np.swapaxes(e, 1, 2)) - scale * np.eye(3)


@pytest.mark.parametrize(
    "factory, initial, scale, plane_strain",
    [
        # von Mises from zero stress, strains well beyond yield (2e-3 against a yield strain of 1e-3)
        (von_mises, [0, 0, 0, 0, 0, 0], 2e-3, False),
        (hardening_von_mises, [0, 0, 0, 0, 0, 0], 2e-3, False),
        # Cam Clay from an isotropic stress of 100 inside a yield surface of pc = 105, in plane strain
        (cam_clay, [100, 100, 100, 0, 0, 0], 2e-3, True),
    ],
    ids=["von Mises", "hardening von Mises", "Cam Clay plane strain"],
)
def test_consistent_tangent_is_the_derivative_of_the_stress(factory, initial, scale, plane_strain):
    material = abstract_fe.ModelMaterial(factory, initial_stress=initial, plane_strain=plane_strain)
    strains = random_strains(6, scale, seed=1)
    if plane_strain:
        strains[:, 2, :] = strains[:, :, 2] = 0.0
    statevars = np.zeros((material.x[1].size, 1, len(strains)))
    statevars[: material.n_state] = material.initial_state.reshape(-1, 1, 1)
    statevars[material._stress] = np.reshape(initial, (6, 1, 1))
    F = strain_gradient(strains)
    stress = material.gradient([F, statevars])[0]
    C = material.hessian([F, statevars])[0]
    # Points that yield get the derivative of the integrated increment; the elastic ones the
    # elastic stiffness D_e of the increment, which is the derivative only for linear elasticity.
    plastic = material.yielding(material.gradient([F, statevars])[1])[0]
    assert plastic.sum() >= 3, "most strains must reach yield"
    components = [(0, 0), (1, 1), (0, 1)] if plane_strain else [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]
    h = 1e-8
    for k, l in components:
        dF = np.zeros_like(F)
        dF[k, l] += h / 2
        dF[l, k] += h / 2
        numeric = (material.gradient([F + dF, statevars])[0] - material.gradient([F - dF, statevars])[0]) / (2 * h)
        # C_ijkl is symmetric in (k, l): d sigma_ij / d eps_kl with eps_kl = eps_lk moved together
        analytic = C[:, :, k, l] if k == l else C[:, :, k, l] + C[:, :, l, k]
        numeric = numeric * (1 if k == l else 2)
        assert np.allclose(analytic[..., plastic], numeric[..., plastic], rtol=1e-4, atol=1e-4 * np.abs(numeric).max())
    assert stress.shape == (3, 3, 1, len(strains))


def test_elastic_points_get_the_elastic_stiffness_and_felupe_signs():
    material = abstract_fe.ModelMaterial(von_mises, plane_strain=False)
    strains = np.zeros((1, 3, 3))
    strains[0, 1, 1] = -1e-4  # shortening in y: compression
    statevars = material.initial_statevars(_one_cell_field())[:, :1, :1]
    F = strain_gradient(strains)
    stress = material.gradient([F, statevars])[0][:, :, 0, 0]
    lame = K - 2 * G / 3
    # felupe's convention: tension positive
    assert np.allclose(np.diag(stress), [lame * -1e-4, (lame + 2 * G) * -1e-4, lame * -1e-4], rtol=1e-12)
    # the model's convention: compression positive
    p, q = material.p_q(material.gradient([F, statevars])[1])
    assert p[0, 0] == pytest.approx(K * 1e-4, rel=1e-12)
    C = material.hessian([F, statevars])[0][..., 0, 0]
    expected = lame * np.einsum("ij,kl->ijkl", np.eye(3), np.eye(3)) + G * (
        np.einsum("ik,jl->ijkl", np.eye(3), np.eye(3)) + np.einsum("il,jk->ijkl", np.eye(3), np.eye(3))
    )
    assert np.allclose(C, expected, rtol=1e-12, atol=1e-9)


def _one_cell_field():
    mesh = felupe.Rectangle(n=2).add_midpoints_edges()
    return felupe.FieldContainer([felupe.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])


@pytest.mark.parametrize("tangent", abstract_fe.TANGENTS)
def test_confined_compression_against_the_closed_form(tangent):
    """One element in plane strain, laterally confined, pressed down: elastic until q reaches
    sigma_y, then q = sigma_y while p' = K eps_vol (the plastic flow of von Mises is deviatoric)."""
    field = _one_cell_field()
    displacement = field[0]
    material = abstract_fe.ModelMaterial(von_mises, tangent=tangent)
    solid = material.solid(field)
    boundaries = {
        "left": felupe.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "right": felupe.Boundary(displacement, fx=1.0, skip=(0, 1)),
        "bottom": felupe.Boundary(displacement, fy=0.0),
        "top": felupe.Boundary(displacement, fy=1.0, skip=(1, 0)),
    }
    strain_at_yield = SIGMA_Y / (2 * G)  # q = 2 G eps in confined compression
    shortening = 3 * strain_at_yield
    history = abstract_fe.run_steps(
        field, [solid], boundaries, {boundaries["top"]: -shortening * np.linspace(0, 1, 7)[1:]}
    )
    p, q = material.p_q(solid.results.statevars)
    assert np.allclose(p, K * shortening, rtol=1e-9)
    assert np.allclose(q, SIGMA_Y, rtol=1e-7)
    assert material.yielding(solid.results.statevars).all()
    assert len(history.step_iterations) == 6


def test_trial_solves_do_not_touch_the_converged_state():
    field = _one_cell_field()
    material = abstract_fe.ModelMaterial(von_mises)
    solid = material.solid(field)
    before = solid.results.statevars.copy()
    field[0].values[:, 1] = -0.01 * field[0].region.mesh.points[:, 1]  # far beyond yield
    solid.assemble.vector(field)
    solid.assemble.matrix(field)
    assert np.array_equal(solid.results.statevars, before)
    assert material.yielding(solid.results._statevars).all()


class Failing(ModifiedCamClay):
    """Cam Clay that refuses strain increments above 1e-3."""

    def __init__(self):
        super().__init__(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=105.0)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        if np.abs(Delta_epsilon).max() > 1e-3:
            raise ValueError("increment too large")
        return super().compute_D_e(sigma_prime, Delta_epsilon)


def test_a_failing_model_names_the_point():
    material = abstract_fe.ModelMaterial(Failing, plane_strain=False, initial_stress=[100, 100, 100, 0, 0, 0])
    # three cells of two points; the second point of the third cell is pulled too far
    strains = np.zeros((3, 2, 3, 3))
    strains[2, 1, 0, 0] = -5e-3
    F = np.eye(3)[:, :, None, None] + np.moveaxis(strains, (2, 3), (0, 1)).swapaxes(2, 3)
    statevars = np.repeat(np.repeat(material.initial_statevars(_one_cell_field())[:, :1], 2, axis=1), 3, axis=2)
    with pytest.raises(
        abstract_fe.MaterialPointError, match="cell 2, quadrature point 1.*increment too large"
    ) as error:
        material.gradient([F, statevars])
    assert (error.value.cell, error.value.point) == (2, 1)


def test_a_failing_tangent_names_the_increment_it_solved():
    """At the start of a step a point that was yielding gets the tangent of its last increment
    repeated; when that solve fails, the error names that increment, not the zero trial."""
    material = abstract_fe.ModelMaterial(
        Failing, plane_strain=False, tangent="consistent", initial_stress=[100, 100, 100, 0, 0, 0]
    )
    statevars = material.initial_statevars(_one_cell_field())[:, :1].copy()
    statevars[material._yielding] = 1.0
    statevars[material._last] = np.array([5e-3, -2e-3, -2e-3, 0.0, 0.0, 0.0]).reshape(6, 1, 1)
    F = np.eye(3)[:, :, None, None]
    material.gradient([F, statevars])  # the trial: no increment, elastic
    with pytest.raises(
        abstract_fe.MaterialPointError,
        match=r"cell 0, quadrature point 0 with the strain increment \[0.005, -0.002, -0.002, 0.0, 0.0, 0.0\]"
        r".*increment too large",
    ):
        material.hessian([F, statevars])


@pytest.mark.parametrize(
    "factory, options, message",
    [
        (lambda: 1.0, {}, "abstract.Elastoplastic model; it returned float"),
        (3, {}, r"factory must be callable .*; got 3 \(int\)"),
        (lambda model=von_mises(): model, {}, "The factory returned the same model object twice"),
        (von_mises, {"tangent": "secant"}, "tangent must be one of"),
        (von_mises, {"initial_stress": [1, 2, 3]}, r"initial_stress must have shape \(6,\)"),
        (von_mises, {"perturbation": 0.0}, "perturbation must be a positive"),
    ],
)
def test_bad_arguments(factory, options, message):
    with pytest.raises((TypeError, ValueError), match=message):
        abstract_fe.ModelMaterial(factory, **options)


class CountingVonMises(abstract_models.VonMises):
    """Redefines solve, counting its solves."""

    def solve(self):
        self.count = getattr(self, "count", 0) + 1
        super().solve()


@pytest.mark.parametrize("tangent", ["consistent", "continuum", "elastic"])
def test_a_class_that_redefines_solve_is_solved_through_it_with_the_native_numbers(tangent):
    """The material has one path, the native batch: a Python class that redefines solve is solved
    through that method (every solve of the material, the tangent's perturbations among them), with
    the stresses and tangents of the native class (before: a second, Python path for it)."""
    strains = random_strains(6, 2e-3, seed=5)
    results = []
    for factory in (von_mises, lambda: CountingVonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)):
        material = abstract_fe.ModelMaterial(factory, tangent=tangent, plane_strain=False)
        F = strain_gradient(strains)
        statevars = material.initial_statevars(_one_cell_field())[:, :1].repeat(6, axis=2)
        stress, new = material.gradient([F, statevars])
        (C,) = material.hessian([F, statevars])
        results.append((material, stress, new, C))
    (native, *a), (counting, *b) = results
    assert native.native and counting.native is False
    assert sum(model.count for model in counting.models) == counting.solves == native.solves
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)
