"""Scale-out on Dask: a study on a LocalCluster of two worker processes gives the in-process
DataFrame, a calibration gives the in-process fit, a scheduler and workers started as
separate processes (as on a cluster) serve a study through Client(address), a study survives
its worker process dying, and the Dask script of the parameter-study tutorial runs as a script."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pandas as pd
import pytest

import abstract_models
from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, calibrate, latin_hypercube, study

distributed = pytest.importorskip("distributed")


FACTORY = ModelFactory(ModifiedCamClay, nu=0.25, lam=0.18, kappa=0.035, preconsolidation="pc0")
# The same clay in the native model, for the studies, where the model's own cost would only
# add time (the Python class runs on the cluster in the calibration).
NATIVE = ModelFactory(
    abstract_models.ModifiedCamClay, nu=0.25, lam=0.18, kappa=0.035, void_ratio="updated", preconsolidation="pc0"
)
TESTS = [
    LabTest.create("CIU_400", "undrained_triaxial", p0=400.0, e0=0.85, axial_strain=0.1, n_steps=20),
    LabTest.create("CIU_100", "undrained_triaxial", p0=100.0, e0=0.9, axial_strain=0.1, n_steps=20),
]
BIN = Path(sys.executable).parent
ROOT = Path(__file__).resolve().parents[3]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0", host="127.0.0.1"
    )
    with cluster, distributed.Client(cluster) as client:
        yield client


def test_study_of_500_element_tests_on_two_worker_processes_matches_the_in_process_run(client):
    samples = latin_hypercube({"M": (0.8, 1.3), "pc0": (150.0, 600.0)}, 250, seed=7, log=["pc0"])
    local = study(NATIVE, samples, TESTS, progress=False)
    remote = study(NATIVE, samples, TESTS, client=client, progress=False)
    assert len(remote.frame) == 500 and not remote.frame["failed"].any()
    pd.testing.assert_frame_equal(remote.frame, local.frame, check_exact=True)
    # The work really went to both worker processes, not this one.
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


def test_calibration_on_the_cluster_matches_the_in_process_fit(client):
    measured = study(FACTORY, [{"M": 1.0, "pc0": 300.0}], TESTS, curves=True, progress=False).curves
    tests = [
        LabTest.create(
            t.name,
            t.kind,
            p0=t.p0,
            e0=t.e0,
            axial_strain=0.1,
            n_steps=20,
            data=measured[measured["test"] == t.name][["axial_strain", "q", "p"]].iloc[1:],
        )
        for t in TESTS
    ]
    parameters = {"M": (1.2, 0.5, 2.0), "pc0": (250.0, 50.0, 1000.0, True)}
    local = calibrate(FACTORY, parameters, tests, max_nfev=4, progress=False)
    remote = calibrate(FACTORY, parameters, tests, max_nfev=4, client=client, progress=False)
    assert remote.parameters == local.parameters
    assert remote.standard_errors == local.standard_errors
    assert remote.n_evaluations == local.n_evaluations
    assert remote == local


class DiesOnce:
    """A model factory whose worker process dies (SIGKILL, as in a crash or the kernel's OOM
    killer) the first time it builds the model of one sample, anywhere on the cluster."""

    def __init__(self, factory, sample, marker):
        self.factory, self.sample, self.marker = factory, sample, str(marker)

    def __call__(self, parameters, test):
        if parameters == self.sample:
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                pass  # died once already: this is the task run again elsewhere
            else:
                os.kill(os.getpid(), signal.SIGKILL)
        return self.factory(parameters, test)


def test_a_study_survives_its_only_worker_process_dying_mid_study(tmp_path):
    # One worker: what it held dies with it, so every task must be recomputable; its nanny
    # starts a new worker process, on which the lost tasks run again.
    cloudpickle = pytest.importorskip("cloudpickle")
    samples = latin_hypercube({"M": (0.8, 1.3), "pc0": (150.0, 600.0)}, 12, seed=5)
    victim = samples.to_dict(orient="records")[7]
    cloudpickle.register_pickle_by_value(sys.modules[__name__])  # the workers cannot import this file
    cluster = distributed.LocalCluster(
        n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0", host="127.0.0.1"
    )
    try:
        with cluster, distributed.Client(cluster) as client:
            first = client.run(os.getpid)
            remote = study(
                DiesOnce(NATIVE, victim, tmp_path / "died"), samples, TESTS, client=client, group_size=4, progress=False
            )
            assert client.run(os.getpid) != first  # the worker that ran the study is a new process
    finally:
        cloudpickle.unregister_pickle_by_value(sys.modules[__name__])
    local = study(NATIVE, samples, TESTS, progress=False)
    pd.testing.assert_frame_equal(remote.frame, local.frame, check_exact=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(processes):
    for process in processes:
        if process.poll() is None:
            process.terminate()
    for process in processes:
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def test_study_through_a_scheduler_and_workers_started_as_separate_processes(tmp_path):
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    dask = [sys.executable, "-m", "dask"]  # the venv's python runs the workers: same packages
    log = open(tmp_path / "cluster.log", "w")
    processes = [
        subprocess.Popen(
            dask + ["scheduler", "--host", "127.0.0.1", "--port", str(port), "--dashboard-address", "127.0.0.1:0"],
            stdout=log,
            stderr=subprocess.STDOUT,
            cwd=tmp_path,
        )
    ]
    try:
        for i in range(2):
            processes.append(
                subprocess.Popen(
                    dask
                    + [
                        "worker",
                        address,
                        "--nthreads",
                        "1",
                        "--host",
                        "127.0.0.1",
                        "--dashboard-address",
                        "127.0.0.1:0",
                        "--name",
                        f"worker-{i}",
                        "--local-directory",
                        str(tmp_path / f"w{i}"),
                    ],
                    stdout=log,
                    stderr=subprocess.STDOUT,
                    cwd=tmp_path,
                )
            )
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            samples = latin_hypercube({"M": (0.8, 1.3), "pc0": (150.0, 600.0)}, 10, seed=2)
            remote = study(NATIVE, samples, TESTS, client=client, progress=False)
            assert sorted(
                client.scheduler_info()["workers"][w]["name"] for w in client.scheduler_info()["workers"]
            ) == ["worker-0", "worker-1"]
        local = study(NATIVE, samples, TESTS, progress=False)
        pd.testing.assert_frame_equal(remote.frame, local.frame, check_exact=True)
    finally:
        started = time.monotonic()
        stop(processes[1:] + processes[:1])
        log.close()
        assert time.monotonic() - started < 60
    assert all(process.returncode is not None for process in processes)


def test_the_tutorials_dask_script_runs_as_a_script(tmp_path):
    page = (ROOT / "docs" / "tutorials" / "dask_study.md").read_text()
    [script] = [block for block in re.findall(r"```python\n(.*?)```", page, re.S) if "LocalCluster(" in block]
    (tmp_path / "readme_dask.py").write_text(script)
    shutil.copytree(ROOT / "examples" / "data", tmp_path / "examples" / "data")
    run = subprocess.run(
        [sys.executable, "readme_dask.py"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=600,
        env=dict(os.environ, MPLBACKEND="Agg"),
    )
    assert run.returncode == 0, run.stderr[-3000:]
    # The synthetic data's generating parameters (examples/data/make_synthetic_clay.py), within 1 %.
    fitted = {line.split()[0]: float(line.split()[1]) for line in run.stdout.splitlines()[1:]}
    assert fitted == pytest.approx({"M": 0.95, "lam": 0.18, "kappa": 0.035, "pc": 400.0}, rel=0.01)
    assert (tmp_path / "fit.png").stat().st_size > 10_000
