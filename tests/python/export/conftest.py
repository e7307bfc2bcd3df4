"""Fixtures of the export tests: our C hosts of the UMAT and UDSM interfaces, compiled once,
the exported libraries they load, and the runs of a path through them."""
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import abstract  # noqa: F401  (the base classes first)
import abstract_models

import abstract_export

DRIVERS = Path(__file__).resolve().parents[2] / "drivers"


@pytest.fixture(scope="session")
def drivers(tmp_path_factory):
    """The compiled C hosts: {"umat": path, "udsm": path}."""
    cc = shutil.which("gcc") or shutil.which("cc")
    if cc is None:
        pytest.fail("the export tests need a C compiler (gcc) for their host drivers")
    out = tmp_path_factory.mktemp("drivers")
    built = {}
    for name in ("umat", "udsm"):
        target = out / f"{name}_driver"
        subprocess.run([cc, "-O2", "-Wall", "-Werror", "-o", str(target), str(DRIVERS / f"{name}_driver.c"), "-ldl",
                        "-lpthread"], check=True)
        built[name] = target
    return built


def cam_clay(**changes):
    parameters = dict(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)
    parameters.update(changes)
    return abstract_models.ModifiedCamClay(**parameters)


def implicit_cam_clay():
    import abstract_records

    model = cam_clay()
    model.settings = abstract_records.Settings(solver="Implicit")
    return model


def von_mises():
    return abstract_models.VonMises(E=2.0e5, nu=0.3, sigma_y=250.0, H=1.0e4)


@pytest.fixture(scope="session")
def libraries(tmp_path_factory):
    """Exported libraries, by name, both interfaces in each."""
    out = tmp_path_factory.mktemp("libraries")
    made = {}
    for name, model, options in [
        ("mcc", cam_clay(), {}),
        ("mcc_props", cam_clay(), {"parameters": "props"}),
        ("mcc_updated", cam_clay(void_ratio="updated"), {}),
        ("mcc_implicit", implicit_cam_clay(), {}),
        ("vm", von_mises(), {}),
        ("vm_kratos", von_mises(), {"umat_order": "kratos"}),
    ]:
        path = out / f"lib{name}.so"
        abstract_export.export(model, path, interface=["umat", "udsm"], **options)
        made[name] = path
    return made


def _numbers(text):
    return np.array([float(x) for x in text.split()]) if text.strip() else np.zeros(0)


def run_umat(driver, library, stress, statev, increments, *, ndi=3, nshr=3, props=(), null_pnewdt=False,
             threads=1, cmname=None):
    """Runs a path through the UMAT host; returns (stresses, statevs, tangents, pnewdts) per increment
    in the host's conventions (tangents ntens x ntens, row i = d stress_i)."""
    increments = np.atleast_2d(increments)
    ntens = increments.shape[1]
    lines = [f"{ndi} {nshr} {ntens} {len(statev)} {len(props)}", " ".join(map(repr, map(float, props))),
             " ".join(map(repr, map(float, stress))), " ".join(map(repr, map(float, statev))), str(len(increments))]
    lines += [" ".join(map(repr, map(float, row))) for row in increments]
    command = [str(driver), str(library), "--threads", str(threads)]
    if null_pnewdt:
        command.append("--null-pnewdt")
    if cmname is not None:
        command += ["--cmname", cmname]
    done = subprocess.run(command, input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    stresses, states, tangents, pnewdts = [], [], [], []
    for line in done.stdout.splitlines():
        s, v, d, p = line.split("|")
        stresses.append(_numbers(s))
        states.append(_numbers(v))
        tangents.append(_numbers(d).reshape(ntens, ntens).T)  # column-major
        pnewdts.append(None if p.strip() == "null" else float(p))
    return np.array(stresses), np.array(states), np.array(tangents), pnewdts


def run_udsm(driver, library, stress, increments, *, props=(), imod=1):
    """Runs a path through the UDSM host; returns (header lines, stresses, states, tangents, ipl, iAbort)."""
    lines = [str(len(props)), " ".join(map(repr, map(float, props))), " ".join(map(repr, map(float, stress))),
             str(len(increments))] + [" ".join(map(repr, map(float, row))) for row in increments]
    done = subprocess.run([str(driver), str(library), "--imod", str(imod)], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, check=True)
    out = done.stdout.splitlines()
    header, rows = out[:3], out[3:]
    stresses, states, tangents, ipl, aborts = [], [], [], [], []
    for line in rows:
        s, v, d, flags = line.split("|")
        stresses.append(_numbers(s))
        states.append(_numbers(v))
        tangents.append(_numbers(d).reshape(6, 6).T)
        a, b = flags.split()
        ipl.append(int(a))
        aborts.append(int(b))
    return header, np.array(stresses), np.array(states), np.array(tangents), ipl, aborts
