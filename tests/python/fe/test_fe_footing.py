"""The strip footing with a surcharge, self-weight, a geostatic start and a rough or smooth base;
its bearing capacity factors against their published values; the linear solver of run_steps;
the compiled Mohr-Coulomb model the footing tests use."""

import math

import numpy as np
import pytest
import scipy.sparse

import abstract_fe
import abstract_lab
import abstract_models
import abstract_records

felupe = pytest.importorskip("felupe")
pytest.importorskip("numba")

from support.mohr_coulomb import mohr_coulomb  # noqa: E402  (needs numba)

E, NU = 1.0e4, 0.3


@pytest.fixture(scope="module")
def mc(tmp_path_factory):
    """The compiled Mohr-Coulomb definition, compiled into a folder of this module."""
    return mohr_coulomb(cache_dir=tmp_path_factory.mktemp("mohr_coulomb_cache"))


def reissner_prandtl(phi):
    """N_c and N_q written out here (Prandtl 1921, Reissner 1924)."""
    t = math.tan(math.radians(phi))
    N_q = math.exp(math.pi * t) * math.tan(math.radians(45.0 + phi / 2.0)) ** 2
    return (N_q - 1.0) / t, N_q


# ------------------------------------------------------------------------ the Mohr-Coulomb model
@pytest.mark.parametrize("principal", [(100.0, 40.0, 30.0), (80.0, 60.0, 10.0), (50.0, 20.0, 19.0), (60.0, 35.0, 10.0)])
def test_mohr_coulomb_is_the_hexagon_away_from_its_corners(mc, principal):
    """Without apex rounding, and with |theta| below theta_T, f is Mohr-Coulomb's
    (s_1 - s_3)/2 - (s_1 + s_3)/2 sin(phi) - c cos(phi), for the stress in any orientation."""
    c, phi = 10.0, math.radians(30.0)
    model = mc(E=E, nu=NU, c=c, phi=30.0, psi=10.0, a=0.0, theta_T=29.0)
    rotation = np.linalg.qr(np.random.default_rng(1).standard_normal((3, 3)))[0]
    sigma = rotation @ np.diag(principal) @ rotation.T
    s1, s3 = max(principal), min(principal)
    expected = (s1 - s3) / 2.0 - (s1 + s3) / 2.0 * math.sin(phi) - c * math.cos(phi)
    assert model.compute_f(sigma, np.zeros(0)) == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_mohr_coulomb_apex_is_the_hyperbola_vertex(mc):
    """On the hydrostatic axis f = (a - p') sin(phi) - c cos(phi): the rounded apex lies a
    beyond the sharp one, and the surface approaches the cone far from it."""
    c, a, phi = 10.0, 2.0, math.radians(30.0)
    model = mc(E=E, nu=NU, c=c, phi=30.0, psi=10.0, a=a)
    for p in (0.0, 5.0, 17.32):
        assert model.compute_f(np.eye(3) * p, np.zeros(0)) == pytest.approx(
            (a - p) * math.sin(phi) - c * math.cos(phi), rel=1e-12
        )
    sharp = mc(E=E, nu=NU, c=c, phi=30.0, psi=10.0, a=0.0)
    far = np.diag([3000.0, 2000.0, 1000.0])  # theta = 0, K = 1, J_2 = 10^6
    # sqrt(J_2 + a^2 sin^2) - sqrt(J_2) = a^2 sin^2 / (2 sqrt(J_2)) to first order
    assert model.compute_f(far, np.zeros(0)) - sharp.compute_f(far, np.zeros(0)) == pytest.approx(
        a**2 * 0.25 / 2000.0, rel=1e-6
    )


@pytest.mark.parametrize("psi", [10.0, 0.0])
@pytest.mark.parametrize(
    "stress",
    [
        [120.0, 80.0, 95.0, 15.0, -4.0, 6.0],  # a general state
        [100.0, 30.0, 30.0, 0.0, 0.0, 0.0],  # triaxial compression: the corner theta = +pi/6
        [60.0, 60.0, 20.0, 0.0, 0.0, 0.0],  # triaxial extension: the corner theta = -pi/6
        [50.0, 22.0, 20.0, 0.0, 0.0, 0.0],  # between theta_T and the corner
        [1.0, 1.0, 1.0, 0.0, 0.0, 0.3],  # near the rounded apex
        [-5.0, -8.0, -6.0, 1.0, 0.0, 0.5],  # in tension, where g turns its dilatancy to phi's
        [-20.0, -20.0, -19.0, 0.0, 0.0, 0.2],  # beyond the apex
    ],
)
def test_mohr_coulomb_derivatives_match_differences(mc, psi, stress):
    model = mc(E=E, nu=NU, c=10.0, phi=30.0, psi=psi, a=1.0)
    check = abstract_lab.check_derivatives(model, np.array(stress), tolerance=1e-6)
    assert check.ok, str(check)
    # non-associated: the flow direction is not the normal
    derivatives = model.compute_derivatives(abstract_lab.reference.voigt_to_tensor(np.array(stress)), np.zeros(0))
    assert not np.allclose(derivatives.df_dsigma_prime, derivatives.dg_dsigma_prime)


@pytest.mark.parametrize("solver", ["Explicit", "Implicit"])
@pytest.mark.parametrize("psi", [10.0, 0.0])
def test_mohr_coulomb_returns_from_beyond_the_apex(mc, psi, solver):
    """An isotropic extension from an isotropic tension takes the trial stress far beyond the apex
    (p' about -26 against the apex's -1.65); the volumetric flow of g there brings it back to
    the apex itself, sigma' = (a - c cot(phi)) I (g is symmetric about the hydrostatic axis)."""
    c, a = 1.0, 0.05 / math.tan(math.radians(30.0))
    model = mc(E=E, nu=NU, c=c, phi=30.0, psi=psi, a=a)
    model.settings = abstract_records.Settings(solver=solver)
    model.set_sigma_prime_tilde([-1.2, -1.2, -1.2, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde([-1e-3, -1e-3, -1e-3, 0.0, 0.0, 0.0])
    model.solve()
    apex = a - c / math.tan(math.radians(30.0))
    assert np.allclose(model.sigma_prime_tilde, [apex] * 3 + [0.0] * 3, rtol=0.0, atol=1e-7)


def test_mohr_coulomb_dilatancy_turns_only_in_tension(mc):
    """In compression (p' >= p_t = 0) the flow is psi's; beyond the apex its volumetric part is
    phi's, -sin(phi) / 3 on each normal component."""
    model = mc(E=E, nu=NU, c=1.0, phi=30.0, psi=0.0, a=0.1)
    compressed = model.compute_derivatives(np.diag([3.0, 1.0, 2.0]), np.zeros(0)).dg_dsigma_prime
    assert np.trace(compressed) == pytest.approx(0.0, abs=1e-15)
    beyond = model.compute_derivatives(np.diag([-3.0, -3.0, -3.0]), np.zeros(0)).dg_dsigma_prime
    assert np.allclose(beyond, -np.eye(3) * math.sin(math.radians(30.0)) / 3.0, rtol=1e-14, atol=0.0)
    associated = mc(E=E, nu=NU, c=1.0, phi=30.0, psi=30.0, a=0.1)
    for stress in (np.diag([-3.0, -3.0, -3.0]), np.diag([-1.0, -0.5, -0.2])):
        d = associated.compute_derivatives(stress, np.zeros(0))
        assert np.array_equal(d.df_dsigma_prime, d.dg_dsigma_prime)


@pytest.mark.parametrize("psi", [10.0, 0.0])
def test_mohr_coulomb_passes_verify(mc, psi):
    def factory():
        model = mc(E=E, nu=NU, c=10.0, phi=30.0, psi=psi, a=1.0)
        model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
        return model

    corners = [np.array([64.6, 20.0, 20.0, 0.0, 0.0, 0.0]), np.array([45.0, 45.0, 20.0, 0.0, 0.0, 0.0])]
    report = abstract_lab.verify(factory, n=16, progress=False, states=corners)
    assert report.ok, str(report)


# ------------------------------------------------------------------------ bearing capacity factors
@pytest.mark.parametrize("phi, N_c, N_q", [(20.0, 14.83, 6.40), (30.0, 30.14, 18.40), (40.0, 75.31, 64.20)])
def test_bearing_capacity_factors_against_their_tables(phi, N_c, N_q):
    """The tabulated values of Prandtl's N_c and Reissner's N_q (Vesic 1973, Table 1)."""
    assert abstract_fe.bearing_capacity_factors(phi) == pytest.approx((N_c, N_q), abs=0.006)
    assert abstract_fe.bearing_capacity_factors(phi) == pytest.approx(reissner_prandtl(phi), rel=1e-13)
    assert abstract_fe.bearing_capacity_factors(0.0) == (abstract_fe.PRANDTL_NC, 1.0)
    assert abstract_fe.bearing_capacity_factors(1e-7)[0] == pytest.approx(2.0 + math.pi, rel=1e-6)


@pytest.mark.parametrize("phi", [-1.0, 90.0, float("nan"), "30"])
def test_bearing_capacity_factors_refuse_what_is_no_friction_angle(phi):
    with pytest.raises(ValueError, match="phi must be a friction angle in degrees"):
        abstract_fe.bearing_capacity_factors(phi)


# ------------------------------------------------------------------------------ the footing
def elastic():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=1e9, H=0.0)


COARSE = dict(n_footing=2, n_side=4, n_depth=3)


@pytest.mark.parametrize("base", abstract_fe.BASES)
def test_geostatic_start_is_in_equilibrium(base):
    """In linear elasticity the surcharge and the weight only add their geostatic stress: the
    footing carries q from the start, and what the settlement adds is the weightless answer."""
    loaded = abstract_fe.strip_footing(
        elastic, **COARSE, settlement=0.01, steps=2, base=base, surcharge=3.0, unit_weight=2.0, K0=0.6, tol=1e-12
    )
    plain = abstract_fe.strip_footing(elastic, **COARSE, settlement=0.01, steps=2, base=base, tol=1e-12)
    assert loaded.curve["q"][0] == pytest.approx(3.0, rel=1e-12)
    assert np.allclose(loaded.curve["q"] - 3.0, plain.curve["q"], rtol=1e-7, atol=1e-9)
    assert np.allclose(loaded.field[0].values, plain.field[0].values, rtol=1e-7, atol=1e-12)
    assert set(loaded.loads) == {"surcharge", "self-weight"} and not plain.loads
    # the initial stress: sigma'_v = q + gamma z, sigma'_h = K0 sigma'_v
    stress = loaded.material.initial_stress
    assert np.allclose(stress[0], 0.6 * stress[1]) and np.allclose(stress[2], stress[0])
    assert 3.0 < stress[1].min() < stress[1].max() < 3.0 + 2.0 * 5.0
    under = np.isclose(loaded.field[0].region.mesh.points[:, 1], 0.0) & (
        loaded.field[0].region.mesh.points[:, 0] <= 1.0
    )
    slip = np.abs(loaded.field[0].values[under, 0]).max()
    if base == "rough":
        assert slip == 0.0
    else:
        assert slip > 1e-6


def test_a_rough_base_is_stiffer_than_a_smooth_one():
    smooth, rough = (
        abstract_fe.strip_footing(elastic, **COARSE, settlement=0.01, steps=1, base=base).curve["q"][-1]
        for base in abstract_fe.BASES
    )
    assert rough > 1.01 * smooth


@pytest.mark.parametrize("phi", [20.0, 30.0])
def test_N_c_of_a_frictional_soil_on_a_coarse_mesh(mc, phi):
    """Weightless soil with cohesion, associated flow, smooth base: Prandtl's N_c, approached from
    above (the coarse mesh of 3 x 6 x 4 cells is within 12 %: +8 % at 30 degrees, +11 % at 20)."""
    c = 1.0
    run = abstract_fe.strip_footing(
        lambda: mc(E=E, nu=NU, c=c, phi=phi, psi=phi, a=0.05 * c / math.tan(math.radians(phi))),
        n_footing=3,
        n_side=6,
        n_depth=4,
        domain_width=12.0,
        domain_depth=6.0,
        settlement=0.03,
        steps=3,
        threads=1,
    )
    N_c = run.curve["q"][-1] / c
    assert 1.0 < N_c / reissner_prandtl(phi)[0] < 1.12
    assert np.all(np.diff(run.curve["q"]) > 0)


def implicit_solver():
    """True when the models integrate with Settings(solver="Implicit")."""
    model = abstract_models.VonMises(E=E, nu=NU, sigma_y=1.0, H=0.0)
    try:
        model.settings = abstract_records.Settings(solver="Implicit")
        model.set_Delta_epsilon_tilde(np.array([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0]))
        model.solve()
    except ValueError:
        return False
    return True


IMPLICIT = implicit_solver()


@pytest.mark.parametrize("psi", [10.0, 0.0])
def test_non_associated_footing_reaches_collapse(mc, psi):
    """Mohr-Coulomb with phi = 30 degrees and psi = 10 or 0 under the smooth footing, the
    defaults of run_steps: collapse near Prandtl's N_c of associated flow (non-associated flow
    lies a little below it, the coarse mesh above). With the implicit solver and its consistent
    tangent when the models have it. The points beside the edge of the footing go into tension
    beyond the apex: with psi = 0 they come back only because g dilates there (see
    support/mohr_coulomb.py)."""
    solver = "Implicit" if IMPLICIT else "Explicit"

    def factory():
        model = mc(E=E, nu=NU, c=1.0, phi=30.0, psi=psi, a=0.05 / math.tan(math.radians(30.0)))
        model.settings = abstract_records.Settings(solver=solver)
        return model

    run = abstract_fe.strip_footing(
        factory,
        n_footing=3,
        n_side=6,
        n_depth=4,
        domain_width=12.0,
        domain_depth=6.0,
        settlement=0.03,
        steps=3,
        threads=1,
    )
    assert 0.97 < run.curve["q"][-1] / reissner_prandtl(30.0)[0] < 1.10


def test_a_cut_increment_starts_from_the_extrapolated_change(mc):
    """Associated flow with one implicit step per increment (DT_MIN = 1): the first increment of
    step 2 fails, and the cut one starts from the last converged change scaled down. From the
    converged state itself it could not start: a point beside the footing that was yielding gets
    the tangent of repeating its last increment, which takes it beyond the apex, and that one
    step fails at any increment size."""

    def factory():
        model = mc(E=E, nu=NU, c=1.0, phi=30.0, psi=30.0, a=0.05 / math.tan(math.radians(30.0)))
        model.settings = abstract_records.Settings(solver="Implicit", DT_MIN=1.0)
        return model

    run = abstract_fe.strip_footing(
        factory,
        n_footing=4,
        n_side=6,
        n_depth=6,
        domain_width=12.0,
        domain_depth=6.0,
        settlement=0.03,
        steps=2,
        threads=1,
    )
    assert run.history.cuts[1] > 0
    assert 1.0 < run.curve["q"][-1] / reissner_prandtl(30.0)[0] < 1.06


def test_N_q_on_a_coarse_mesh(mc):
    """Cohesionless weightless soil under a surcharge, associated flow, smooth base: Reissner's
    N_q = 18.40 at phi = 30 degrees, from above (the coarse mesh is within 10 %)."""
    q = 1.0
    run = abstract_fe.strip_footing(
        lambda: mc(E=E, nu=NU, c=0.0, phi=30.0, psi=30.0, a=0.001),
        n_footing=3,
        n_side=6,
        n_depth=4,
        domain_width=12.0,
        domain_depth=6.0,
        settlement=0.03,
        steps=3,
        surcharge=q,
        K0=0.5,
        threads=1,
    )
    assert run.curve["q"][0] == pytest.approx(q, rel=1e-12)
    assert 1.0 < run.curve["q"][-1] / q / reissner_prandtl(30.0)[1] < 1.10


@pytest.mark.parametrize("base, N_gamma", [("smooth", 7.65), ("rough", 14.75)])
def test_N_gamma_on_a_coarse_mesh(mc, base, N_gamma):
    """Cohesionless soil of unit weight gamma from its geostatic stress (K0 = 1 - sin(phi)),
    associated flow: N_gamma of the method of characteristics at phi = 30 degrees (Martin 2005:
    7.65 smooth, 14.75 rough), from above. N_gamma converges slowly with the mesh: the mechanism
    of a weighty soil is concentrated near the footing, which three cells under its half cannot
    resolve; this mesh overestimates it by about 40 % at this settlement (see
    docs/explanations/finite_elements.md)."""
    gamma = 1.0
    run = abstract_fe.strip_footing(
        lambda: mc(E=E, nu=NU, c=0.0, phi=30.0, psi=30.0, a=0.01),
        n_footing=3,
        n_side=6,
        n_depth=4,
        domain_width=12.0,
        domain_depth=6.0,
        settlement=0.01,
        steps=2,
        unit_weight=gamma,
        K0=0.5,
        base=base,
        max_iterations=25,
        min_fraction=1 / 64,
        threads=1,
    )
    assert run.curve["q"][0] == pytest.approx(0.0, abs=1e-12)
    assert 1.0 < run.curve["q"][-1] / (0.5 * gamma * 2.0 * N_gamma) < 1.5


@pytest.mark.parametrize(
    "options, message",
    [
        ({"base": "sticky"}, "base must be one of 'smooth', 'rough'; got 'sticky'"),
        ({"surcharge": -1.0}, "surcharge must not be negative; got -1.0"),
        ({"unit_weight": float("nan")}, "unit_weight must be a finite number; got nan"),
        ({"K0": -0.5}, "K0 must not be negative"),
        ({"linear_solver": "cholesky"}, "linear_solver must be one of 'auto', 'symmetric', 'unsymmetric'"),
    ],
)
def test_the_footing_refuses_what_cannot_work(options, message):
    calls = []

    def factory():
        calls.append(1)
        return elastic()

    with pytest.raises(ValueError, match=message):
        abstract_fe.strip_footing(factory, steps=1, **options)
    assert not calls, "refused before anything ran"


def test_a_felupe_material_takes_no_geostatic_start():
    peer = felupe.LinearElasticPlasticIsotropicHardening(E=E, nu=NU, sy=1e9, K=0.0)
    with pytest.raises(ValueError, match="LinearElasticPlasticIsotropicHardening takes no initial stress"):
        abstract_fe.strip_footing(peer, steps=1, unit_weight=1.0)


# ------------------------------------------------------------------------------ the linear solver
def matrices():
    """A symmetric positive definite matrix, an unsymmetric one of the same (symmetric) pattern,
    and one whose pattern is not symmetric either."""
    rng = np.random.default_rng(3)
    n = 40
    pattern = scipy.sparse.random(n, n, density=0.1, random_state=4, data_rvs=rng.standard_normal)
    pattern = pattern + pattern.T
    symmetric = (pattern @ pattern.T + scipy.sparse.identity(n) * 5.0).tocsc()
    unsymmetric = (symmetric + scipy.sparse.triu(symmetric, 1) * 0.5).tocsc()
    triangle = scipy.sparse.csc_matrix(np.triu(np.ones((n, n))) + n * np.eye(n))
    return symmetric, unsymmetric, triangle


@pytest.mark.parametrize("which, chosen", [(0, "symmetric"), (1, "unsymmetric"), (2, "unsymmetric")])
@pytest.mark.parametrize("mode", abstract_fe.LINEAR_SOLVERS)
def test_solve_linear_in_each_mode(which, chosen, mode):
    K = matrices()[which]
    b = np.arange(1.0, K.shape[0] + 1.0)
    x, used = abstract_fe.solve_linear(K, b, mode)
    assert used == (chosen if mode == "auto" else mode)
    assert np.allclose(x, np.linalg.solve(K.toarray(), b), rtol=1e-10, atol=0)


def test_solve_linear_of_a_singular_matrix_is_nan():
    K = scipy.sparse.csc_matrix(np.array([[1.0, 2.0], [2.0, 4.0]]))
    x, _ = abstract_fe.solve_linear(K, np.ones(2))
    assert np.all(np.isnan(x))


@pytest.mark.parametrize("entry, chosen", [(1e-3, "symmetric"), (0.1, "unsymmetric")])
def test_auto_mode_measures_a_pattern_that_is_not_symmetric_by_its_values(entry, chosen):
    """An entry on one side only (its mirror came out exactly zero and was dropped, as in an
    assembled stiffness) counts with its own size against SYMMETRY_TOL."""
    K = matrices()[0].tolil()
    i, j = next((i, j) for i in range(K.shape[0]) for j in range(i + 1, K.shape[0]) if K[i, j] == 0.0)
    K[i, j] = entry * abs(K).max()
    K = K.tocsc()
    assert K[j, i] == 0.0 and K.nnz == matrices()[0].nnz + 1
    b = np.arange(1.0, K.shape[0] + 1.0)
    x, used = abstract_fe.solve_linear(K, b)
    assert used == chosen
    assert np.allclose(x, np.linalg.solve(K.toarray(), b), rtol=1e-10, atol=0)


def test_run_steps_solves_symmetric_tangents_in_symmetric_mode(mc):
    """Associated flow (von Mises) in symmetric mode; non-associated Mohr-Coulomb unsymmetric; the
    same answer either way."""
    c_u = 1.0
    von_mises = lambda: abstract_models.VonMises(E=1000.0, nu=0.49, sigma_y=math.sqrt(3.0) * c_u, H=0.0)  # noqa: E731
    auto = abstract_fe.strip_footing(von_mises, **COARSE, settlement=0.04, steps=2)
    forced = abstract_fe.strip_footing(von_mises, **COARSE, settlement=0.04, steps=2, linear_solver="unsymmetric")
    assert auto.history.symmetric_solves == sum(auto.history.iterations) > 0 and auto.history.unsymmetric_solves == 0
    assert forced.history.unsymmetric_solves > 0 and forced.history.symmetric_solves == 0
    assert np.allclose(auto.curve["q"], forced.curve["q"], rtol=1e-5)
    non_associated = abstract_fe.strip_footing(
        lambda: mc(E=E, nu=NU, c=1.0, phi=30.0, psi=0.0, a=0.05),
        **COARSE,
        settlement=0.01,
        steps=1,
        threads=1,
        keep_partial=True,
        min_fraction=1 / 8,
    )
    assert non_associated.history.unsymmetric_solves > 0
