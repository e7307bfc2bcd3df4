"""The elasticity check of a verification (``elasticity``)."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .limits import CYCLE_CONVERGENCE, CYCLE_TOLERANCE, FAILED, PASSED, SYMMETRY_TOLERANCE
from .report import CheckResult, _vector
from .sampling import Sampler, _relative_difference, _unit


def check(v: Sampler) -> None:
    """D_e symmetric and positive definite at every state, an elastic load-unload cycle closes;
    records ``elasticity``."""
    failing, worst, worst_score, hint = [], None, -math.inf, None
    for index, s in enumerate(v.states):
        try:
            D = v.D_e(s.sigma_prime, s.state)
        except Exception as error:
            failing.append(index)
            worst, worst_score = v.worst_at(index, math.inf, 0.0, "compute_D_e", error=error), math.inf
            hint = "compute_D_e must accept every stress inside or on the yield surface"
            continue
        if not np.all(np.isfinite(D)):
            failing.append(index)
            if worst_score < math.inf:
                worst, worst_score = v.worst_at(index, math.inf, 0.0, "non-finite entries in D_e"), math.inf
                hint = "D_e has non-finite entries (a division by zero or by a zero p')"
            continue
        size = float(np.max(np.abs(D)))
        asymmetry = float(np.max(np.abs(D - D.T))) / size if size > 0.0 else 0.0
        eigenvalues = np.linalg.eigvalsh(0.5 * (D + D.T))
        definiteness = float(eigenvalues[0] / eigenvalues[-1]) if eigenvalues[-1] > 0.0 else -math.inf
        if asymmetry > SYMMETRY_TOLERANCE:
            failing.append(index)
            score = asymmetry / SYMMETRY_TOLERANCE
            if score > worst_score:
                i, j = np.unravel_index(int(np.argmax(np.abs(D - D.T))), (6, 6))
                worst = v.worst_at(
                    index,
                    asymmetry,
                    SYMMETRY_TOLERANCE,
                    "asymmetry |D_e - D_e^T| / |D_e|",
                    f"D_e[{i}, {j}] = {D[i, j]:.6g} but D_e[{j}, {i}] = {D[j, i]:.6g}",
                )
                worst_score = score
                hint = (
                    "D_e is not symmetric: an elastic stiffness derived from an energy is; look for a "
                    "coupling term put in one triangle only, or a modulus in the wrong place"
                )
        elif definiteness <= 0.0:
            failing.append(index)
            score = 1e12 - definiteness
            if score > worst_score:
                worst = v.worst_at(
                    index,
                    definiteness,
                    0.0,
                    "smallest / largest eigenvalue of D_e",
                    f"eigenvalues {_vector(eigenvalues)}",
                )
                worst_score = score
                hint = (
                    "D_e is not positive definite here: a bulk or shear modulus is zero or negative at this "
                    "stress (for example K proportional to a p' that can reach zero, or a Poisson's ratio "
                    "outside (-1, 0.5))"
                )
    cases = len(v.states)
    cycle = elastic_cycles(v)
    notes: list[str] = []
    if cycle["failing"]:
        if not failing:
            worst, hint = cycle["worst"], cycle["hint"]
        failing += cycle["failing"]
    elif cycle["cases"] == 0:
        notes.append("no elastic load-unload cycle could be run (no stress strictly inside the surface)")
    failing = sorted(set(failing))
    if failing:
        v.checks["elasticity"] = CheckResult(
            "elasticity",
            FAILED,
            f"D_e or an elastic cycle wrong at {len(failing)} of {cases} states",
            worst=worst,
            hint=hint,
            failing=failing,
            cases=cases,
            notes=notes,
        )
    else:
        v.checks["elasticity"] = CheckResult(
            "elasticity",
            PASSED,
            f"D_e symmetric and positive definite at {cases} states; {cycle['cases']} "
            f"elastic load-unload cycles close (worst misfit {cycle['misfit']:.1e})",
            cases=cases,
            notes=notes,
        )


def elastic_cycles(v: Sampler) -> dict[str, Any]:
    interior = [
        i for i, s in enumerate(v.states) if s.kind in ("interior", "start") and v.f(s.sigma_prime, s.state) < -v.FTOL
    ]
    out: dict[str, Any] = {"failing": [], "cases": 0, "misfit": 0.0, "worst": None, "hint": None}
    worst_misfit = -1.0
    for index in interior[: v.cases(8)]:
        sigma, k = v.state_record(index)
        d = _unit(v.rng.normal(size=6))
        t_s, _ = v.surface_along(sigma, d, k, 1e-3 * v.R, 1e6 * v.R)
        reach = t_s if t_s is not None else v.R
        try:
            C = v.compliance(sigma, k)
            misfits = []
            for amplitude in (0.25 * reach, 0.025 * reach):
                Delta = C @ (amplitude * d)
                loaded, k1 = v.solve(sigma, k, Delta)
                if not v.f(loaded, k1) < -v.FTOL:
                    break
                back, k2 = v.solve(loaded, k1, -Delta)
                change = float(np.max(np.abs(loaded - sigma)))
                misfit = max(_relative_difference(back, sigma, change), v.error(sigma * 0, k2, sigma * 0, k))
                misfits.append(misfit)
        except Exception as error:
            out["failing"].append(index)
            out["worst"] = v.worst_at(index, math.inf, CYCLE_TOLERANCE, "elastic cycle", error=error)
            out["hint"] = "an elastic increment inside the yield surface must not fail"
            continue
        if len(misfits) < 2:
            continue
        out["cases"] += 1
        # A stiffness taken at the start of each increment (a tangent) closes a cycle only as the
        # cycle shrinks: the misfit must then fall with the cycle's size.
        closes = misfits[1] <= CYCLE_TOLERANCE or misfits[1] <= CYCLE_CONVERGENCE * misfits[0]
        out["misfit"] = max(out["misfit"], misfits[1])
        if not closes:
            out["failing"].append(index)
            if misfits[1] > worst_misfit:
                worst_misfit = misfits[1]
                out["worst"] = v.worst_at(
                    index,
                    misfits[1],
                    CYCLE_TOLERANCE,
                    "misfit of an elastic load-unload cycle / stress change",
                    f"{misfits[0]:.3g} for a cycle ten times larger: it does not shrink with the cycle",
                )
                out["hint"] = (
                    "an elastic load-unload cycle does not return to its start: the stiffness differs "
                    "between loading and unloading, or an elastic increment changes the state "
                    "variables for good (compute_elastic_state_variable_increment), or the model keeps "
                    "hidden state between calls"
                )
    return out
