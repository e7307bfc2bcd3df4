"""A study of a library model on Dask worker processes: the model travels as its library's path
and parameters, the workers open the library themselves, and the results equal the in-process
run."""

import os

import pandas as pd
import pytest

from abstract_lab import LabTest, grid, study
from abstract_lab.libraries import LibraryModelFactory

distributed = pytest.importorskip("distributed")


def test_study_of_the_umat_on_two_worker_processes_matches_the_in_process_run(vm_umat):
    factory = LibraryModelFactory(
        vm_umat,
        interface="umat",
        parameters={"PROPS(1)": 1.0e4, "PROPS(2)": 0.3, "PROPS(3)": 100.0, "PROPS(4)": 1.0e3},
        state={"STATEV(1)": 0.0},
    )
    tests = [
        LabTest.create("CID", "drained_triaxial", p0=50.0, e0=0.8, axial_strain=0.05, n_steps=20),
        LabTest.create("CIU", "undrained_triaxial", p0=50.0, e0=0.8, axial_strain=0.05, n_steps=20),
    ]
    samples = grid(**{"PROPS(3)": [60.0, 80.0, 100.0, 120.0], "PROPS(4)": [0.0, 500.0, 1000.0]})
    local = study(factory, samples, tests, progress=False)
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0", host="127.0.0.1"
    )
    with cluster, distributed.Client(cluster) as client:
        remote = study(factory, samples, tests, client=client, progress=False)
        pids = client.run(os.getpid)
    assert len(remote.frame) == 24 and not remote.frame["failed"].any()
    pd.testing.assert_frame_equal(remote.frame, local.frame, check_exact=True)
    assert os.getpid() not in pids.values()
