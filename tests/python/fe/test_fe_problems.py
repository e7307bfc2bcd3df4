"""The reference boundary-value problems against their closed forms, the load control and the
output files."""

import numpy as np
import pytest

import abstract_fe
import abstract_models
from abstract_lab.reference import ModifiedCamClay

felupe = pytest.importorskip("felupe")

A, B = 1.0, 2.0
E, NU, SIGMA_Y = 210e3, 0.49, 240.0
CYLINDER = abstract_fe.ThickCylinder(A, B, E, NU, SIGMA_Y)
# Displacement steps from elastic to 1.3 times the displacement at which the wall is all plastic
U_STEPS = np.linspace(0.0, 1.3 * float(CYLINDER.inner_displacement(B)), 9)[1:]


def von_mises():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)


@pytest.fixture(scope="module")
def cylinders():
    """The coarse von Mises cylinder with each tangent."""
    return {
        tangent: abstract_fe.thick_cylinder(von_mises, n_radial=4, n_hoop=3, u_steps=U_STEPS, tangent=tangent)
        for tangent in abstract_fe.TANGENTS
    }


def test_cylinder_follows_the_closed_form_at_every_step(cylinders):
    curve = cylinders["consistent"].curve
    u_a, p = curve["u_a"][1:], curve["p"][1:]
    assert np.allclose(u_a, U_STEPS, rtol=1e-12)
    closed = CYLINDER.pressure_at_displacement(u_a)
    assert np.all(np.abs(p / closed - 1.0) < 0.01)
    assert p[-1] == pytest.approx(CYLINDER.limit_pressure, rel=0.01)
    assert CYLINDER.limit_pressure == pytest.approx(2 / np.sqrt(3) * SIGMA_Y * np.log(B / A))
    # the wall is all plastic at the end, and was elastic after the first step
    assert cylinders["consistent"].material.yielding(cylinders["consistent"].solid.results.statevars).all()


def test_the_tangent_changes_the_iterations_not_the_answer(cylinders):
    reference = cylinders["consistent"].curve["p"][1:]
    iterations = {}
    for tangent, run in cylinders.items():
        assert np.allclose(run.curve["p"][1:], reference, rtol=1e-5)
        iterations[tangent] = sum(run.history.step_iterations)
    assert iterations["consistent"] < iterations["continuum"] < iterations["elastic"]
    # the consistent tangent converges quadratically: at most 4 iterations in any plastic step
    assert max(cylinders["consistent"].history.step_iterations) <= 4


def test_cam_clay_python_class_and_native_model_give_the_same_cylinder():
    """From an isotropic effective stress of 100, held by the same pressure on the outer wall."""
    parameters = dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=130.0)
    curves = []
    for factory in (lambda: ModifiedCamClay(**parameters), lambda: abstract_models.ModifiedCamClay(**parameters)):
        run = abstract_fe.thick_cylinder(
            factory,
            n_radial=3,
            n_hoop=2,
            u_steps=np.linspace(0, 0.03, 7)[1:],
            initial_stress=[100, 100, 100, 0, 0, 0],
            outer_pressure=100.0,
        )
        assert len(run.history.step_iterations) == 6
        assert run.material.yielded(run.solid.results.statevars).any()
        curves.append(run.curve)
    python, native = curves
    # the initial stress is in equilibrium (to the error of the quadratic arcs of two elements)
    assert python["p"][0] == pytest.approx(100.0, rel=2e-3)
    assert python["p"][-1] > 140.0
    assert np.allclose(python["p"], native["p"], rtol=1e-6, atol=0)
    assert np.allclose(python["u_a"], native["u_a"], rtol=1e-6, atol=0)


def test_pressure_beyond_the_limit_stops_at_the_step_that_cannot_converge():
    limit = CYLINDER.limit_pressure
    pressures = [0.5 * limit, 0.9 * limit, 1.05 * limit, 1.1 * limit]
    with pytest.raises(abstract_fe.StepCutError, match="Step 3 of 4 did not converge") as caught:
        abstract_fe.thick_cylinder(von_mises, n_radial=3, n_hoop=2, pressure_steps=pressures, min_fraction=1 / 32)
    error = caught.value
    assert error.step == 3
    # the converged part is kept: the two first steps and part of the third, below the limit
    curve = error.history.arrays()
    assert np.allclose(curve["p"], [0.0, 0.5 * limit, 0.9 * limit])
    assert 2.0 <= error.history.load_factor[-1] < 3.0
    assert 0.9 * limit + error.fraction * 0.15 * limit < limit * 1.001
    # or, asked to, the analysis returns its converged part with the error
    partial = abstract_fe.thick_cylinder(
        von_mises, n_radial=3, n_hoop=2, pressure_steps=pressures, min_fraction=1 / 32, keep_partial=True
    )
    assert partial.failure.step == 3
    assert np.allclose(partial.curve["p"], curve["p"]) and np.allclose(partial.curve["u_a"], curve["u_a"])


def test_step_cutting_reaches_the_same_answer():
    """Two Newton iterations per attempt are too few for the plastic steps started from the
    converged state (no extrapolation): they are cut."""
    steps = U_STEPS[:4]
    whole = abstract_fe.thick_cylinder(von_mises, n_radial=3, n_hoop=2, u_steps=steps)
    cut = abstract_fe.thick_cylinder(
        von_mises, n_radial=3, n_hoop=2, u_steps=steps, max_iterations=2, extrapolate=False
    )
    assert sum(cut.history.cuts) > 0 and sum(whole.history.cuts) == 0
    assert len(cut.history.load_factor) > len(whole.history.load_factor)
    assert np.allclose(cut.curve["p"][1:], whole.curve["p"][1:], rtol=1e-4)


def test_strip_footing_collapse_load_on_a_coarse_mesh():
    """Prandtl's 2 + pi, approached from above as the mesh is refined (5 % on the finest mesh of
    examples/strip_footing.py); the coarse mesh of the test is within 12 %."""
    c_u = SIGMA_Y / np.sqrt(3.0)
    run = abstract_fe.strip_footing(
        lambda: abstract_models.VonMises(E=1000 * c_u, nu=0.49, sigma_y=SIGMA_Y, H=0.0),
        n_footing=4,
        n_side=8,
        n_depth=8,
        settlement=0.05,
        steps=5,
    )
    q = run.curve["q"] / c_u
    assert np.all(np.diff(q) > 0)
    assert 1.0 < q[-1] / abstract_fe.PRANDTL_NC < 1.12
    # the line search and the extrapolated starts: no step is cut, few iterations per step
    history = run.history
    assert sum(history.cuts) == 0 and np.mean(history.step_iterations) <= 6
    # every increment converged to tol, or stalled (counted) below stall_tol
    residuals = np.array(history.residuals)
    assert np.sum(residuals >= 1e-6) == history.stalled and residuals.max() < 1e-4


def test_output_files(tmp_path, cylinders):
    meshio = pytest.importorskip("meshio")
    run = cylinders["consistent"]
    path = abstract_fe.write_vtk(tmp_path / "cylinder.vtu", run.solid)
    mesh = meshio.read(path)
    n_points = run.solid.field[0].region.mesh.npoints
    assert mesh.point_data["displacement"].shape == (n_points, 3)
    assert np.allclose(mesh.point_data["displacement"][:, :2], run.field[0].values)
    assert np.allclose(mesh.point_data["q"], SIGMA_Y, rtol=1e-6)  # all plastic
    assert np.allclose(mesh.cell_data["yielded"][0], 1.0)
    figure = abstract_fe.contour_plots(run.solid, tmp_path / "fields.png")
    assert (tmp_path / "fields.png").stat().st_size > 10_000
    assert len(figure.axes) >= 3


def test_to_points_is_exact_for_linear_fields():
    mesh = felupe.Rectangle(b=(2.0, 1.0), n=(4, 3)).add_midpoints_edges()
    region = abstract_fe.region_quad8(mesh)
    # x and y at the quadrature points, then a linear function of them
    x_q = np.einsum("ca...,aqc->...qc", mesh.points[mesh.cells], region.h)
    values = 2.0 * x_q[0] - 3.0 * x_q[1] + 1.0
    on_points = abstract_fe.to_points(values, region)
    expected = 2.0 * mesh.points[:, 0] - 3.0 * mesh.points[:, 1] + 1.0
    assert np.allclose(on_points, expected, rtol=0, atol=1e-12)


def cylinder(factory, **options):
    return abstract_fe.thick_cylinder(factory, **{"u_steps": U_STEPS[:2], **options})


def footing(factory, **options):
    return abstract_fe.strip_footing(factory, steps=1, **options)


@pytest.mark.parametrize(
    "problem, options, message",
    [
        (cylinder, {"a": 2.0, "b": 1.0}, "0 < a < b"),
        (cylinder, {"a": 1.0, "b": 1.0}, "0 < a < b"),
        (cylinder, {"a": -1.0}, "0 < a < b"),
        (cylinder, {"a": float("nan")}, "a must be a finite number"),
        (cylinder, {"n_radial": 0}, "n_radial must be a whole number of at least 1"),
        (cylinder, {"tol": 1e10}, "tol must be a number between 0 and 1"),
        (cylinder, {"tol": float("nan")}, "tol must be a number between 0 and 1"),
        (cylinder, {"tol": -1.0}, "tol must be a number between 0 and 1"),
        (cylinder, {"max_iterations": 0}, "max_iterations must be at least 1"),
        (cylinder, {"stall_tol": 2.0}, "stall_tol must be a number in"),
        (cylinder, {"growth": float("nan")}, "growth must be a finite number of at least 1"),
        (cylinder, {"min_fraction": 0.0}, r"min_fraction must be in \(0, 1\]"),
        (cylinder, {"u_steps": [0.001, float("nan")]}, "u_steps must be finite; entry 1 is nan"),
        (cylinder, {"u_steps": [[0.001, 0.002]]}, r"u_steps must be a one-dimensional sequence .*shape \(1, 2\)"),
        (cylinder, {"u_steps": []}, "u_steps must be a one-dimensional sequence of at least one value"),
        (
            cylinder,
            {"u_steps": None, "pressure_steps": [10.0, float("inf")]},
            "pressure_steps must be finite; entry 1 is inf",
        ),
        (footing, {"width": 0.0}, "width must be positive; got 0.0"),
        (footing, {"width": -2.0}, "width must be positive"),
        (footing, {"domain_width": float("inf")}, "domain_width must be a finite number; got inf"),
        (footing, {"domain_depth": float("nan")}, "domain_depth must be a finite number"),
        (footing, {"domain_depth": -5.0}, "domain_depth must be positive"),
        (footing, {"width": 30.0}, r"width / 2 < domain_width"),
        (footing, {"settlement": float("nan")}, "settlement must be a finite number"),
        (footing, {"n_footing": 0}, "n_footing must be a whole number of at least 1; got 0"),
        (footing, {"n_side": 2.5}, "n_side must be a whole number of at least 1"),
        (footing, {"n_depth": -1}, "n_depth must be a whole number of at least 1"),
    ],
)
def test_the_problems_refuse_what_cannot_work(problem, options, message):
    """A geometry, steps or options that cannot work, refused before anything runs."""
    calls = []

    def factory():
        calls.append(1)
        return von_mises()

    with pytest.raises(ValueError, match=message):
        problem(factory, **options)
    assert not calls, "refused before anything ran"


@pytest.mark.parametrize(
    "options, error, message",
    [
        ({"max_iterations": 0}, ValueError, "max_iterations must be at least 1"),
        ({"max_iterations": 2.5}, TypeError, "max_iterations must be a whole number"),
        ({"tol": float("nan")}, ValueError, "tol must be"),
        ({"tol": -1}, ValueError, "tol must be"),
        ({"line_search": "yes"}, TypeError, "line_search must be True or False"),
    ],
)
def test_run_steps_refuses_options_up_front(options, error, message):
    with pytest.raises(error, match=message):  # before the field (None here) is looked at
        abstract_fe.run_steps(None, [], {}, {}, **options)


def test_records_loads_and_boundaries_of_the_cylinder():
    """The user's records join the built-in ones (u_b against Lame's elastic solution); the
    problem's loads and boundaries continue the analysis where it stopped."""
    limit = CYLINDER.limit_pressure
    first = [0.3 * limit, 0.6 * limit]
    run = abstract_fe.thick_cylinder(von_mises, n_radial=3, n_hoop=2, pressure_steps=first, record=lambda: {"steps": 1})
    curve = run.curve
    assert set(curve) == {"u_a", "u_b", "p", "steps"}
    # elastic at 0.3 of the limit (first yield is at 0.43): Lame, plane strain
    p = curve["p"][1]
    u_b = (1 + NU) * p * A**2 / (E * (B**2 - A**2)) * ((1 - 2 * NU) * B + B**2 / B)
    assert curve["u_b"][1] == pytest.approx(u_b, rel=2e-3)
    assert set(run.loads) == {"inner pressure"} and set(run.boundaries) == {"symmetry x", "symmetry y"}
    assert run.items[0] is run.solid and run.loads["inner pressure"] in run.items
    # on to 0.9 of the limit with the problem as it stands, against one run all the way
    more = abstract_fe.run_steps(run.field, run.items, run.boundaries, {run.loads["inner pressure"]: [0.9 * limit]})
    whole = abstract_fe.thick_cylinder(von_mises, n_radial=3, n_hoop=2, pressure_steps=first + [0.9 * limit])
    assert more.step_iterations and run.loads["inner pressure"].value == pytest.approx(0.9 * limit)
    assert np.allclose(
        run.field[0].values, whole.field[0].values, rtol=1e-6, atol=1e-9 * np.abs(whole.field[0].values).max()
    )
    with pytest.raises(ValueError, match="record returned 'p', which the problem records itself"):
        abstract_fe.thick_cylinder(von_mises, n_radial=3, n_hoop=2, pressure_steps=first, record=lambda: {"p": 0})


def test_the_example_of_a_problem_of_ones_own(capsys):
    """examples/plane_strain_block.py: mesh, boundaries, a dead pressure, ModelMaterial and
    run_steps on a block whose limit stress is p0 + 2 sigma_y / sqrt(3)."""
    import importlib.util
    from pathlib import Path

    path = Path(__file__).resolve().parents[3] / "examples" / "plane_strain_block.py"
    module_spec = importlib.util.spec_from_file_location("plane_strain_block", path)
    example = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(example)
    assert abs(example.main()) < 1e-6
    assert "every point yielding: True" in capsys.readouterr().out
