"""Benchmark: a parameter study of 200 element tests with the Python Modified Cam Clay, in
process against a LocalCluster of two worker processes, side by side in one run.

The study is 100 Latin-hypercube samples of (M, lambda, kappa, pc0) times two lab tests of
examples/data (a drained and an undrained triaxial test, 100 increments each).  The cluster
is started and warmed up (modules imported on the workers) before timing; the times are the
best of --repeat runs of each.  The two runs must give the same DataFrame.  Run from the
repository root:

    .venv/bin/python -m benchmarks.study_dask [--samples 100] [--repeat 3]
"""

import argparse
import os
import platform
import time
import warnings
from pathlib import Path

import pandas as pd

from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, latin_hypercube, study

DATA = Path(__file__).resolve().parents[1] / "examples" / "data"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    from dask.distributed import Client, LocalCluster

    tests = [LabTest.from_csv(DATA / "CID_p200.csv"), LabTest.from_csv(DATA / "CIU_p200.csv")]
    factory = ModelFactory(ModifiedCamClay, nu=0.25, preconsolidation="pc0")
    samples = latin_hypercube(
        {"M": (0.8, 1.2), "lam": (0.12, 0.25), "kappa": (0.02, 0.05), "pc0": (250.0, 600.0)},
        args.samples,
        seed=1,
        log=["pc0"],
    )
    n = len(samples) * len(tests)
    print(
        f"{n} element tests ({len(samples)} samples x {len(tests)} tests), Python ModifiedCamClay; "
        f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}, {platform.python_version()}"
    )

    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Port 8787 is already in use")
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
    with cluster, Client(cluster) as client:
        study(factory, samples.iloc[:4], tests, client=client, progress=False)  # warm-up: imports on the workers
        local_times, dask_times = [], []
        for _ in range(args.repeat):  # alternate, so that a change of machine load hits both alike
            start = time.perf_counter()
            local = study(factory, samples, tests, progress=False)
            local_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            remote = study(factory, samples, tests, client=client, progress=False)
            dask_times.append(time.perf_counter() - start)
        pd.testing.assert_frame_equal(remote.frame, local.frame, check_exact=True)
    best_local, best_dask = min(local_times), min(dask_times)
    print(f"in process:             {best_local:7.2f} s  ({1e3 * best_local / n:6.1f} ms per element test)")
    print(f"LocalCluster, 2 workers: {best_dask:7.2f} s  ({1e3 * best_dask / n:6.1f} ms per element test)")
    print(f"speed-up: {best_local / best_dask:.2f}x (goal: at least 1.7x); identical DataFrames")


if __name__ == "__main__":
    main()
