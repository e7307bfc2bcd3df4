"""Benchmark of the native element-test drivers, side by side in one run.

1. One material point, native Modified Cam Clay (M 0.9, lambda 0.16, kappa 0.03, nu 0.25, e0 1,
   pc 400 kPa, from p' = 400 kPa), 20 % axial strain in 400 increments, CPU time (best of
   --repeat): the core alone (abstract_models.integrate_path on the undrained strain path), the
   undrained and drained triaxial tests on the native driver and on the NumPy reference driver
   of the tests (tests/python/support/python_driver.py),
   with the explicit solver; then the core and the native driver with the implicit solver
   (Settings.solver "Implicit", whose exact tangent the driver's Newton iteration uses).
   Targets: undrained at most 2x the core, drained at most 10x (explicit), at most 3x (implicit).
2. examples/calibrate_mcc.py's fit (four parameters, the seven lab tests of examples/data) in
   process, with the native Modified Cam Clay (void_ratio="updated"). Target: at most 10 s.
3. A 200-sample Latin-hypercube study of the six triaxial tests of examples/data in process.
   Target: at most 20 s.
4. A batch of element tests on one thread, on two and four threads, and split between two
   (four) independent processes started beforehand (the ceiling of what two (four) cores give
   on this machine), wall time. Target: each speed-up of the threads at least 0.9 of the one of
   as many processes.

Run from the repository root:

    .venv/bin/python -m benchmarks.element_tests [--repeat 3] [--batch 64]
"""

from __future__ import annotations

import argparse
import os
import platform
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import abstract_models
from abstract_lab import (
    ModelFactory,
    calibrate,
    drained_triaxial,
    latin_hypercube,
    read_lab_tests,
    study,
    undrained_triaxial,
)

ROOT = Path(__file__).resolve().parents[1]
CLAY = dict(M=0.9, lam=0.16, kappa=0.03, nu=0.25, e0=1.0, pc=400.0)
P0 = 400.0


def clay(solver="Explicit", **options):
    model = abstract_models.ModifiedCamClay(**CLAY, **options)
    settings = model.settings
    settings.solver = solver
    model.settings = settings
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    return model


def cpu(run, repeat):
    """Best CPU time of `repeat` runs of run() (each on fresh models) and the last result."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.process_time()
        result = run()
        best = min(best, time.process_time() - start)
    return best, result


def element_tests(repeat):
    n, strain = 400, 0.2
    d = strain / n
    path = np.tile([d, -0.5 * d, -0.5 * d, 0.0, 0.0, 0.0], (n, 1))
    core, (stresses, _) = cpu(lambda: abstract_models.integrate_path(clay(), path), repeat)
    # The NumPy reference driver, the oracle of the tests.
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    from support.python_driver import run_on

    rows = {}
    for name, test in (("undrained", undrained_triaxial), ("drained", drained_triaxial)):
        for driver in ("native", "python"):
            on = "oracle" if driver == "python" else driver
            rows[name, driver] = cpu(lambda: run_on(on, test, clay(), strain, n), 1 if driver == "python" else repeat)
    print(f"\n1. Native Modified Cam Clay, 20 % axial strain in {n} increments, CPU time (best of {repeat})")
    print(f"   explicit solver, core alone, integrate_path on the undrained path: {1e3 * core:8.2f} ms")
    targets = {"undrained": 2.0, "drained": 10.0}
    for (name, driver), (seconds, result) in rows.items():
        target = f"  (target <= {targets[name]:g}x)" if driver == "native" else ""
        print(
            f"   {name:9s} triaxial, {driver:6s} driver: {1e3 * seconds:8.2f} ms = {seconds / core:7.2f}x the core"
            f"{target}; {result.iterations.sum() / n:.2f} solves and {result.subincrements.mean():.2f} "
            f"sub-increments per increment"
        )
    undrained = rows["undrained", "native"][1]
    print(f"   undrained stresses against the core: {np.abs(undrained.stress[1:] - stresses).max():.1e} kPa")
    for name in ("undrained", "drained"):
        a, b = rows[name, "native"][1], rows[name, "python"][1]
        print(
            f"   {name}: native against the Python driver, largest stress difference "
            f"{np.abs(a.stress - b.stress).max() / np.abs(b.stress).max():.1e} of the largest stress"
        )
    implicit, _ = cpu(lambda: abstract_models.integrate_path(clay("Implicit"), path), repeat)
    print(f"   implicit solver, core alone on the undrained path: {1e3 * implicit:8.2f} ms")
    targets = {"undrained": 2.0, "drained": 3.0}
    for name, test in (("undrained", undrained_triaxial), ("drained", drained_triaxial)):
        seconds, result = cpu(lambda: test(clay("Implicit"), strain, n), repeat)
        print(
            f"   {name:9s} triaxial, implicit, native driver: {1e3 * seconds:8.2f} ms = "
            f"{seconds / implicit:7.2f}x the core  (target <= {targets[name]:g}x); "
            f"{result.iterations.sum() / n:.2f} solves and {result.subincrements.mean():.2f} sub-increments per "
            f"increment"
        )


# The example's independent quantities (fitting p' beside q, say, would count the same data twice).
QUANTITIES = ["q", "volumetric_strain", "pore_pressure", "axial_stress", "radial_stress"]


def calibration(repeat):
    tests = read_lab_tests(ROOT / "examples" / "data")
    factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")
    parameters = {
        "M": (0.95 * 1.3, 0.3, 3.0),
        "lam": (0.18 * 0.7, 0.02, 0.6),
        "kappa": (0.035 * 1.3, 0.002, 0.2, True),
        "pc0": (400.0 * 1.3, 20.0, 5000.0, True),
    }
    walls = []
    for _ in range(repeat):
        start = time.perf_counter()
        fit = calibrate(factory, parameters, tests, quantities=QUANTITIES, progress=False)
        walls.append(time.perf_counter() - start)
    values = ", ".join(f"{k} {v:.5g}" for k, v in fit.parameters.items())
    print(
        f"\n2. examples/calibrate_mcc.py's fit in process: {min(walls):6.2f} s (target <= 10 s); "
        f"{fit.n_evaluations} element tests; {values}"
    )


def parameter_study(repeat, samples=200):
    tests = [t for t in read_lab_tests(ROOT / "examples" / "data") if "triaxial" in t.kind]
    factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")
    lhs = latin_hypercube(
        {"M": (0.8, 1.2), "lam": (0.12, 0.25), "kappa": (0.02, 0.05), "pc0": (250.0, 600.0)},
        samples,
        seed=1,
        log=["pc0"],
    )
    walls = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = study(factory, lhs, tests, progress=False)
        walls.append(time.perf_counter() - start)
    failed = int(result.frame["failed"].sum())
    print(
        f"\n3. Study of {samples} Latin-hypercube samples x {len(tests)} triaxial tests in process: "
        f"{min(walls):6.2f} s (target <= 20 s); {failed} failed element tests"
    )


def batch(size, part=None, parts=1):
    """Drained triaxial tests of `size` clays (share `part` of `parts` of them), as models and
    programs for run_element_tests."""
    from abstract_lab.elementtests import batches

    pcs = np.linspace(400.0, 800.0, size)
    if part is not None:
        pcs = pcs[part::parts]
    return [batches.prepare(drained_triaxial, _clay_pc(pc), 0.2, 200) for pc in pcs]


def _clay_pc(pc):
    model = abstract_models.ModifiedCamClay(**{**CLAY, "pc": pc})
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    return model


def run_batch(tests, threads):
    return abstract_models.run_element_tests(
        [t.model for t in tests], [t.native_program() for t in tests], threads=threads
    )


THREADS = (2, 4)


def threads(size, repeat):
    times = {n: [] for n in (1, *THREADS)}
    processes = {n: [] for n in THREADS}
    for _ in range(repeat):  # alternate, so that a change of machine load hits all alike
        for n in (1, *THREADS):
            tests = batch(size)
            start = time.perf_counter()
            run_batch(tests, n)
            times[n].append(time.perf_counter() - start)
        # n processes, each with 1/n of the tests, started and set up before the clock starts.
        for n in THREADS:
            children = [
                subprocess.Popen(
                    [sys.executable, __file__, "--part", str(k), str(n), "--batch", str(size)],
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                    text=True,
                )
                for k in range(n)
            ]
            for child in children:
                assert child.stdout.readline().strip() == "ready"
            start = time.perf_counter()
            for child in children:
                child.stdin.write("go\n")
                child.stdin.flush()
            for child in children:
                assert child.stdout.readline().strip() == "done"
            processes[n].append(time.perf_counter() - start)
            for child in children:
                child.wait()
    one = min(times[1])
    print(f"\n4. A batch of {size} drained triaxial tests (200 increments each), wall time, best of {repeat}")
    print(f"   one thread {one:6.3f} s")
    for n in THREADS:
        threaded, split = min(times[n]), min(processes[n])
        speed_up, ceiling = one / threaded, one / split
        print(
            f"   {n} threads {threaded:6.3f} s, {n} processes with 1/{n} each {split:6.3f} s: speed-up "
            f"{speed_up:.2f}x against {ceiling:.2f}x, {speed_up / ceiling:.2f} of the ceiling (target >= 0.9)"
        )


def child(part, parts, size):
    tests = batch(size, part, parts)
    print("ready", flush=True)
    sys.stdin.readline()
    run_batch(tests, 1)
    print("done", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--batch", type=int, default=64)
    parser.add_argument("--part", type=int, nargs=2, default=None, help=argparse.SUPPRESS)
    parser.add_argument("--skip", nargs="*", default=[], help="sections to skip: 1 2 3 4")
    args = parser.parse_args()
    if args.part is not None:
        child(*args.part, args.batch)
        return
    print(
        f"python {platform.python_version()}, {os.cpu_count()} cores, load average "
        f"{os.getloadavg()[0]:.1f} at the start"
    )
    if "1" not in args.skip:
        element_tests(args.repeat)
    if "2" not in args.skip:
        calibration(args.repeat)
    if "3" not in args.skip:
        parameter_study(args.repeat)
    if "4" not in args.skip:
        threads(args.batch, args.repeat)
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
