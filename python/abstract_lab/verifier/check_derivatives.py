"""The derivatives check of a verification (``derivatives``)."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ..derivatives import NO_PLASTIC_POTENTIAL, DerivativeCheck, check_derivatives
from ..reference import voigt_to_tensor
from .limits import DERIVATIVE_TOLERANCE, FAILED
from .report import SampledState
from .sampling import Sampler

FloatArray = NDArray[np.float64]


def results_note(results: list[tuple[int, DerivativeCheck]], index: int) -> str:
    for i, c in results:
        if i == index:
            for quantity in c.singular:
                return str(c.notes[quantity])
    return ""


def _dg(model: Any, state: SampledState) -> FloatArray:
    return np.asarray(
        model.compute_derivatives(voigt_to_tensor(state.sigma_prime), state.state.copy()).dg_dsigma_prime, dtype=float
    )


def check(v: Sampler) -> None:
    """df/dsigma' and dg/dsigma' at every state drawn against central differences; records ``derivatives``."""
    results: list[tuple[int, DerivativeCheck]] = []
    raised: list[tuple[int, Exception]] = []
    for index, s in enumerate(v.states):
        v.at(s.sigma_prime, s.state)
        try:
            results.append((index, check_derivatives(v.model, s.sigma_prime, s.state, tolerance=DERIVATIVE_TOLERANCE)))
        except Exception as error:
            raised.append((index, error))
    v.derivative_checks = results
    has_g = callable(getattr(v.model, "compute_g", None))
    quantities = ["df_dsigma_prime"] + (["dg_dsigma_prime"] if has_g else [])
    result = v.judge(results, quantities, "derivatives", "relative error of")
    notes = result.notes
    singular = sorted({i for i, c in results if any(c.status(q) == "singular" for q in quantities)})
    v.singular_states = set(singular)
    if singular:
        notes.append(
            f"{len(singular)} state(s) lie within one finite-difference step of a singular point and "
            f"were not judged (first: state {singular[0]}: {results_note(results, singular[0])})"
        )
    if not has_g:
        associated = all(
            np.allclose(c.details["df_dsigma_prime"][0], _dg(v.model, v.states[i]), rtol=1e-12, atol=0.0)
            for i, c in results[:8]
        )
        notes.append(
            f"dg/dsigma' (the flow direction) not checked: {NO_PLASTIC_POTENTIAL}"
            + (
                "; it equals df/dsigma' (associated flow)"
                if associated
                else "; it differs from df/dsigma' (non-associated flow): give the model a compute_g to have it checked"
            )
        )
    if raised:
        index, exception = raised[0]
        result.status = FAILED
        result.failing = sorted(set(result.failing) | {i for i, _ in raised})
        result.summary = f"compute_f or compute_derivatives raised at {len(raised)} admissible state(s)"
        result.worst = v.worst_at(index, math.inf, DERIVATIVE_TOLERANCE, "derivatives", error=exception)
        result.hint = "the model's functions must accept every stress inside or on the yield surface"
    v.checks["derivatives"] = result
