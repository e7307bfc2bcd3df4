"""All quadrature points in one native call: the same numbers on every path (native on threads,
Python classes through their overrides, Python classes that redefine solve point by point),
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
    """Redefines solve (as a workbench model with its own bookkeeping would): driven point by
    point through its Python methods."""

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
    material = abstract_fe.ModelMaterial(factory, tangent=tangent, plane_strain=True, threads=threads,
                                         initial_stress=[100, 100, 100, 0, 0, 0])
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
    assert native_1[0].native and not python[0].native and point_by_point[0]._batch is None
    assert native_2[0]._batch.threads == 2
    plastic = native_1[0].yielding(native_1[2])
    assert 0.3 < plastic.mean() < 1.0
    # threads change no number
    for a, b in zip(native_1[1:], native_2[1:]):
        assert np.array_equal(a, b)
    # the Python class through the batch (its overrides) and point by point (its solve): the same
    # solves (the continuum tangent's arithmetic is done natively or by NumPy: last bits)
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
        (lambda b: b.solve(np.zeros((5, 6)), np.ones((4, 1)), np.zeros((4, 6))), ValueError,
         r"sigma_old must have shape \(4, 6\); got \(5, 6\)"),
        (lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 2)), np.zeros((4, 6))), ValueError,
         r"state_old must have shape \(4, 1\)"),
        (lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 1)), np.full((4, 6), np.nan)), ValueError,
         "d_eps must be finite"),
        (lambda b: b.solve(np.zeros((4, 6)), np.ones((4, 1)), "strains"), TypeError,
         "d_eps must be an array of numbers"),
        (lambda b: b.tangent("secant", 1e-6, [0, 1], *([None] * 10)), ValueError, "kind must be"),
        (lambda b: b.tangent("consistent", 0.0, [0, 1], *([None] * 10)), ValueError, "perturbation must be"),
        (lambda b: b.tangent("consistent", 1e-6, [0, 7], *([None] * 10)), ValueError, "active must list"),
    ],
    ids=["shape", "state size", "nan", "not numbers", "kind", "perturbation", "components"],
)
def test_the_batch_refuses_bad_inputs_before_solving(call, error, message):
    batch = abstract_models.MaterialPointBatch(
        [abstract_models.VonMises(E=1.0, nu=0.3, sigma_y=1.0, H=0.0) for _ in range(4)], threads=2)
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
    material = abstract_fe.ModelMaterial(lambda: abstract_models.ModifiedCamClay(**CAM_CLAY), plane_strain=True,
                                         initial_stress=[100, 100, 100, 0, 0, 0])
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
