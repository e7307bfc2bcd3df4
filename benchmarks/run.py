"""Benchmark of one Modified Cam Clay material point on an undrained triaxial strain path.

Compares, per strain increment and in the same run:
  a) the Python model (abstract_lab.reference.ModifiedCamClay) through abstract, solve() called from Python;
  b) the same algorithm in plain Python/NumPy (numpy_baseline.py);
  c) the native model (abstract_models.ModifiedCamClay) through the same solve() from Python;
  d) the native model through the native path driver abstract_models.integrate_path;
  e) a Python subclass of the native model that redefines none of its functions, through the driver
     (what honouring Python overrides of the native models costs a model that has none).
then the compiled model and batches of material points (jit.py; needs numba).
Reports time per increment, accepted substeps, model-function calls, the ratios, the cost of one
Python callback with array arguments, and the share of the native path spent outside the model
functions. Run from the repository root:

    .venv/bin/python -m benchmarks.run [--n 100 10000] [--python-n-max 10000] [--repeat 3]
"""

import argparse
import os
import platform
import time

import numpy as np

import abstract
import abstract_models
import abstract_records  # noqa: F401
from abstract_lab import reference

from benchmarks import numpy_baseline, timing

# The cyclic undrained strain path the tests drive the models along too.
from tests.python.support.paths import WAYPOINTS, undrained_triaxial_path

# Lightly overconsolidated clay: p'_0 = 190 kPa, p'_c = 200 kPa, so the first increments are elastic.
PARAMETERS = dict(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0)
SIGMA_0 = np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0])
METHODS = ["ModifiedEuler", "RKDP"]


def settings(method):
    s = abstract_records.Settings()
    s.method = method
    return s


class CountingModifiedCamClay(reference.ModifiedCamClay):
    """The Python model with a call counter; used only in untimed runs."""

    calls = 0

    def compute_f(self, sigma_prime, state):
        self.calls += 1
        return super().compute_f(sigma_prime, state)

    def compute_derivatives(self, sigma_prime, state):
        self.calls += 1
        return super().compute_derivatives(sigma_prime, state)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        self.calls += 1
        return super().compute_D_e(sigma_prime, Delta_epsilon)


class PlainSubclassOfNative(abstract_models.ModifiedCamClay):
    """Redefines nothing: its native functions must stay as fast as the native model's."""


def make_model(cls, method):
    model = cls(**PARAMETERS)
    model.settings = settings(method)
    model.set_sigma_prime_tilde(SIGMA_0)
    return model


def solve_loop(model, path):
    """What a user writes: one solve() per increment, called from Python."""
    stresses = np.empty((len(path), 6))
    states = np.empty((len(path), model.get_state_variables().size))
    for i, increment in enumerate(path):
        model.set_Delta_epsilon_tilde(increment)
        model.solve()
        stresses[i] = model.get_sigma_prime_tilde()
        states[i] = model.get_state_variables()
    return stresses, states


def best_of(repeat, run):
    """Smallest wall time of repeat runs of run() (which builds its own fresh model) and the last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        prepare, go = run()
        start = time.perf_counter()
        result = go(prepare)
        best = min(best, time.perf_counter() - start)
    return best, result


def benchmark(n, method, repeat, python_n_max):
    path = undrained_triaxial_path(n)
    run_python = n <= python_n_max
    n = len(path)  # the waypoints may round the count by one
    rows = {}

    if run_python:
        t, (s_py, x_py) = best_of(
            repeat, lambda: (make_model(reference.ModifiedCamClay, method), lambda m: solve_loop(m, path))
        )
        counting = make_model(CountingModifiedCamClay, method)
        solve_loop(counting, path)
        rows["a) Python model via abstract"] = (
            t,
            abstract_models.integration_counts(counting)["substeps"],
            counting.calls,
        )
        t, _ = best_of(
            repeat,
            lambda: (make_model(reference.ModifiedCamClay, method), lambda m: abstract_models.integrate_path(m, path)),
        )
        rows["a') Python model via integrate_path"] = (t, rows["a) Python model via abstract"][1], counting.calls)

        def baseline():
            return (
                numpy_baseline.NumpyElastoplastic(
                    numpy_baseline.PlainModifiedCamClay(**PARAMETERS), SIGMA_0, method=method
                ),
                lambda b: (numpy_baseline.integrate_path(b, path), b),
            )

        t, ((s_np, x_np), b) = best_of(repeat, baseline)
        rows["b) NumPy baseline"] = (t, b.substeps, b.model.calls)

    def native_solve():
        model = make_model(abstract_models.ModifiedCamClay, method)
        return model, lambda m: (solve_loop(m, path), m)

    t, ((s_nat, x_nat), m) = best_of(repeat, native_solve)
    rows["c) native model via solve()"] = (t, abstract_models.integration_counts(m)["substeps"], m.function_calls)

    def native_driver():
        model = make_model(abstract_models.ModifiedCamClay, method)
        return model, lambda m: (abstract_models.integrate_path(m, path), m)

    t, ((s_drv, x_drv), m) = best_of(repeat, native_driver)
    rows["d) native model via integrate_path"] = (
        t,
        abstract_models.integration_counts(m)["substeps"],
        m.function_calls,
    )

    def subclass_driver():
        model = make_model(PlainSubclassOfNative, method)
        return model, lambda m: (abstract_models.integrate_path(m, path), m)

    t, ((s_sub, _), m) = best_of(repeat, subclass_driver)
    rows["e) native subclass, no overrides, driver"] = (
        t,
        abstract_models.integration_counts(m)["substeps"],
        m.function_calls,
    )

    # Share of the native path spent outside the model functions: the same driver run with the
    # model's function timer on (a steady_clock pair around each compute_f, compute_derivatives,
    # compute_D_e body). The timed run is slower by two clock reads per call; one of them falls
    # inside the measured interval, so the time inside is corrected by one clock read per call
    # and compared with the untimed run.
    total_timed, timed = best_of(
        repeat,
        lambda: (
            make_model(abstract_models.ModifiedCamClay, method),
            lambda m: (setattr(m, "timing", True), abstract_models.integrate_path(m, path), m)[2],
        ),
    )
    total_untimed = rows["d) native model via integrate_path"][0]
    clock_read = max(total_timed - total_untimed, 0.0) / (2 * timed.function_calls)
    inside = timed.function_time_ns * 1e-9 - clock_read * timed.function_calls
    outside_share = (total_untimed - inside) / total_untimed
    outside_raw = (total_timed - timed.function_time_ns * 1e-9) / total_timed
    # The same question for the whole function table: a clock around each of its six entries
    # (model functions plus the elastic and plastic increments and the drift correction), so
    # what is left outside is the driver, the solve, the intersection and the substep loop.
    table = min(
        (
            timing.load().time_function_table(make_model(abstract_models.ModifiedCamClay, method), path)
            for _ in range(repeat)
        ),
        key=lambda r: r["seconds"],
    )
    table_inside = table["inside_seconds"] - clock_read * table["calls"]
    table_outside = (total_untimed - table_inside) / total_untimed

    scale = np.abs(s_drv).max()
    agreement = {
        "native driver vs native solve()": np.abs(s_drv - s_nat).max() / scale,
        "native subclass vs native": np.abs(s_sub - s_drv).max() / scale,
    }
    if run_python:
        agreement["Python model vs native"] = np.abs(s_py - s_nat).max() / scale
        agreement["NumPy baseline vs Python model"] = np.abs(s_np - s_py).max() / scale
        agreement["NumPy baseline state vs Python model"] = np.abs(x_np - x_py).max() / np.abs(x_py).max()
    plastic = float(np.mean(np.abs(np.diff(x_drv[:, 0], prepend=PARAMETERS["pc"])) > 0.0))
    outside = (outside_share, outside_raw, clock_read, inside, timed.function_calls, table_outside)
    return n, rows, agreement, outside, plastic


class Trivial(abstract.Elastoplastic):
    def get_state_variables(self):
        return np.array([200.0])

    def set_state_variables(self, state):
        pass

    def compute_f(self, sigma_prime, state):
        return 0.0


def callback_floor(calls=200_000):
    """Seconds per call of a Python compute_f that returns 0.0, called from C++ with a 3x3 and a 1-vector."""
    model = Trivial()
    sigma = np.diag([190.0, 190.0, 190.0])
    state = np.array([200.0])
    return min(timing.load().time_compute_f_calls(model, sigma, state, calls) for _ in range(3)) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, nargs="+", default=[100, 10_000], help="numbers of increments")
    parser.add_argument(
        "--python-n-max", type=int, default=10_000, help="largest N for which the Python paths a) and b) run"
    )
    parser.add_argument("--repeat", type=int, default=3, help="runs per measurement; the fastest counts")
    args = parser.parse_args()

    print(
        f"Modified Cam Clay, undrained triaxial compression with two unload-reload loops, "
        f"axial strain {' -> '.join(f'{w:g}' for w in WAYPOINTS)}"
    )
    print(
        f"python {platform.python_version()}, numpy {np.__version__}, {platform.machine()}, "
        f"best of {args.repeat}; modules from {os.path.relpath(os.path.dirname(abstract_models.__file__))}"
    )
    floor = callback_floor()
    print(
        f"Python callback floor (trivial compute_f override called from C++, 3x3 + 1-vector arguments): "
        f"{floor * 1e6:.2f} us"
    )
    for n in args.n:
        for method in METHODS:
            n_actual, rows, agreement, (outside, outside_raw, clock_read, inside, calls, table_outside), plastic = (
                benchmark(n, method, args.repeat, args.python_n_max)
            )
            print()
            print(f"N = {n_actual}, {method} ({plastic:.0%} of the increments plastic)")
            print(f"  {'variant':38s} {'us/incr':>10s} {'substeps':>9s} {'model calls':>12s} {'calls/incr':>10s}")
            for name, (t, substeps, calls_) in rows.items():
                print(f"  {name:38s} {t / n_actual * 1e6:10.2f} {substeps:9d} {calls_:12d} {calls_ / n_actual:10.1f}")
            t = {k.split(")")[0]: v[0] for k, v in rows.items()}
            t["a2"] = t.get("a'")
            if "a" in t:
                print(f"  ratio NumPy baseline / Python via abstract:          {t['b'] / t['a']:8.1f}x  (target >= 3)")
                print(f"  ratio Python via abstract / native via solve():      {t['a'] / t['c']:8.1f}x  (target >= 50)")
                print(f"  ratio NumPy baseline / Python via integrate_path:    {t['b'] / t['a2']:8.1f}x")
                print(f"  ratio Python via abstract / native via driver:       {t['a'] / t['d']:8.1f}x")
                print(f"  ratio Python via integrate_path / native via driver: {t['a2'] / t['d']:8.1f}x")
                callbacks = rows["a) Python model via abstract"][2]
                print(f"  callback floor x model calls / Python via abstract:  {floor * callbacks / t['a']:8.1%}")
                # Both a) and b) run the same Python model bodies; what is left of a) without the
                # callback floor and the native integration estimates them, and bounds the ratio.
                bodies = t["a"] - floor * callbacks - t["d"]
                print(
                    f"  bound on that ratio if the library cost nothing:     {t['b'] / bodies:8.1f}x"
                    f"  (model bodies ~ {bodies / n_actual * 1e6:.1f} us/incr)"
                )
            print(f"  ratio native subclass without overrides / native:    {t['e'] / t['d']:8.3f}x  (target <= 1.05)")
            print(f"  native driver, time outside the model functions:     {outside:8.1%}  (target < 30%)")
            print(
                f"    {inside / n_actual * 1e6:.2f} us/incr in {calls / n_actual:.1f} model calls/incr, clock read"
                f" {clock_read * 1e9:.0f} ns; uncorrected share in the timed run {outside_raw:.1%}"
            )
            print(f"  native driver, time outside the function-table entries: {table_outside:5.1%}")
            for name, value in agreement.items():
                print(f"  max relative difference, {name}: {value:.1e}")

    # Compiled models and batches of material points (benchmarks/jit.py).
    try:
        import numba  # noqa: F401
    except ImportError:
        print("\nnumba is not installed: compiled models not measured (pip install .[jit]).")
        return
    from benchmarks import jit

    print()
    jit.main(["--n", *map(str, args.n), "--python-n-max", str(args.python_n_max), "--repeat", str(args.repeat)])


if __name__ == "__main__":
    main()
