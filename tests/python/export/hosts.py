"""What the export tests share: the models they export, and our C hosts of the UMAT and UDSM
run on a path (the drivers in tests/drivers, compiled by the fixture `drivers`)."""

import subprocess

import numpy as np

import abstract  # noqa: F401  (the base classes first)
import abstract_models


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


def _numbers(text):
    return np.array([float(x) for x in text.split()]) if text.strip() else np.zeros(0)


def run_umat(
    driver, library, stress, statev, increments, *, ndi=3, nshr=3, props=(), null_pnewdt=False, threads=1, cmname=None
):
    """Runs a path through the UMAT host; returns (stresses, statevs, tangents, pnewdts) per increment
    in the host's conventions (tangents ntens x ntens, row i = d stress_i)."""
    increments = np.atleast_2d(increments)
    ntens = increments.shape[1]
    lines = [
        f"{ndi} {nshr} {ntens} {len(statev)} {len(props)}",
        " ".join(map(repr, map(float, props))),
        " ".join(map(repr, map(float, stress))),
        " ".join(map(repr, map(float, statev))),
        str(len(increments)),
    ]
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
    lines = [
        str(len(props)),
        " ".join(map(repr, map(float, props))),
        " ".join(map(repr, map(float, stress))),
        str(len(increments)),
    ] + [" ".join(map(repr, map(float, row))) for row in increments]
    done = subprocess.run(
        [str(driver), str(library), "--imod", str(imod)],
        input="\n".join(lines) + "\n",
        capture_output=True,
        text=True,
        check=True,
    )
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
