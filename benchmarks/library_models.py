"""Benchmark of a model from a compiled library against our native model of the same kind.

A drained triaxial test of 400 increments (20 % axial strain) on OpenGeoSys's MFront Modified
Cam Clay (ModCamClay_semiExpl, loaded as an abstract_models.LibraryModel) and on our native
abstract_models.ModifiedCamClay with the same parameters (M 1.0, lambda 0.15, kappa 0.02,
nu 0.25, v0 1.9, from a normally consolidated p' = 200 kPa), on the native driver, CPU time,
best of --repeat, side by side in one run; then the same for the Fortran von Mises UMAT of the
tests against our native VonMises. Target: the MFront Cam Clay at most 2x our native Cam Clay.
Needs ogs (the `import` extra) and gfortran. Run from the repository root:

    .venv/bin/python -m benchmarks.library_models [--repeat 5]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import tempfile
import time
from pathlib import Path

import numpy as np

import abstract_models
from abstract_lab import drained_triaxial
from abstract_lab.libraries import ogs_mfront_library

ROOT = Path(__file__).resolve().parents[1]
M, LAM, KAPPA, NU, V0, P0 = 1.0, 0.15, 0.02, 0.25, 1.9, 200.0
START = np.array([P0, P0, P0, 0.0, 0.0, 0.0])


def cpu(function, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        function()
        best = min(best, time.process_time() - start)
    return best


def mfront_cam_clay(library):
    model = abstract_models.LibraryModel(
        library, interface="mfront", symbol="ModCamClay_semiExpl", parameters=[NU, M, KAPPA, LAM, 10.0, V0]
    )
    state = model.get_state_variables()
    state[model.state_variable_names.index("PreConsolidationPressure")] = P0
    state[model.state_variable_names.index("VolumeRatio")] = V0
    model.set_state_variables(state)
    return model


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs (other work on the machine counts)")
    library = ogs_mfront_library()
    native = abstract_models.ModifiedCamClay(M=M, lam=LAM, kappa=KAPPA, nu=NU, e0=V0 - 1.0, pc=P0)

    def run(model, state, tolerance):
        return drained_triaxial(model, 0.2, 400, sigma_prime_tilde=START, state=state, subincrement_tolerance=tolerance)

    imported = mfront_cam_clay(library)
    # the start states, taken once: a run leaves each model at the end of its path
    start_state = imported.get_state_variables()
    native_state = native.get_state_variables()
    # The behaviour integrates to first order in the increment (its bulk modulus is held over
    # each one): the driver splits increments until two halves agree to its sub-increment
    # tolerance, so the ratio depends on it; our native model controls its own error.
    for tolerance in (1e-5, 1e-4, 1e-3, None):
        calls = imported.calls
        result = run(imported, start_state, tolerance)
        calls = imported.calls - calls
        t_mfront = cpu(lambda: run(imported, start_state, tolerance), args.repeat)
        t_native = cpu(lambda: run(native, native_state, tolerance), args.repeat)
        label = "off" if tolerance is None else f"{tolerance:g}" + (" (the default)" if tolerance == 1e-5 else "")
        print(
            f"drained triaxial, 400 increments, sub-increment tolerance {label}: MFront Cam Clay "
            f"{t_mfront * 1e3:.2f} ms ({calls} library calls, {int(np.sum(result.subincrements))} pieces), "
            f"native Cam Clay {t_native * 1e3:.2f} ms, ratio {t_mfront / t_native:.2f} (target at most 2)"
        )
    with tempfile.TemporaryDirectory() as directory:
        umat = Path(directory) / "libvm_umat.so"
        sources = ROOT / "tests" / "python" / "library"
        subprocess.run(
            [
                "gfortran",
                "-shared",
                "-fPIC",
                "-O2",
                "-o",
                str(umat),
                str(sources / "vm_return.f90"),
                str(sources / "vm_umat.f90"),
            ],
            check=True,
        )
        E, nu, sy, H = 1.0e4, 0.3, 100.0, 1.0e3
        library_vm = abstract_models.LibraryModel(str(umat), interface="umat", parameters=[E, nu, sy, H], state=[0.0])
        native_vm = abstract_models.VonMises(E=E, nu=nu, sigma_y=sy, H=H)
        start = np.array([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
        t_umat = cpu(
            lambda: drained_triaxial(library_vm, 0.05, 400, sigma_prime_tilde=start, state=np.zeros(1)), args.repeat
        )
        # one solve, on the native path driver: the library's own cost against our model's
        increments = np.tile(np.array([5e-4, -2.5e-4, -2.5e-4, 0.0, 0.0, 0.0]), (1000, 1))

        def path(model, state):
            model.set_sigma_prime_tilde(START)
            model.set_state_variables(state)
            abstract_models.integrate_path(model, increments)

        t_path_mfront = cpu(lambda: path(imported, start_state), args.repeat) / 1000
        t_path_native = cpu(lambda: path(native, native_state), args.repeat) / 1000
        print(
            f"one solve (a strain path of 1000 increments): MFront Cam Clay {t_path_mfront * 1e6:.2f} us, native "
            f"Cam Clay {t_path_native * 1e6:.2f} us, ratio {t_path_mfront / t_path_native:.2f}"
        )
        t_vm = cpu(
            lambda: drained_triaxial(native_vm, 0.05, 400, sigma_prime_tilde=start, state=np.array([sy])), args.repeat
        )
        print(
            f"drained triaxial, 400 increments: von Mises UMAT {t_umat * 1e3:.2f} ms, native VonMises "
            f"{t_vm * 1e3:.2f} ms, ratio {t_umat / t_vm:.2f}"
        )


if __name__ == "__main__":
    main()
