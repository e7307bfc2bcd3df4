"""Batches of element tests (abstract_lab.elementtests.batches, abstract_models.run_element_tests): one native
call on threads; every test equals its own run whatever the number of threads; a failing test
is recorded with where and why while the others complete; Ctrl-C stops them all at once."""

import _thread
import dataclasses
import threading
import time

import numpy as np
import pytest

import abstract_models
import abstract_records
from abstract_lab import (
    ModifiedCamClay,
    PathError,
    PathResult,
    StressTarget,
    VonMises,
    drained_triaxial,
    oedometer,
    prepare,
    run_tests,
    triaxial_program,
    undrained_triaxial,
)
from abstract_lab.elementtests.control import Stage
from abstract_lab.scaleout import run_batched

CLAY = dict(M=0.9, lam=0.16, kappa=0.03, nu=0.25, e0=1.0)


def native(pc, p0=200.0, **options):
    model = abstract_models.ModifiedCamClay(pc=pc, **CLAY, **options)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def workbench(pc, p0=200.0):
    model = ModifiedCamClay(pc0=pc, **CLAY)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def von_mises():
    model = abstract_models.VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=0.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


def batch():
    """Native, Python-class and updated-void-ratio models; test 3 cannot reach its target."""
    return [
        (drained_triaxial, lambda: native(250.0), (0.1, 40), {}),
        (undrained_triaxial, lambda: native(300.0, void_ratio="updated"), (0.1, 40), {}),
        (drained_triaxial, lambda: workbench(220.0), (0.02, 8), {}),  # yields at once: sub-increments
        (triaxial_program, von_mises, ([StressTarget(77.0, 7)],), dict(drained=True)),
        (drained_triaxial, lambda: native(400.0), (0.1, 40), dict(name="last")),
    ]


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_a_batch_equals_the_tests_one_by_one_and_records_the_failure(threads):
    models = [make() for _, make, _, _ in batch()]
    prepared = [
        prepare(function, model, *args, **kwargs) for (function, _, args, kwargs), model in zip(batch(), models)
    ]
    results = run_tests(prepared, threads=threads)
    assert [type(r) for r in results] == [PathResult, PathResult, PathResult, PathError, PathResult]
    failure = results[3]
    assert failure.step == 6 and "increment 6 of 7" in str(failure) and "beyond the model's strength" in str(failure)
    assert failure.result.n_steps == 5 and failure.result.stage.tolist() == [-1, 0, 0, 0, 0, 0]
    for k, ((function, make, args, kwargs), result) in enumerate(zip(batch(), results)):
        if k == 3:
            continue
        alone = function(make(), *args, **kwargs)
        for field in ("strain", "stress", "state", "iterations", "subincrements"):
            np.testing.assert_array_equal(getattr(result, field), getattr(alone, field))
        assert result.name == alone.name and result.diagnostics.keys() == alone.diagnostics.keys()
        np.testing.assert_array_equal(models[k].get_sigma_prime_tilde(), result.stress[-1])
    np.testing.assert_array_equal(models[3].get_sigma_prime_tilde(), failure.result.stress[-1])


def test_a_model_that_raises_is_recorded_with_its_exception():
    class Failing(VonMises):
        def compute_f(self, sigma_prime, state):
            if np.asarray(sigma_prime)[0, 0] > 60.0:
                raise RuntimeError("too much axial stress")
            return super().compute_f(sigma_prime, state)

    model = Failing(E=2e4, nu=0.3, sigma_y=60.0, H=1e3)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    other = native(250.0)
    results = run_tests([prepare(drained_triaxial, model, 0.01, 10), prepare(drained_triaxial, other, 0.01, 10)])
    error = results[0]
    assert isinstance(error, PathError) and isinstance(error.__cause__, RuntimeError)
    assert "failed in the model: RuntimeError: too much axial stress" in str(error)
    assert isinstance(results[1], PathResult) and results[1].completed


@pytest.mark.parametrize(
    "threads, error, message",
    [
        (1.5, TypeError, r"threads must be None \(one per CPU the process may run on\) or an int; got 1.5 \(float\)"),
        ("2", TypeError, r"threads must be None \(one per CPU the process may run on\) or an int; got '2' \(str\)"),
        (True, TypeError, r"threads must be None .* got True \(bool\)"),
        (2**70, ValueError, r"threads must be at most 4096; got 1180591620717411303424"),
        (0, ValueError, r"threads must be at least 1; got 0"),
    ],
)
def test_threads_are_checked_naming_the_argument(threads, error, message):
    model = native(250.0)
    program = prepare(drained_triaxial, model, 0.01, 2).native_program()
    with pytest.raises(error, match=message):
        abstract_models.run_element_tests([model], [program], threads=threads)
    with pytest.raises(error, match=message):
        abstract_models.integrate_batch([native(250.0)], np.zeros((2, 6)), threads=threads)


def test_wrong_batches_are_refused_before_anything_runs():
    model = native(250.0)
    program = prepare(drained_triaxial, model, 0.01, 2).native_program()
    with pytest.raises(ValueError, match=r"models\[0\] and models\[1\] are the same object"):
        abstract_models.run_element_tests([model, model], [program, program])
    with pytest.raises(ValueError, match="same length"):
        abstract_models.run_element_tests([model], [program, program])
    with pytest.raises(TypeError, match=r"programs\[0\] is a str, not an abstract_models.LoadingProgram"):
        abstract_models.run_element_tests([model], ["drained"])
    with pytest.raises(TypeError, match=r"tests\[0\] is a int, not an ElementTest"):
        run_tests([1])
    with pytest.raises(TypeError, match="ran no element test"):
        prepare(lambda: 1)
    with pytest.raises(ValueError, match=r"increments must be finite"):
        abstract_models.LoadingProgram.from_rows(np.full((2, 6), np.nan), np.zeros((2, 6), dtype=bool))
    stage = Stage.make(3, unknown=[1, 2], start=[1.0, 1.0])
    for change, message in [
        (dict(end=np.array([1.0, np.nan])), r"stages\[0\]: end must be finite"),
        (dict(constraints=np.zeros((3, 6))), r"stages\[0\]: constraints must have shape \(2, 6\)"),
        (dict(n_steps=0), r"stages\[0\]: n_steps must be at least 1"),
    ]:
        with pytest.raises(ValueError, match=message):
            abstract_models.LoadingProgram([dataclasses.replace(stage, **change)])


@pytest.mark.parametrize(
    "cls",
    [
        abstract_models.BatchResult,
        abstract_models.BatchFailure,
        abstract_models.ElementTestResult,
        abstract_models.LoadingProgram,
    ],
)
def test_results_made_by_new_alone_raise_type_error(cls):
    obj = cls.__new__(cls)
    use = {
        abstract_models.BatchResult: lambda r: r.stresses,
        abstract_models.BatchFailure: repr,
        abstract_models.ElementTestResult: lambda r: r.stress,
        abstract_models.LoadingProgram: lambda p: p.n_increments,
    }[cls]
    with pytest.raises(TypeError, match="object is not initialised"):
        use(obj)


def test_run_batched_gives_the_outcomes_of_the_calls_one_by_one(tmp_path):
    """The batched element tests of a study give the outcomes of scaleout.run_lab_test, the
    failures (a model that cannot be built, a test that fails) with the same messages."""
    from abstract_lab import LabTest, ModelFactory
    from abstract_lab.scaleout import run_lab_test

    frame_test = LabTest.create("CIU", "undrained_triaxial", p0=200.0, e0=1.0, axial_strain=0.05, n_steps=20)
    factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")
    good = dict(M=0.9, lam=0.16, kappa=0.03, pc0=250.0)
    items = [
        (factory, good, frame_test, None),
        (factory, dict(good, kappa=0.5), frame_test, None),
        (factory, dict(good, M=1.1), frame_test, 10),
    ]
    batched, alone = run_batched(run_lab_test, items), [run_lab_test(*item) for item in items]
    for a, b in zip(batched, alone):
        assert (a.completed, a.message) == (b.completed, b.message)
        if b.curves is None:
            assert a.curves is None
        else:
            np.testing.assert_array_equal(a.curves.to_numpy(), b.curves.to_numpy())
    assert not batched[1].completed and "could not be built" in batched[1].message


@pytest.mark.sigint
@pytest.mark.parametrize("batch", [False, True], ids=["one test", "batch"])
def test_ctrl_c_stops_native_element_tests_within_a_fraction_of_a_second(batch):
    """A signal while native element tests run with the interpreter lock released (tests of many
    seconds): KeyboardInterrupt within a few tenths of a second; the models are at a converged
    increment."""
    n = 200_000
    models = [native(250.0) for _ in range(4 if batch else 1)]
    tests = [prepare(drained_triaxial, model, 0.2, n) for model in models]
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if batch:
                run_tests(tests, threads=2)
            else:
                tests[0].run()
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 1.5
    for model in models:
        assert np.all(np.isfinite(model.get_sigma_prime_tilde()))


@pytest.mark.sigint
def test_ctrl_c_reaches_a_long_solve_inside_a_native_element_test():
    """One increment of millions of substeps (STOL 1e-14), run with the interpreter lock released:
    the model's own loop sees the signal; the model stays at the start."""
    model = abstract_models.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0)
    model.settings = abstract_records.Settings(STOL=1e-14, DT_MIN=1e-300)
    model.set_sigma_prime_tilde([200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
    test = prepare(oedometer, model, 0.05, 1)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            test.run()
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 1.5
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
