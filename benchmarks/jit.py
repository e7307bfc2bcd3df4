"""Benchmark of compiled models (abstract_jit) and of batches of material points.

In one run, on the path of run.py (Modified Cam Clay, undrained triaxial with unload-reload loops):
  a) per increment through abstract_models.integrate_path: the compiled Modified Cam Clay
     (abstract_jit.models) with its array indices checked (the default) and without
     (boundscheck=False), the C++ model and the Python class (abstract_lab.reference), with their
     substeps and the largest difference of the compiled model from the C++ model;
  b) start-up: a fresh process that compiles the model (empty cache folder), then a fresh
     process that loads it from numba's cache;
  c) abstract_models.integrate_batch on P points x N increments (default 1000 x 100) of compiled
     and of C++ models, with 1 and 2 threads.
Run from the repository root (run.py calls it too):

    .venv/bin/python -m benchmarks.jit [--n 100 10000] [--repeat 5] [--points 1000] [--increments 100]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import abstract_models
import abstract_records
from abstract_lab import reference

from benchmarks.run import PARAMETERS, SIGMA_0, undrained_triaxial_path

METHODS = ["ModifiedEuler", "RKDP"]
MCC = dict(M=PARAMETERS["M"], kappa=PARAMETERS["kappa"], nu=PARAMETERS["nu"], e0=PARAMETERS["e0"])


def compiled_definition(**options):
    import abstract_jit.models

    return abstract_jit.models.modified_cam_clay(**options)


def makers(definition, unchecked):
    pc = PARAMETERS["pc"]
    return {
        "compiled (abstract_jit)": lambda: definition(lambda_=PARAMETERS["lam"], pc=pc, **MCC),
        "compiled, boundscheck=False": lambda: unchecked(lambda_=PARAMETERS["lam"], pc=pc, **MCC),
        "C++ (abstract_models)": lambda: abstract_models.ModifiedCamClay(lam=PARAMETERS["lam"], pc=pc, **MCC),
        "Python class": lambda: reference.ModifiedCamClay(lam=PARAMETERS["lam"], pc=pc, **MCC),
    }


def prepared(make, method):
    model = make()
    model.settings = abstract_records.Settings(method=method)
    model.set_sigma_prime_tilde(SIGMA_0)
    return model


def per_increment(definition, unchecked, n, method, repeat, python_n_max):
    """Best-of-runs seconds per increment, runs of the variants interleaved so that load changes hit
    all; CPU time of the calling thread (which runs the whole integration), so that time the
    scheduler gives to other processes on a shared machine is not counted. Short paths get more
    runs (repeat x 2000 / N)."""
    path = undrained_triaxial_path(n)
    variants = makers(definition, unchecked)
    if len(path) > python_n_max:
        del variants["Python class"]
    best = dict.fromkeys(variants, np.inf)
    results = {}
    for _ in range(repeat * max(1, 2000 // len(path))):
        for name, make in variants.items():
            model = prepared(make, method)
            start = time.thread_time()
            stresses, states = abstract_models.integrate_path(model, path)
            best[name] = min(best[name], time.thread_time() - start)
            results[name] = (stresses, states, abstract_models.integration_counts(model)["substeps"])
    return len(path), {k: v / len(path) for k, v in best.items()}, results


STARTUP = """
import json, os, sys, time
start = time.perf_counter()
import abstract_jit.models
imported = time.perf_counter()
definition = abstract_jit.models.modified_cam_clay()
model = definition(M=1.2, lambda_=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0)
ready = time.perf_counter()
print(json.dumps(dict(imports=imported - start, compile=definition.compile_seconds, ready=ready - start,
                      from_cache=definition.from_cache)))
"""


def startup():
    """A process that compiles into an empty cache folder, then one that loads from it."""
    runs = []
    with tempfile.TemporaryDirectory() as cache:
        env = dict(os.environ, ABSTRACT_JIT_CACHE_DIR=cache)
        for _ in range(2):
            start = time.perf_counter()
            out = subprocess.run([sys.executable, "-c", STARTUP], env=env, capture_output=True, text=True, check=True)
            row = json.loads(out.stdout.strip().splitlines()[-1])
            row["process"] = time.perf_counter() - start
            runs.append(row)
    return runs


def batch(definition, points, increments, repeat):
    """Seconds of integrate_batch with 1 and 2 threads (best of repeat, interleaved), compiled and C++ models."""
    path = undrained_triaxial_path(increments)[:increments]
    rng = np.random.default_rng(1)
    pcs = 200.0 + 50.0 * rng.random(points)
    kinds = {
        "compiled": lambda pc: definition(lambda_=PARAMETERS["lam"], pc=pc, **MCC),
        "C++": lambda pc: abstract_models.ModifiedCamClay(lam=PARAMETERS["lam"], pc=pc, **MCC),
    }
    seconds, cores, same = {}, {}, {}
    for kind, make in kinds.items():
        outputs = {}
        for _ in range(repeat):
            for threads in (1, 2):
                models = [prepared(lambda: make(pc), "ModifiedEuler") for pc in pcs]
                start, cpu = time.perf_counter(), time.process_time()
                result = abstract_models.integrate_batch(models, path, threads=threads)
                elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
                assert result.ok, result.failures[:3]
                key = (kind, threads)
                if elapsed < seconds.get(key, np.inf):
                    # CPU time of the process over wall time: the cores the threads actually got.
                    seconds[key], cores[key] = elapsed, cpu / elapsed
                outputs[threads] = result.stresses
        same[kind] = bool(np.array_equal(outputs[1], outputs[2]))
    return len(path), seconds, cores, same


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, nargs="+", default=[100, 10_000], help="numbers of increments")
    parser.add_argument("--python-n-max", type=int, default=10_000, help="largest N for the Python class")
    parser.add_argument("--repeat", type=int, default=5, help="runs per measurement; the fastest counts")
    parser.add_argument("--points", type=int, default=1000, help="material points of the batch")
    parser.add_argument("--increments", type=int, default=100, help="increments of each point of the batch")
    parser.add_argument("--no-startup", action="store_true", help="skip the start-up measurement")
    args = parser.parse_args(argv)

    definition, unchecked = compiled_definition(), compiled_definition(boundscheck=False)
    print(
        f"Compiled models: {definition}; {os.cpu_count()} cores; best of {args.repeat}; load average "
        f"{os.getloadavg()[0]:.1f}"
    )
    if not args.no_startup:
        first, cached = startup()
        print(
            f"start-up of a fresh process to a ready model: compiling {first['ready']:.2f} s "
            f"(compile {first['compile']:.2f} s, imports {first['imports']:.2f} s), from numba's cache "
            f"{cached['ready']:.2f} s (load {cached['compile']:.2f} s, imports {cached['imports']:.2f} s; "
            f"from_cache={cached['from_cache']}); whole processes {first['process']:.2f} s / "
            f"{cached['process']:.2f} s"
        )

    for n in args.n:
        for method in METHODS:
            n_actual, t, results = per_increment(definition, unchecked, n, method, args.repeat, args.python_n_max)
            s_c, x_c, sub_c = results["compiled (abstract_jit)"]
            s_n, x_n, sub_n = results["C++ (abstract_models)"]
            print()
            print(f"N = {n_actual}, {method}, through integrate_path (CPU time of the thread)")
            for name, seconds in t.items():
                print(f"  {name:28s} {seconds * 1e6:8.2f} us/incr  {results[name][2]:6d} substeps")
            ratio = t["compiled (abstract_jit)"] / t["C++ (abstract_models)"]
            print(f"  compiled / C++:           {ratio:8.2f}x  (target <= 1.5)")
            checks = t["compiled (abstract_jit)"] / t["compiled, boundscheck=False"]
            print(f"  bounds checks:            {checks:8.2f}x  (checked / boundscheck=False)")
            if "Python class" in t:
                print(
                    f"  Python class / compiled:  {t['Python class'] / t['compiled (abstract_jit)']:8.1f}x"
                    f"  (target >= 20)"
                )
            bitwise = np.array_equal(s_c, s_n) and np.array_equal(x_c, x_n) and sub_c == sub_n
            difference = max(np.abs(s_c - s_n).max() / np.abs(s_n).max(), np.abs(x_c - x_n).max() / np.abs(x_n).max())
            print(
                f"  compiled vs C++: {'bit-identical' if bitwise else f'max relative difference {difference:.1e}'}"
                f", substeps {sub_c} / {sub_n}"
            )

    increments, seconds, cores, same = batch(definition, args.points, args.increments, max(1, args.repeat // 2))
    print()
    print(
        f"integrate_batch, {args.points} points x {increments} increments (ModifiedEuler); load average "
        f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"
    )
    for kind in ("compiled", "C++"):
        one, two = seconds[(kind, 1)], seconds[(kind, 2)]
        print(
            f"  {kind:9s} 1 thread {one:7.3f} s, 2 threads {two:7.3f} s: {one / two:5.2f}x (target >= 1.8); "
            f"1 and 2 threads {'identical' if same[kind] else 'DIFFER'}"
        )
        cpu_one, cpu_two = one * cores[(kind, 1)], two * cores[(kind, 2)]
        work = args.points * increments
        print(
            f"  {'':9s} cores the process obtained {cores[(kind, 1)]:.2f} / {cores[(kind, 2)]:.2f}; CPU time per "
            f"point-increment {cpu_one / work * 1e6:.2f} / {cpu_two / work * 1e6:.2f} us "
            f"(2 threads / 1 thread {cpu_two / cpu_one:.2f}; near 1: the second thread adds no work)"
        )


if __name__ == "__main__":
    main()
