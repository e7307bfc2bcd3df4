"""Finite-element benchmark: the thick-walled cylinder of examples/thick_cylinder.py (48 cells,
192 quadrature points, 16 displacement steps) with each tangent, for the native and the Python
von Mises models and for the native and Python Modified Cam Clay (cylinder expanded from an
isotropic stress). Reports the Newton iterations per step, the material-point solves, the CPU
time spent in the material and the solves per CPU second, side by side in one run.

    .venv/bin/python -m benchmarks.fe_cylinder
"""

import time

import numpy as np

import abstract_fe
import abstract_models
from abstract_lab.models import VonMises as PythonVonMises
from abstract_lab.reference import ModifiedCamClay as PythonModifiedCamClay

E, NU, SIGMA_Y = 210e3, 0.49, 240.0
CAM_CLAY = dict(M=1.0, kappa=0.05, nu=0.3, e0=1.0, pc=130.0)
REFERENCE = abstract_fe.ThickCylinder(1.0, 2.0, E, NU, SIGMA_Y)
U_VON_MISES = np.linspace(0.0, 1.5 * float(REFERENCE.inner_displacement(2.0)), 17)[1:]
U_CAM_CLAY = np.linspace(0.0, 0.03, 17)[1:]

CASES = {
    "von Mises, native": (lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), {}),
    "von Mises, Python (abstract_lab)": (lambda: PythonVonMises(E=E, nu=NU, sigma_y=SIGMA_Y), {}),
    "Cam Clay, native": (lambda: abstract_models.ModifiedCamClay(lam=0.2, **CAM_CLAY), "mcc"),
    "Cam Clay, Python": (lambda: PythonModifiedCamClay(lam=0.2, **CAM_CLAY), "mcc"),
}


# Enough Newton iterations for the linearly converging elastic tangent: every case converges
# without cutting a step, so that the iteration counts compare the tangents alone.
MAX_ITERATIONS = 40


def run(factory, kind, tangent):
    if kind == "mcc":
        return abstract_fe.thick_cylinder(
            factory,
            u_steps=U_CAM_CLAY,
            tangent=tangent,
            max_iterations=MAX_ITERATIONS,
            initial_stress=[100, 100, 100, 0, 0, 0],
            outer_pressure=100.0,
        )
    return abstract_fe.thick_cylinder(factory, u_steps=U_VON_MISES, tangent=tangent, max_iterations=MAX_ITERATIONS)


def main():
    print(
        f"{'material':34} {'tangent':10} {'Newton/step':>11} {'max':>4} {'cuts':>4} {'solves':>7} "
        f"{'material CPU s':>14} {'solves/CPU s':>12} {'analysis CPU s':>14}"
    )
    curves = {}
    for name, (factory, kind) in CASES.items():
        for tangent in abstract_fe.TANGENTS:
            started = time.process_time()
            try:
                result = run(factory, kind, tangent)
            except abstract_fe.StepCutError as error:
                print(f"{name:34} {tangent:10} did not finish: {str(error)[:120]}")
                continue
            total = time.process_time() - started
            history, material = result.history, result.material
            curves[name, tangent] = result.curve["p"]
            print(
                f"{name:34} {tangent:10} {np.mean(history.step_iterations):11.2f} {max(history.step_iterations):4d} "
                f"{sum(history.cuts):4d} {material.solves:7d} {material.solve_time:14.2f} "
                f"{material.solves / material.solve_time:12.0f} {total:14.2f}"
            )
            print(f"{'':34} iterations per step: {history.step_iterations}")
    for model in ("von Mises", "Cam Clay"):
        python_name = [k for k in CASES if k.startswith(model) and "Python" in k][0]
        native, python = curves[f"{model}, native", "consistent"], curves[python_name, "consistent"]
        difference = np.max(np.abs(python[1:] / native[1:] - 1))  # the start is p = 0 for von Mises
        print(f"{model}: largest relative difference native / Python pressure {difference:.1e}")


if __name__ == "__main__":
    main()
