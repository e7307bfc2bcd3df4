"""Batches of material points (abstract_models.integrate_batch): native, compiled and Python
models side by side; every point equals its own integrate_path run whatever the number of
threads; a failing point stops nothing else and the result says which point failed and why."""

import numpy as np
import pytest

import abstract_lab
import abstract_models
import abstract_records
from abstract_lab import reference

MCC = dict(M=1.2, kappa=0.05, nu=0.25, e0=1.1)
N = 60


def triaxial(n=N, total=0.06):
    da = np.full(n, total / n)
    return np.column_stack([da, -0.5 * da, -0.5 * da, np.zeros((n, 3))])


def make_points(mcc, methods=("ModifiedEuler", "RKDP")):
    """Eight points: compiled, native and Python Cam Clay at different p'_c, two methods."""
    makers = [
        lambda pc: mcc(pc=pc, lambda_=0.25, **MCC),
        lambda pc: abstract_models.ModifiedCamClay(pc=pc, lam=0.25, **MCC),
        lambda pc: reference.ModifiedCamClay(pc=pc, lam=0.25, **MCC),
    ]
    points = []
    for k in range(8):
        model = makers[k % 3](200.0 + 10.0 * k)
        model.settings = abstract_records.Settings(method=methods[k % 2])
        model.set_sigma_prime_tilde(np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0]))
        points.append(model)
    return points


def test_every_point_equals_its_own_path_whatever_the_threads(mcc):
    path = triaxial()
    expected = [abstract_models.integrate_path(model, path) for model in make_points(mcc)]
    for threads in (1, 2, 3):
        result = abstract_models.integrate_batch(make_points(mcc), path, threads=threads)
        assert result.ok and result.failed == [] and result.failures == []
        assert result.stresses.shape == (8, N, 6) and result.states.shape == (8, N, 1)
        np.testing.assert_array_equal(result.completed, N)
        for k, (stresses, states) in enumerate(expected):
            np.testing.assert_array_equal(result.stresses[k], stresses)
            np.testing.assert_array_equal(result.states[k], states)


def test_each_point_can_have_its_own_path_and_models_end_in_their_final_state(mcc):
    paths = np.stack([triaxial(total=t) for t in np.linspace(0.01, 0.08, 8)])
    models = make_points(mcc)
    result = abstract_models.integrate_batch(models, paths, threads=2)
    for k, model in enumerate(make_points(mcc)):
        stresses, states = abstract_models.integrate_path(model, paths[k])
        np.testing.assert_array_equal(result.stresses[k], stresses)
        np.testing.assert_array_equal(models[k].get_sigma_prime_tilde(), stresses[-1])
        np.testing.assert_array_equal(models[k].get_state_variables(), states[-1])


class ShearIntolerant(reference.ModifiedCamClay):
    """A Python model whose yield function raises once q exceeds 100."""

    def compute_f(self, sigma_prime, state):
        s = np.asarray(sigma_prime)
        if s[0, 0] - s[1, 1] > 100.0:
            raise RuntimeError("q above 100")
        return super().compute_f(sigma_prime, state)


@pytest.mark.parametrize("threads", [1, 2])
def test_failing_points_stop_nothing_else(mcc, threads):
    path = triaxial()
    models = make_points(mcc)
    # Points 3 (compiled) and 4 (native) meet a NaN strain increment at increment 10; point 5 is
    # a Python model that raises.
    paths = np.repeat(path[None], 8, axis=0)
    paths[[3, 4], 10, 0] = np.nan
    models[5] = ShearIntolerant(pc=250.0, lam=0.25, **MCC)
    models[5].set_sigma_prime_tilde(np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0]))
    result = abstract_models.integrate_batch(models, paths, threads=threads)

    assert not result.ok and result.failed == [3, 4, 5]
    by_point = {f.point: f for f in result.failures}
    assert by_point[3].increment == by_point[4].increment == 10
    assert isinstance(by_point[3].error, ValueError) and isinstance(by_point[4].error, ValueError)
    assert isinstance(by_point[5].error, RuntimeError) and str(by_point[5].error) == "q above 100"
    assert "point=5" in repr(by_point[5]) and "RuntimeError: q above 100" in repr(by_point[5])
    reference = make_points(mcc)
    reference[5] = ShearIntolerant(pc=250.0, lam=0.25, **MCC)
    reference[5].set_sigma_prime_tilde(np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0]))
    for k in range(8):
        f = by_point.get(k)
        if f is None:
            np.testing.assert_array_equal(result.stresses[k], abstract_models.integrate_path(reference[k], paths[k])[0])
            assert result.completed[k] == N
            continue
        # The increments before the failure are complete, the rest NaN; the model is as it was
        # before the failing increment.
        assert 0 < f.increment < N and result.completed[k] == f.increment
        before, _ = abstract_models.integrate_path(reference[k], paths[k][: f.increment])
        np.testing.assert_array_equal(result.stresses[k, : f.increment], before)
        assert np.isnan(result.stresses[k, f.increment :]).all() and np.isnan(result.states[k, f.increment :]).all()
        np.testing.assert_array_equal(models[k].get_sigma_prime_tilde(), before[-1])


class Interrupting(reference.ModifiedCamClay):
    def compute_f(self, sigma_prime, state):
        raise KeyboardInterrupt


def test_keyboard_interrupt_stops_the_whole_batch(mcc):
    models = make_points(mcc)
    models[2] = Interrupting(pc=200.0, lam=0.25, **MCC)
    with pytest.raises(KeyboardInterrupt):
        abstract_models.integrate_batch(models, triaxial(), threads=2)


@pytest.mark.parametrize(
    "change, error, message",
    [
        (lambda ms, p: ([ms[0], ms[1], ms[0]], p), ValueError, r"models\[0\] and models\[2\] are the same object"),
        (lambda ms, p: ([], p), ValueError, "models is empty"),
        (lambda ms, p: (ms[:2] + [object()], p), TypeError, r"models\[2\] is a object, not an abstract.Model"),
        (lambda ms, p: (ms[:2] + [abstract_models.VonMises(E=1e5, nu=0.3, sigma_y=100.0, H=0.0)], p), None, None),
        (lambda ms, p: (ms, p[:, :5]), ValueError, r"shape \(N, 6\) or \(8, N, 6\) for 8 models; got \(60, 5\)"),
        (lambda ms, p: (ms, np.stack([p] * 3)), ValueError, r"got \(3, 60, 6\)"),
        (lambda ms, p: (ms, "path"), TypeError, "N x 6 or points x N x 6 array"),
    ],
)
def test_wrong_batches_are_refused(mcc, change, error, message):
    models, path = change(make_points(mcc), triaxial())
    if error is None:  # a von Mises point has one state variable too: accepted
        assert abstract_models.integrate_batch(models, path).ok
        return
    with pytest.raises(error, match=message):
        abstract_models.integrate_batch(models, path)


def test_threads_and_state_lengths_are_checked(mcc):
    models = make_points(mcc)[:2]
    with pytest.raises(ValueError, match="threads must be at least 1; got 0"):
        abstract_models.integrate_batch(models, triaxial(), threads=0)
    two = abstract_lab.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc0=200.0)  # [pc, e]
    with pytest.raises(ValueError, match=r"models\[0\] has 1, models\[2\] has 2"):
        abstract_models.integrate_batch(models + [two], triaxial())


@pytest.mark.sigint
def test_ctrl_c_interrupts_a_running_batch():
    """A signal while native workers run (a batch of several seconds): the calling thread runs
    the handler within a few tens of milliseconds and the batch ends with KeyboardInterrupt."""
    import _thread
    import threading
    import time

    models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=100.0, H=1e3) for _ in range(16)]
    path = np.tile([1e-3, -0.5e-3, -0.5e-3, 2e-3, 0.0, 0.0], (50_000, 1))
    timer = threading.Timer(0.2, _thread.interrupt_main)
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            abstract_models.integrate_batch(models, path, threads=1)
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 2.0


class CountingNative(abstract_models.ModifiedCamClay):
    """A Python subclass of the native model that redefines compute_f: its points run through
    Python, on the calling thread."""

    calls = 0

    def compute_f(self, sigma_prime, state):
        CountingNative.calls += 1
        return super().compute_f(sigma_prime, state)


def test_python_overrides_of_native_models_are_honoured_in_a_batch(mcc):
    models = make_points(mcc)
    models[1] = CountingNative(pc=210.0, lam=0.25, **MCC)
    models[1].set_sigma_prime_tilde(np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0]))
    result = abstract_models.integrate_batch(models, triaxial(), threads=2)
    assert result.ok and CountingNative.calls > N
    reference = abstract_models.ModifiedCamClay(pc=210.0, lam=0.25, **MCC)
    reference.set_sigma_prime_tilde(np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0]))
    np.testing.assert_array_equal(result.stresses[1], abstract_models.integrate_path(reference, triaxial())[0])
