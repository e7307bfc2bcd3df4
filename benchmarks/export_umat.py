"""Benchmark of exported libraries: Modified Cam Clay through our C host of the UMAT against our
own native solve, per increment, on the path of run.py (undrained triaxial with unload-reload
loops), in one run:

  a) abstract_models.integrate_path on the C++ model (the native solve alone, no Python per
     increment);
  a') abstract_models.MaterialPointBatch.solve, one call for every increment of the path as a
     point of its own (from a)'s converged stress and state): the native solve of an FE material
     (abstract_fe), which also forms each increment's elastic stiffness and plastic flag;
  a'') the same with MaterialPointBatch.tangent("consistent") after it;
  b) the same model exported (abstract_export) and called through tests/drivers/umat_driver.c,
     DDSDDE the elastic stiffness (one solve and one stiffness per increment, as a'));
  c) the same with the consistent tangent (one solve and six perturbed solves per increment, as
     a''));
  then the same for the compiled Modified Cam Clay (abstract_jit.models); and with the
  implicit solver (Settings.solver "Implicit"):
  d) integrate_path on the implicit model (its solve forms the exact consistent tangent);
  e) that model exported, DDSDDE consistent: the tangent comes with the solve, no perturbed
     solves.

The target: b) at most 1.2x the native solve. The stresses of every run are compared with a).
Run from the repository root:

    .venv/bin/python -m benchmarks.export_umat [--n 1000 10000] [--repeat 5]
"""

import argparse
import functools
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import abstract  # noqa: F401  (the base classes before the models)
import abstract_export
import abstract_models

from benchmarks.run import PARAMETERS, SIGMA_0, undrained_triaxial_path

ROOT = Path(__file__).resolve().parents[1]
DRIVER = ROOT / "tests" / "drivers" / "umat_driver.c"
MCC = dict(M=PARAMETERS["M"], kappa=PARAMETERS["kappa"], nu=PARAMETERS["nu"], e0=PARAMETERS["e0"])


def native_model():
    return abstract_models.ModifiedCamClay(lam=PARAMETERS["lam"], pc=PARAMETERS["pc"], **MCC)


def implicit(make):
    def made():
        import abstract_records

        model = make()
        model.settings = abstract_records.Settings(solver="Implicit")
        return model

    return made


@functools.cache
def compiled_definition():
    import abstract_jit.models

    return abstract_jit.models.modified_cam_clay()


def compiled_model():
    return compiled_definition()(lambda_=PARAMETERS["lam"], pc=PARAMETERS["pc"], **MCC)


def native_per_increment(make, path, repeat):
    best, stresses = float("inf"), None
    for _ in range(repeat):
        model = make()
        model.set_sigma_prime_tilde(SIGMA_0)
        start = time.perf_counter()
        stresses, _ = abstract_models.integrate_path(model, path)
        best = min(best, time.perf_counter() - start)
    return best / len(path), np.asarray(stresses)


def batch_per_increment(make, path, repeat, tangent, points=2000):
    """The path's increments as points of one batch, each from a)'s converged stress and state
    (every k-th increment, at most `points` of them: building a model per point takes longer
    than solving it, and the cost per point does not depend on their number)."""
    model = make()
    model.set_sigma_prime_tilde(SIGMA_0)
    stresses, states = abstract_models.integrate_path(model, path)
    sigma_old = np.vstack([SIGMA_0, stresses[:-1]])
    state_old = np.vstack([[PARAMETERS["pc"]], states[:-1]])
    every = max(1, len(path) // points)
    path, sigma_old, state_old = path[::every], sigma_old[::every], state_old[::every]
    best = float("inf")
    for _ in range(repeat):
        batch = abstract_models.MaterialPointBatch([make() for _ in path], threads=1)
        start = time.perf_counter()
        sigma_new, state_new, plastic, D_e, taken = batch.solve(sigma_old, state_old, path)
        if tangent:
            batch.tangent(
                "consistent",
                1e-6,
                list(range(6)),
                sigma_old,
                state_old,
                path,
                sigma_new,
                state_new,
                plastic,
                D_e,
                taken,
                np.zeros(len(path), dtype=bool),
                np.zeros((len(path), 6)),
            )
        best = min(best, time.perf_counter() - start)
    return best / len(path)


def driver_per_increment(driver, library, path, repeat):
    # The host's view: tension positive.
    lines = ["3 3 6 2 0", "", " ".join(map(repr, (-SIGMA_0).tolist())), f"{PARAMETERS['pc']!r} 0.0", str(len(path))]
    lines += [" ".join(map(repr, (-row).tolist())) for row in path]
    done = subprocess.run(
        [str(driver), str(library), "--repeat", str(repeat)],
        input="\n".join(lines) + "\n",
        capture_output=True,
        text=True,
        check=True,
    )
    seconds = float(done.stderr.split("seconds_per_increment")[1].split()[0])
    stresses = -np.array([[float(x) for x in line.split("|")[0].split()] for line in done.stdout.splitlines()])
    return seconds, stresses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="abstract-export-benchmark-"))
    try:
        driver = work / "umat_driver"
        subprocess.run(
            [shutil.which("gcc") or "cc", "-O2", "-o", str(driver), str(DRIVER), "-ldl", "-lpthread"], check=True
        )
        kinds = {"C++ model": native_model, "compiled model": compiled_model}
        implicit_kinds = {"C++ model, implicit": implicit(native_model)}
        libraries = {}
        for kind, make in kinds.items():
            model = make()
            for tangent in ("elastic", "consistent"):
                libraries[kind, tangent] = work / f"lib_{kind.split()[0]}_{tangent}.so".replace("+", "p")
                abstract_export.export(model, libraries[kind, tangent], tangent=tangent)
        for kind, make in implicit_kinds.items():
            libraries[kind, "consistent"] = work / "lib_implicit_consistent.so"
            abstract_export.export(make(), libraries[kind, "consistent"], tangent="consistent")
        print("Modified Cam Clay, undrained triaxial compression with two unload-reload loops (benchmarks/run.py)")
        print(f"best of {args.repeat}; {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f} at the start")
        for n in args.n:
            path = undrained_triaxial_path(n)
            print(f"\nN = {len(path)}")
            print(f"  {'variant':58s} {'us/incr':>8s} {'ratio':>7s} {'max rel diff':>13s}  (target: <= 1.2x)")
            for kind, make in kinds.items():
                seconds, reference = native_per_increment(make, path, args.repeat)
                batch = {
                    False: batch_per_increment(make, path, args.repeat, False),
                    True: batch_per_increment(make, path, args.repeat, True),
                }
                print(f"  {kind + ', integrate_path (native solve)':58s} {1e6 * seconds:8.3f} {1.0:7.2f}")
                print(
                    f"  {kind + ', MaterialPointBatch.solve':58s} {1e6 * batch[False]:8.3f} "
                    f"{batch[False] / seconds:7.2f}"
                )
                print(
                    f"  {kind + ', MaterialPointBatch.solve + consistent tangent':58s} {1e6 * batch[True]:8.3f} "
                    f"{batch[True] / seconds:7.2f}"
                )
                scale = np.abs(reference).max()
                for tangent, label in (("elastic", "DDSDDE elastic"), ("consistent", "DDSDDE consistent")):
                    exported, stresses = driver_per_increment(driver, libraries[kind, tangent], path, args.repeat)
                    diff = np.abs(stresses - reference).max() / scale
                    versus = batch[tangent == "consistent"]
                    print(
                        f"  {kind + ', exported UMAT via the C driver, ' + label:58s} {1e6 * exported:8.3f} "
                        f"{exported / seconds:7.2f} {diff:13.1e}  ({exported / versus:.2f}x the batch)"
                    )
            for kind, make in implicit_kinds.items():
                seconds, reference = native_per_increment(make, path, args.repeat)
                print(f"  {kind + ', integrate_path (solve and exact tangent)':58s} {1e6 * seconds:8.3f} {1.0:7.2f}")
                exported, stresses = driver_per_increment(driver, libraries[kind, "consistent"], path, args.repeat)
                diff = np.abs(stresses - reference).max() / np.abs(reference).max()
                print(
                    f"  {kind + ', exported UMAT, DDSDDE the exact tangent':58s} {1e6 * exported:8.3f} "
                    f"{exported / seconds:7.2f} {diff:13.1e}"
                )
        print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
