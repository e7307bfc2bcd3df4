"""The implicit solver (Settings.solver = "Implicit"): backward-Euler closest-point projection with
its exact consistent tangent, checked against felupe's radial return, central differences of the
implicit stress, the undrained Modified Cam Clay relations and a failing local solve."""

import numpy as np
import pytest

import abstract
import abstract_fe
import abstract_models
import abstract_records
from abstract_lab import reference

felupe = pytest.importorskip("felupe")

E, NU, SIGMA_Y = 1000.0, 0.3, 1.0
# Voigt order of this project: xx, yy, zz, xy, xz, yz.
VOIGT = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]


def implicit(model, **changes):
    settings = model.settings
    settings.solver = "Implicit"
    for name, value in changes.items():
        setattr(settings, name, value)
    model.settings = settings
    return model


def solve(model, sigma, state, d_eps):
    model.set_sigma_prime_tilde(np.asarray(sigma, dtype=float))
    model.set_state_variables(np.asarray(state, dtype=float))
    model.set_Delta_epsilon_tilde(np.asarray(d_eps, dtype=float))
    model.solve()
    return model.get_sigma_prime_tilde(), model.consistent_tangent


def symmetric(rng, scale):
    a = rng.normal(scale=scale, size=(3, 3))
    return 0.5 * (a + a.T)


@pytest.mark.parametrize("H", [0.0, 50.0])
def test_one_step_is_felupes_radial_return(H):
    # felupe's LinearElasticPlasticIsotropicHardening is the radial return of the same model
    # (||s|| = sqrt(2/3) q, its alpha the equivalent plastic strain): tension positive, so our
    # stress and strain are its negatives; the tangent needs no sign change.
    lam, mu = NU * E / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
    rng = np.random.default_rng(7)
    alpha = 0.02
    plastic = 0
    for _ in range(4):
        d_eps, sigma_0 = symmetric(rng, 3e-3), symmetric(rng, 0.3)
        tangent, sigma, _ = felupe.linear_elastic_plastic_isotropic_hardening(
            d_eps.reshape(3, 3, 1, 1),
            np.zeros((3, 3, 1, 1)),
            sigma_0.reshape(3, 3, 1, 1),
            [np.full((1, 1, 1), alpha), np.zeros((3, 3, 1, 1))],
            lam,
            mu,
            SIGMA_Y,
            H,
            tangent=True,
        )
        model = implicit(abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=H), DT_MIN=1.0)
        engineering = [d_eps[i, j] * (1 if i == j else 2) for i, j in VOIGT]
        ours, D = solve(model, [-sigma_0[i, j] for i, j in VOIGT], [SIGMA_Y + H * alpha], np.negative(engineering))
        expected = np.array([sigma[i, j, 0, 0] for i, j in VOIGT])
        # felupe's tensor has no minor symmetry in its last pair: the Voigt entry is the mean.
        D_expected = np.array(
            [[0.5 * (tangent[i, j, k, l, 0, 0] + tangent[i, j, l, k, 0, 0]) for k, l in VOIGT] for i, j in VOIGT]
        )
        plastic += model.diagnostics.alpha == 0.0
        np.testing.assert_allclose(-ours, expected, rtol=0, atol=1e-10 * np.abs(expected).max())
        np.testing.assert_allclose(D, D_expected, rtol=0, atol=1e-10 * np.abs(D_expected).max())
    assert plastic >= 3


def von_mises():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=20.0)


def cam_clay():
    return abstract_models.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc=200.0)


def python_cam_clay():
    # A Python model: no second derivatives, no constant stiffness; the solver differences them.
    return reference.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc=200.0)


class DruckerPrager(abstract.Elastoplastic):
    """Non-associated Drucker-Prager with linear hardening, state [k]: f = q - M p' - k,
    g = q - M_g p' (M_g < M), dk = H dlambda. Written in Python, so the solver differences its
    derivatives; its consistent tangent is unsymmetric."""

    K, G, M, M_g, H = 2000.0, 1000.0, 1.0, 0.3, 100.0

    def __init__(self):
        super().__init__()
        self.k = 10.0

    def get_state_variables(self):
        return np.array([self.k])

    def set_state_variables(self, state):
        self.k = float(state[0])

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime, state):
        *_, p, q2 = reference.stress_components(sigma_prime)
        return np.sqrt(q2) - self.M * p - state[0]

    def compute_derivatives(self, sigma_prime, state):
        xx, yy, zz, xy, xz, yz, p, q2 = reference.stress_components(sigma_prime)
        q = np.sqrt(q2)
        n, t = 1.5 / q, 3.0 / q
        dq = np.array([[n * (xx - p), t * xy, t * xz], [t * xy, n * (yy - p), t * yz], [t * xz, t * yz, n * (zz - p)]])
        return abstract_records.Derivatives(
            df_dsigma_prime=dq - self.M / 3 * np.eye(3),
            dg_dsigma_prime=dq - self.M_g / 3 * np.eye(3),
            H_s=np.array([self.H]),
            B_s=np.array([-self.H]),
        )


class SecantVonMises(abstract_models.VonMises):
    """The native von Mises with a Python compute_D_e whose bulk modulus grows with the volume
    change of the strain increment (a secant stiffness): the subclass's stiffness is no longer
    the constant one of the native class, and the solver must difference it."""

    def __init__(self):
        super().__init__(E=E, nu=NU, sigma_y=SIGMA_Y, H=20.0)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        K, G = E / (3 * (1 - 2 * NU)), E / (2 * (1 + NU))
        return self.compute_isotropic_linear_elastic_matrix(K * (1.0 + 50.0 * abs(np.trace(Delta_epsilon))), G)


class QuadraticVonMises(abstract_models.VonMises):
    """The native von Mises with a Python yield function of its own, f = q^2 - sigma_y^2 (the same
    surface, another curvature, perfectly plastic): the native class's analytic second
    derivatives are not those of this f, and the solver must difference its first derivatives."""

    def __init__(self):
        super().__init__(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)

    def compute_f(self, sigma_prime, state):
        s = sigma_prime - np.trace(sigma_prime) / 3 * np.eye(3)
        return 1.5 * np.sum(s * s) - state[0] ** 2

    def compute_derivatives(self, sigma_prime, state):
        s = sigma_prime - np.trace(sigma_prime) / 3 * np.eye(3)
        # d(q^2)/dsigma = 3 s on the diagonal; a shear component stands once in the Voigt vector
        # (q^2 holds 3 s_xy^2), so its derivative is 6 s_xy.
        a = 3 * s * (2 - np.eye(3))
        return abstract_records.Derivatives(
            df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([0.0]), B_s=np.array([0.0])
        )


CASES = {
    "von Mises": (von_mises, [0.5, 0.2, -0.1, 0.3, 0.0, 0.1], [1.0], [4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3]),
    "Cam Clay": (cam_clay, [150.0, 120.0, 110.0, 5.0, -3.0, 2.0], [200.0], [6e-3, -3e-3, 4.5e-3, 9e-3, 3e-3, -6e-3]),
    "von Mises subclass, secant stiffness": (
        SecantVonMises,
        [0.5, 0.2, -0.1, 0.3, 0.0, 0.1],
        [1.0],
        [4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3],
    ),
    "von Mises subclass, its own yield function": (
        QuadraticVonMises,
        [0.5, 0.2, -0.1, 0.3, 0.0, 0.1],
        [1.0],
        [4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3],
    ),
    "Python Cam Clay": (
        python_cam_clay,
        [150.0, 120.0, 110.0, 5.0, -3.0, 2.0],
        [200.0],
        [6e-3, -3e-3, 4.5e-3, 9e-3, 3e-3, -6e-3],
    ),
    "non-associated Drucker-Prager": (
        DruckerPrager,
        [60.0, 40.0, 40.0, 10.0, 0.0, 0.0],
        [10.0],
        [2e-2, -1e-2, -1e-2, 2e-2, 5e-3, 0.0],
    ),
}


@pytest.mark.parametrize("DT_MIN", [1.0, 1e-6], ids=["one step", "sub-increments"])
@pytest.mark.parametrize("case", list(CASES))
def test_tangent_is_the_derivative_of_the_implicit_stress(case, DT_MIN):
    make, sigma, state, d_eps = CASES[case]
    model = implicit(make(), DT_MIN=DT_MIN)
    _, D = solve(model, sigma, state, d_eps)
    if DT_MIN < 1.0:
        assert model.diagnostics.substeps_accepted > 1
    h = 1e-6
    columns = []
    for j in range(6):
        plus, minus = np.array(d_eps), np.array(d_eps)
        plus[j] += h
        minus[j] -= h
        columns.append((solve(model, sigma, state, plus)[0] - solve(model, sigma, state, minus)[0]) / (2 * h))
    D_fd = np.column_stack(columns)
    tolerance = 1e-7 if make in (von_mises, cam_clay) else 1e-6  # native second derivatives, or differences
    np.testing.assert_allclose(D, D_fd, rtol=0, atol=tolerance * np.abs(D_fd).max())
    if make is DruckerPrager:  # returned as it is
        assert np.abs(D - D.T).max() > 1e-2 * np.abs(D).max()


@pytest.mark.parametrize("DT_MIN", [1.0, 1e-6], ids=["one step", "sub-increments"])
def test_subclass_stiffness_is_the_one_of_its_increment(DT_MIN):
    # Elastic: sigma = D_e(Delta_epsilon) Delta_epsilon with the subclass's secant bulk modulus.
    d_eps = np.array([2e-4, 1e-4, 1e-4, 1e-4, 0.0, 0.0])
    K = E / (3 * (1 - 2 * NU)) * (1.0 + 50.0 * d_eps[:3].sum())
    G = E / (2 * (1 + NU))
    D = np.zeros((6, 6))
    D[:3, :3] = K - 2 * G / 3
    D[:3, :3] += 2 * G * np.eye(3)
    D[3:, 3:] = G * np.eye(3)
    sigma, _ = solve(implicit(SecantVonMises(), DT_MIN=DT_MIN), np.zeros(6), [SIGMA_Y], d_eps)
    np.testing.assert_allclose(sigma, D @ d_eps, rtol=1e-13, atol=1e-15)


class NestedDruckerPrager(DruckerPrager):
    """The same model, whose compute_f first solves a plastic increment of another model with the
    implicit solver: a solve started within a solve on the same thread."""

    def __init__(self):
        super().__init__()
        self.inner = implicit(abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=20.0))

    def compute_f(self, sigma_prime, state):
        solve(self.inner, np.zeros(6), [SIGMA_Y], [4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3])
        return super().compute_f(sigma_prime, state)


@pytest.mark.parametrize("DT_MIN", [1.0, 1e-6], ids=["one step", "sub-increments"])
def test_solve_within_a_solve_leaves_the_outer_one_unchanged(DT_MIN):
    _, sigma, state, d_eps = CASES["non-associated Drucker-Prager"]
    expected = solve(implicit(DruckerPrager(), DT_MIN=DT_MIN), sigma, state, d_eps)
    nested = NestedDruckerPrager()
    got = solve(implicit(nested, DT_MIN=DT_MIN), sigma, state, d_eps)
    assert nested.inner.diagnostics.alpha == 0.0  # the inner solves were plastic
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])


def test_elastic_increment_and_explicit_solve():
    model = implicit(von_mises())
    _, D = solve(model, np.zeros(6), [SIGMA_Y], [1e-5, 0, 0, 0, 0, 0])
    assert model.diagnostics.alpha == 1.0
    np.testing.assert_array_equal(D, model.compute_D_e(np.zeros((3, 3)), np.zeros((3, 3))))
    explicit = von_mises()
    assert solve(explicit, np.zeros(6), [SIGMA_Y], [4e-3, 0, 0, 0, 0, 0])[1] is None
    # A solve that fails before integrating (a non-finite increment) leaves no tangent behind.
    model.set_Delta_epsilon_tilde([np.nan, 0, 0, 0, 0, 0])
    with pytest.raises(ValueError, match="not finite"):
        model.solve()
    assert model.consistent_tangent is None


@pytest.mark.parametrize("STOL", [1e-4, 1e-6])
def test_undrained_cam_clay_keeps_its_closed_form_relations(STOL):
    # Undrained (no volume change) with a fixed specific volume: the elastic volumetric strain
    # kappa/v ln(p'/p'_0) cancels the plastic one (lambda - kappa)/v ln(pc/pc_0), so
    # pc = pc_0 (p'_0 / p')^(kappa / (lambda - kappa)), and the stress stays on q^2 = M^2 p' (pc - p')
    # (within the extrapolation of the step doubling, which leaves it off the surface by less than STOL).
    lam, kappa, M = 0.2, 0.04, 1.0
    model = implicit(abstract_models.ModifiedCamClay(M=M, lam=lam, kappa=kappa, nu=0.3, e0=1.0, pc=200.0), STOL=STOL)
    sigma, state = np.full(3, 190.0).tolist() + [0.0] * 3, [200.0]
    for _ in range(10):  # 10 increments of 1 % axial strain
        sigma, _ = solve(model, sigma, state, [1e-2, -5e-3, -5e-3, 0, 0, 0])
        state = model.get_state_variables()
    p, q, pc = model.p_prime, model.q, state[0]
    assert abs(pc / (200.0 * (190.0 / p) ** (kappa / (lam - kappa))) - 1) < 20 * STOL
    assert q**2 == pytest.approx(M**2 * p * (pc - p), rel=STOL)


@pytest.mark.parametrize("DT_MIN", [1.0, 1e-3])
def test_failed_local_solve_names_the_point_and_keeps_the_state(DT_MIN):
    # Softening faster than the elastic shear stiffness (H < -3G): the return needs a negative
    # multiplier, on every sub-increment.
    model = implicit(reference.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=-3 * E), DT_MIN=DT_MIN)
    sigma = np.array([0.5, 0.2, -0.1, 0.3, 0.0, 0.1])
    model.set_sigma_prime_tilde(sigma)
    model.set_Delta_epsilon_tilde(np.array([4e-3, -1e-3, -2e-3, 0, 0, 0]))
    with pytest.raises(
        ValueError,
        match=r"implicit solver could not integrate .*sigma_prime_tilde = \[0.5, 0.2, "
        r"-0.1, 0.3, 0, 0.1\] and state = \[1\].*negative plastic multiplier.*"
        r"DT_MIN",
    ) as raised:
        model.solve()
    # The start of the increment and the last residual as attributes.
    np.testing.assert_array_equal(raised.value.sigma_prime_tilde, sigma)
    assert raised.value.state.tolist() == [SIGMA_Y] and raised.value.residual >= 0.0
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), sigma)
    assert model.get_state_variables().tolist() == [SIGMA_Y]
    assert model.consistent_tangent is None
    if DT_MIN < 1.0:
        assert model.diagnostics.substeps_rejected == 10  # 1, 1/2, ..., 1/512: the last above 1e-3


def test_fe_material_uses_the_exact_tangent_without_perturbed_solves():
    # ModelMaterial with implicit models: felupe's own material on the same strains gives the same
    # stress and tangent, and the tangent costs no further solves.
    factory = lambda: implicit(abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=50.0), DT_MIN=1.0)  # noqa: E731
    material = abstract_fe.ModelMaterial(factory)
    peer = felupe.LinearElasticPlasticIsotropicHardening(E=E, nu=NU, sy=SIGMA_Y, K=50.0)
    rng = np.random.default_rng(3)
    strains = np.stack([symmetric(rng, 3e-3) for _ in range(5)])
    F = (np.eye(3)[..., None] + np.moveaxis(strains, 0, -1))[:, :, None, :]
    statevars = np.zeros((material.x[1].size, 1, 5))
    statevars[0] = SIGMA_Y
    stress = material.gradient([F, statevars])[0]
    before = material.solves
    C4 = material.hessian([F, statevars])[0]
    assert material.solves == before
    peer_vars = np.zeros((*peer.x[-1].shape, 1, 5))
    peer_stress, _ = peer.gradient([F, peer_vars])
    peer_C4 = peer.hessian([F, peer_vars])[0]
    np.testing.assert_allclose(stress, peer_stress, rtol=0, atol=1e-10 * np.abs(peer_stress).max())
    symmetrised = 0.5 * (peer_C4 + np.swapaxes(peer_C4, 2, 3))
    np.testing.assert_allclose(C4, symmetrised, rtol=0, atol=1e-10 * np.abs(symmetrised).max())


def test_batch_point_at_rest_gets_the_tangent_of_repeating_its_last_increment():
    models = [implicit(von_mises(), DT_MIN=1.0) for _ in range(2)]
    batch = abstract_models.MaterialPointBatch(models, threads=1)
    sigma = np.array([[0.5, 0.2, -0.1, 0.3, 0.0, 0.1]] * 2)
    state = np.full((2, 1), SIGMA_Y)
    d_eps = np.zeros((2, 6))
    last = np.array([[4e-3, -1e-3, -2e-3, 3e-3, 1e-3, -2e-3]] * 2)
    result = batch.solve(sigma, state, d_eps)
    before = batch.solves
    D = batch.tangent("consistent", 1e-6, list(range(6)), sigma, state, d_eps, *result, np.array([True, False]), last)
    assert batch.solves - before == 1  # the yielding point repeats its increment once, nothing else
    expected = solve(von_mises_implicit := implicit(von_mises(), DT_MIN=1.0), sigma[0], [SIGMA_Y], last[0])[1]
    assert von_mises_implicit.diagnostics.alpha == 0.0
    np.testing.assert_array_equal(D[0], expected)
    np.testing.assert_array_equal(D[1], models[1].compute_D_e(np.zeros((3, 3)), np.zeros((3, 3))))


def test_mixed_control_driver_iterates_on_the_exact_tangent():
    # Drained triaxial compression (radial stress held) against the rate equations integrated by
    # DOP853; with the exact tangent of every trial the driver needs fewer solves per
    # sub-increment than with the secant updates and finite differences it takes for the explicit
    # solver.
    from abstract_lab import drained_triaxial

    from support.references import mcc_triaxial_reference

    parameters = dict(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0)
    reference = mcc_triaxial_reference(1.2, 0.2, 0.04, 0.25, 150.0, 200.0, 1.0, 0.15, drained=True)
    results = []
    for solver in ("Implicit", "Explicit"):
        model = abstract_models.ModifiedCamClay(**parameters, pc=200.0, void_ratio="updated")
        model.settings = abstract_records.Settings(solver=solver, STOL=1e-6)
        model.set_sigma_prime_tilde([150.0] * 3 + [0.0] * 3)
        result = drained_triaxial(model, 0.15, 30)
        q_ref = reference(result.axial_strain)[1]
        assert np.abs(result.q - q_ref).max() < 1e-4 * q_ref.max()
        results.append(result)
    exact, differenced = (result.iterations.sum() / result.subincrements.sum() for result in results)
    assert exact < 0.85 * differenced
