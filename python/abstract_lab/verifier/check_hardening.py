"""The hardening check of a verification (``hardening``)."""

from __future__ import annotations

from .limits import NOT_APPLICABLE, PASSED
from .report import CheckResult
from .sampling import Sampler


def check(v: Sampler) -> None:
    """H = sum(H_s) against the change of f along the state's evolution -B_s; records ``hardening``."""
    if v.m == 0:
        v.checks["hardening"] = CheckResult(
            "hardening", NOT_APPLICABLE, "the model has no state variables (no hardening)"
        )
        return
    results = v.derivative_checks
    if not results:
        v.checks["hardening"] = CheckResult("hardening", NOT_APPLICABLE, "no state where H could be computed")
        return
    hardening = any(isinstance(c.details.get("H"), tuple) and c.details["H"] != (0.0, 0.0) for _, c in results)
    result = v.judge(results, ["H"], "hardening", "relative error of")
    if result.status == PASSED:
        result.summary = (
            f"H = sum(H_s) matches the change of f along -B_s at {len(results)} states "
            f"(worst relative error {result.worst.value:.1e})"
            if result.worst
            else result.summary
        )
        if not hardening:
            result.notes.append("H and sum_i df/dk_i B_s_i are zero at every state (no hardening)")
    v.checks["hardening"] = result
