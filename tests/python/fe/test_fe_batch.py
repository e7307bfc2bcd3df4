"""All quadrature points in one native call: the same numbers on every path (native on threads,
Python classes through their overrides, Python classes that redefine solve through it),
failing points named with nothing committed, inputs refused before anything runs, Ctrl-C."""

import _thread
import os
import threading
import time

import numpy as np
import pytest

import abstract_fe
import abstract_models
from abstract_lab.reference import ModifiedCamClay

felupe = pytest.importorskip("felupe")

CAM_CLAY = dict(M=1.0, lam=0.2, kappa=0.05, nu=0.3, e0=1.0, pc=105.0)


class SolvingCamClay(ModifiedCamClay):
    """Redefines solve (as a workbench model with its own bookkeeping would): solved through that
    method, by the batch."""

    def solve(self):
        super().solve()


def trial(material, n_cells=10, scale=2e-3, seed=3):
    """F and state variables of n_cells cells of 4 points from an isotropic stress of 100, with
    random plane strains that load most points beyond the yield surface (pc = 105)."""
    rng = np.random.default_rng(seed)
    eps = rng.normal(scale=scale, size=(3, 3, 4, n_cells))
    eps = 0.5 * (eps + eps.transpose(1, 0, 2, 3)) - scale * np.eye(3)[:, :, None, None]
    eps[2, :] = eps[:, 2] = 0.0
    statevars = np.zeros((material.x[1].size, 4, n_cells))
    statevars[: material.n_state] = material.initial_state.reshape(-1, 1, 1)
    statevars[material._stress] = np.array([100, 100, 100, 0, 0, 0.0]).reshape(6, 1, 1)
    return np.eye(3)[:, :, None, None] + eps, statevars


def evaluate(factory, tangent="consistent", threads=None):
    material = abstract_fe.ModelMaterial(
        factory, tangent=tangent, plane_strain=True, threads=threads, initial_stress=[100, 100, 100, 0, 0, 0]
    )
    F, statevars = trial(material)
    stress, new = material.gradient([F, statevars])
    (C,) = material.hessian([F, statevars])
    return material, stress, new, C


@pytest.mark.parametrize("tangent", abstract_fe.TANGENTS)
def test_every_path_gives_the_same_numbers(tangent):
    native_1 = evaluate(lambda: abstract_models.ModifiedCamClay(**CAM_CLAY), tangent, threads=1)
    native_2 = evaluate(lambda: abstract_models.ModifiedCamClay(**CAM_CLAY), tangent, threads=2)
    python = evaluate(lambda: ModifiedCamClay(**CAM_CLAY), tangent)
    point_by_point = evaluate(lambda: SolvingCamClay(**CAM_CLAY), tangent)
    assert native_1[0].native and not python[0].native and not point_by_point[0].native
    assert native_2[0]._batch.threads == 2
    plastic = native_1[0].yielding(native_1[2])
    assert 0.3 < plastic.mean() < 1.0
    # threads change no number
    for a, b in zip(native_1[1:], native_2[1:]):
        assert np.array_equal(a, b)
    # the Python class through its overrides and through its own solve: the same solves
    for a, b in zip(python[1:], point_by_point[1:]):
        assert np.allclose(a, b, rtol=1e-12, atol=1e-12 * np.abs(b).max())
    # the native model has the formulas of the Python class
    for a, b in zip(native_1[1:], python[1:]):
        assert np.allclose(a, b, rtol=1e-9, atol=1e-9 * np.abs(b).max())
    assert native_1[0].solves == python[0].solves == point_by_point[0].solves


def test_a_failing_native_point_is_named_and_nothing_is_committed():
    """Points whose plastic increment the integration cannot complete (no substep below
    DT_MIN = 0.5 meets STOL = 1e-15): one point, near yield, is sheared beyond it."""

    def strict():
        model = abstract_models.VonMises(E=1000.0, nu=0.3, sigma_y=1.0, H=10.0)
        settings = model.settings
        settings.STOL, settings.DT_MIN = 1e-15, 0.5
        model.settings = settings
        return model

    material = abstract_fe.ModelMaterial(strict, plane_strain=True, threads=2)
    n_cells = 300
    F = np.repeat(np.eye(3)[:, :, None, None], 4, axis=2).repeat(n_cells, axis=3)
    F[0, 0, :, :] += 1e-4  # elastic everywhere
    statevars = np.zeros((material.x[1].size, 4, n_cells))
    statevars[: material.n_state] = material.initial_state.reshape(-1, 1, 1)
    # but quadrature point 3 of cell 217: near the surface, sheared
    statevars[material._stress, 3, 217] = [0.5, -0.5, 0.0, 0.0, 0.0, 0.0]
    F[0, 1, 3, 217] = F[1, 0, 3, 217] = 0.005
    before = statevars.copy()
    with pytest.raises(abstract_fe.MaterialPointError, match="cell 217, quadrature point 3.*Minimum step") as error:
        material.gradient([F, statevars])
    assert (error.value.cell, error.value.point) == (217, 3)
    assert np.array_equal(statevars, before) and material._cache is None
    # The models hold nothing of the failed trial: the elastic points give the elastic answer.
    F[0, 1, 3, 217] = F[1, 0, 3, 217] = 0.0
    statevars[material._stress, 3, 217] = 0.0
    stress, new = material.gradient([F, statevars])
    assert not material.yielding(new).any()
    assert np.allclose(stress[0, 0], 1e-4 * 1000.0 * 0.7 / (1.3 * 0.4), rtol=1e-12)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda b: b.solve(np.zeros((5, 6)), np.ones((4, 1)), np.zeros((4, 6))),
            ValueError,
            r"sigma_old must have shape \(4, 6\); got \(5, 6\)",
        ),
        (
            lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 2)), np.zeros((4, 6))),
            ValueError,
            r"state_old must have shape \(4, 1\)",
        ),
        (
            lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 1)), np.full((4, 6), np.nan)),
            ValueError,
            "d_eps must be finite",
        ),
        (
            lambda b: b.solve(
                np.zeros((4, 6)), np.ones((4, 1)), np.where(np.arange(24).reshape(4, 6) == 13, -np.inf, 0)
            ),
            ValueError,
            r"d_eps must be finite; entry 13 is -inf\.",
        ),
        (
            lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 1)), "strains"),
            TypeError,
            "d_eps must be an array of numbers",
        ),
        (lambda b: b.tangent("secant", 1e-6, [0, 1], *([None] * 10)), ValueError, "kind must be"),
        (lambda b: b.tangent("consistent", 0.0, [0, 1], *([None] * 10)), ValueError, "perturbation must be"),
        (lambda b: b.tangent("consistent", 1e-6, [0, 7], *([None] * 10)), ValueError, "active must list"),
    ],
    ids=["shape", "state size", "nan", "inf", "not numbers", "kind", "perturbation", "components"],
)
def test_the_batch_refuses_bad_inputs_before_solving(call, error, message):
    batch = abstract_models.MaterialPointBatch(
        [abstract_models.VonMises(E=1.0, nu=0.3, sigma_y=1.0, H=0.0) for _ in range(4)], threads=2
    )
    with pytest.raises(error, match=message):
        call(batch)
    assert batch.solves == 0


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        ({"threads": 1.5}, TypeError, r"threads must be None \(one per CPU the process may run on\) or an int"),
        ({"threads": "2"}, TypeError, r"threads must be None \(one per CPU the process may run on\) or an int"),
        ({"threads": True}, TypeError, r"threads must be None \(one per CPU the process may run on\) or an int"),
        ({"threads": 2**70}, ValueError, "threads must be at most 4096"),
        ({"threads": 0}, ValueError, "threads must be at least 1; got 0"),
    ],
)
def test_threads_are_checked(arguments, error, message):
    factory = lambda: abstract_models.VonMises(E=1.0, nu=0.3, sigma_y=1.0, H=0.0)  # noqa: E731
    with pytest.raises(error, match=message):
        abstract_fe.ModelMaterial(factory, **arguments)
    with pytest.raises(error, match=message):
        abstract_models.MaterialPointBatch([factory()], **arguments)


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity on this system")
def test_the_default_thread_count_is_the_cpus_the_process_may_run_on():
    """threads=None: the CPUs of the affinity mask (as taskset or a scheduler narrows it), not
    the machine's cores."""
    models = lambda: [abstract_models.VonMises(E=1.0, nu=0.3, sigma_y=1.0, H=0.0) for _ in range(4)]  # noqa: E731
    allowed = os.sched_getaffinity(0)
    assert abstract_models.MaterialPointBatch(models()).threads == len(allowed)
    os.sched_setaffinity(0, {min(allowed)})  # this thread only; put back below
    try:
        narrowed = abstract_models.MaterialPointBatch(models()).threads
    finally:
        os.sched_setaffinity(0, allowed)
    assert narrowed == 1


def test_models_are_checked():
    model = abstract_models.VonMises(E=1.0, nu=0.3, sigma_y=1.0, H=0.0)
    with pytest.raises(ValueError, match="appears twice"):
        abstract_models.MaterialPointBatch([model, model])
    with pytest.raises(TypeError, match=r"models\[1\] is a float"):
        abstract_models.MaterialPointBatch([model, 1.0])
    with pytest.raises(ValueError, match="models is empty"):
        abstract_models.MaterialPointBatch([])


@pytest.mark.parametrize("name", ["F", "statevars"])
def test_the_material_refuses_non_finite_inputs(name):
    material = abstract_fe.ModelMaterial(
        lambda: abstract_models.ModifiedCamClay(**CAM_CLAY), plane_strain=True, initial_stress=[100, 100, 100, 0, 0, 0]
    )
    x = dict(zip(["F", "statevars"], trial(material, n_cells=2)))
    x[name][0, 0, 0] = np.inf
    with pytest.raises(ValueError, match=f"{name} must be finite"):
        material.gradient([x["F"], x["statevars"]])
    assert material.solves == 0


@pytest.mark.sigint
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_the_material_within_a_fraction_of_a_second(threads):
    """Points near yield sheared with STOL = 1e-8: thousands of substeps, milliseconds per
    point; the call would take about a minute."""

    def slow():
        model = abstract_models.VonMises(E=1000.0, nu=0.3, sigma_y=1.0, H=10.0)
        settings = model.settings
        settings.STOL, settings.DT_MIN = 1e-8, 1e-12
        model.settings = settings
        return model

    material = abstract_fe.ModelMaterial(slow, plane_strain=True, threads=threads)
    F = np.repeat(np.eye(3)[:, :, None, None], 4, axis=2).repeat(500, axis=3)
    F[0, 1] = F[1, 0] = 0.01
    statevars = np.zeros((material.x[1].size, 4, 500))
    statevars[: material.n_state] = material.initial_state.reshape(-1, 1, 1)
    statevars[material._stress] = np.reshape([0.5, -0.5, 0.0, 0.0, 0.0, 0.0], (6, 1, 1))
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            material.gradient([F, statevars])
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 1.0
    assert material._cache is None


def plastic_inputs(n=24, seed=5):
    """Converged stresses near the yield surface of a native Modified Cam Clay (pc = 105) and
    random strain increments that load most points plastically (every third point unloads)."""
    rng = np.random.default_rng(seed)
    batch = abstract_models.MaterialPointBatch(
        [abstract_models.ModifiedCamClay(**CAM_CLAY) for _ in range(n)], threads=2
    )
    sigma = np.tile([100.0, 100.0, 100.0, 0.0, 0.0, 0.0], (n, 1))
    state = np.tile(np.asarray(abstract_models.ModifiedCamClay(**CAM_CLAY).get_state_variables()), (n, 1))
    d_eps = rng.normal(scale=2e-3, size=(n, 6)) + 2e-3 * np.array([1, 1, 1, 0, 0, 0.0])
    d_eps[::3] = -1e-4 * np.array([1, 1, 1, 0, 0, 0.0])
    return batch, sigma, state, d_eps


def out_arrays(n, m):
    return (
        np.full((n, 6), np.nan),
        np.full((n, m), np.nan),
        np.zeros(n, dtype=bool),
        np.full((n, 6, 6), np.nan),
        np.full((n, 3), -1, dtype=np.int32),
    )


def test_the_batch_writes_to_the_arrays_it_is_given_and_returns_them():
    batch, sigma, state, d_eps = plastic_inputs()
    fresh = batch.solve(sigma, state, d_eps)
    assert 0 < fresh[2].sum() < len(fresh[2])
    out = out_arrays(batch.size, batch.state_size)
    for _ in range(2):  # reused: the second call overwrites the first
        given = batch.solve(sigma, state, d_eps, out=out)
        assert all(a is b for a, b in zip(given, out))
        for a, b in zip(given, fresh):
            assert np.array_equal(a, b)
    arguments = (
        "consistent",
        1e-6,
        [0, 1, 2, 3, 4, 5],
        sigma,
        state,
        d_eps,
        *fresh,
        np.zeros(batch.size, dtype=bool),
        np.zeros((batch.size, 6)),
    )
    tangents = np.full((batch.size, 6, 6), np.nan)
    assert batch.tangent(*arguments, out=tangents) is tangents
    assert np.array_equal(tangents, batch.tangent(*arguments))


@pytest.mark.parametrize(
    "index, value, error, message",
    [
        (None, [np.zeros((24, 6))] * 5, TypeError, r"out must be None or a tuple of 5 arrays"),
        (None, (np.zeros((24, 6)),), TypeError, r"out must be None or a tuple of 5 arrays"),
        (
            0,
            np.zeros((24, 6), dtype=np.float32),
            TypeError,
            r"out\[0\] \(sigma_new\) must be a C-contiguous numpy "
            r"array of dtype float64; got ndarray of dtype float32",
        ),
        (3, np.zeros((6, 6, 24)).T, TypeError, r"out\[3\] \(D_e\) must be a C-contiguous .* not C-contiguous"),
        (
            2,
            [False] * 24,
            TypeError,
            r"out\[2\] \(plastic\) must be a C-contiguous numpy array of dtype bool; "
            r"got list",
        ),
        (
            4,
            np.zeros((24, 2), dtype=np.int32),
            ValueError,
            r"out\[4\] \(path\) must have shape \(24, 3\); "
            r"got \(24, 2\)",
        ),
        (1, "read-only", ValueError, r"out\[1\] \(state_new\) is read-only"),
        (0, "input", ValueError, r"out\[0\] \(sigma_new\) shares memory with an input or another output"),
        (3, "output", ValueError, r"out\[3\] \(D_e\) shares memory with an input or another output"),
    ],
    ids=["list", "length", "dtype", "order", "not an array", "shape", "read-only", "overlaps input", "overlaps output"],
)
def test_the_batch_refuses_bad_output_arrays_before_solving(index, value, error, message):
    batch, sigma, state, d_eps = plastic_inputs()
    out = list(out_arrays(batch.size, batch.state_size))
    if index is None:
        out = value
    elif isinstance(value, str) and value == "read-only":
        out[index].flags.writeable = False
    elif isinstance(value, str) and value == "input":
        out[index] = sigma
    elif isinstance(value, str) and value == "output":
        memory = np.zeros(1000)
        out[0] = memory[: 24 * 6].reshape(24, 6)
        out[index] = memory[: 24 * 36].reshape(24, 6, 6)
    else:
        out[index] = value
    with pytest.raises(error, match=message):
        batch.solve(sigma, state, d_eps, out=out if index is None else tuple(out))
    assert batch.solves == 0
    fresh = batch.solve(sigma, state, d_eps)
    arguments = ("elastic", 1e-6, [0, 1], sigma, state, d_eps, *fresh, np.zeros(24, dtype=bool), np.zeros((24, 6)))
    with pytest.raises(ValueError, match=r"out must have shape \(24, 6, 6\); got \(24, 36\)"):
        batch.tangent(*arguments, out=np.zeros((24, 36)))
    with pytest.raises(ValueError, match="out shares memory with an input"):
        batch.tangent(*arguments, out=fresh[3])


def test_the_material_keeps_results_apart_while_it_reuses_its_arrays():
    """The material writes every solve to arrays it keeps: results handed to felupe earlier stay
    as they were, and each evaluation equals that of a fresh material."""
    factory = lambda: abstract_models.ModifiedCamClay(**CAM_CLAY)  # noqa: E731
    material = abstract_fe.ModelMaterial(factory, plane_strain=True, initial_stress=[100, 100, 100, 0, 0, 0])
    F1, statevars = trial(material, seed=3)
    F2, _ = trial(material, seed=4)
    seen = []
    for F in (F1, F2, F1, F2):
        stress, new = material.gradient([F, statevars])
        (C,) = material.hessian([F, statevars])
        seen.append((stress, new, C, [a.copy() for a in (stress, new, C)]))
    for F, (stress, new, C, copies) in zip((F1, F2, F1, F2), seen):
        for a, b in zip((stress, new, C), copies):
            assert np.array_equal(a, b)  # not overwritten by the later evaluations
        fresh = abstract_fe.ModelMaterial(factory, plane_strain=True, initial_stress=[100, 100, 100, 0, 0, 0])
        expected = (*fresh.gradient([F, statevars]), *fresh.hessian([F, statevars]))
        for a, b in zip((stress, new, C), expected):
            assert np.array_equal(a, b)


class CountingVonMises(abstract_models.VonMises):
    """Redefines solve, counting its solves (as a workbench model with its own bookkeeping would)."""

    solves = 0

    def solve(self):
        type(self).solves += 1
        super().solve()


def test_a_class_that_redefines_solve_is_solved_through_it_on_the_calling_thread():
    """The batch steps each point as the element tests do: a Python class that redefines solve is
    solved through that method (before: its native solve was called behind its back), one point
    after another on the calling thread, with the native class's numbers."""
    CountingVonMises.solves = 0
    n = 5
    d_eps = np.outer(np.linspace(1e-4, 5e-3, n), [1.0, -0.5, -0.5, 0.0, 0.0, 0.0])
    inputs = (np.zeros((n, 6)), np.full((n, 1), 250.0), d_eps)
    counting = abstract_models.MaterialPointBatch(
        [CountingVonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(n)], threads=4
    )
    native = abstract_models.MaterialPointBatch(
        [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(n)], threads=4
    )
    assert (counting.native, counting.threads, native.native) == (False, 1, True)
    sigma, state, plastic, _, _ = counting.solve(*inputs)
    assert CountingVonMises.solves == n
    expected = native.solve(*inputs)
    np.testing.assert_array_equal(sigma, expected[0])
    np.testing.assert_array_equal(plastic, expected[2])
    # q = sigma_a - sigma_r: 2 G (d eps_a - d eps_r) = 3 G d eps_a while elastic (G = E / 2.6), sigma_y beyond
    q = sigma[:, 0] - sigma[:, 1]
    np.testing.assert_allclose(q, np.minimum(3 * 2e5 / 2.6 * d_eps[:, 0], 250.0), rtol=1e-9)


class StressNotingVonMises(abstract_models.VonMises):
    """Redefines how the stress is set (and nothing else), noting every stress it is given."""

    def set_sigma_prime_tilde(self, sigma):
        self.given = [*getattr(self, "given", []), np.array(sigma, dtype=float)]
        super().set_sigma_prime_tilde(sigma)


def test_a_class_that_redefines_setting_the_stress_is_given_each_start_through_it():
    """The rule of the one stepper, the same for the FE batch and the element tests: a class that
    redefines solve, set_Delta_epsilon_tilde or set_sigma_prime_tilde is reached through them."""
    sigma_old = np.array([[10.0, 20.0, 30.0, 1.0, 2.0, 3.0], [5.0, 5.0, 5.0, 0.0, 0.0, 0.0]])
    models = [StressNotingVonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(2)]
    batch = abstract_models.MaterialPointBatch(models, threads=2)
    batch.solve(sigma_old, np.full((2, 1), 250.0), np.zeros((2, 6)))
    for model, sigma in zip(models, sigma_old):
        assert len(model.given) == 1
        np.testing.assert_array_equal(model.given[0], sigma)
    rows = np.tile([1e-5, 0.0, 0.0, 0.0, 0.0, 0.0], (3, 1))
    program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (3, 1)))
    model = StressNotingVonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
    result = abstract_models.run_element_test(model, program)
    # every trial of the Newton iterations starts from the converged stress of the start of its
    # (sub-)increment, given through the method: rows 0 to n - 1 of the result among them
    assert len(model.given) >= result.iterations.sum()
    assert {tuple(row) for row in result.stress[:-1]} <= {tuple(sigma) for sigma in model.given}
