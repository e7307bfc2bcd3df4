"""The integration check of a verification (``integration``)."""

from __future__ import annotations

import copy
import math
import types
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .limits import (
    COARSE_FACTOR,
    ELASTIC_PIECES,
    ELASTIC_TOLERANCE,
    FAILED,
    NOT_APPLICABLE,
    ORDER_MARGIN,
    PASSED,
    SAMPLING_FAILURE_SHARE,
    STIFFNESS_CHANGE,
    STIFFNESS_VARIES,
)
from .report import CheckResult, Worst, _message, _vector
from .sampling import Sampler, _integration_error, _relative_difference, _unit

FloatArray = NDArray[np.float64]


def _overrides_solve(model: Any) -> bool:
    """True when a Python class of the model defines its own solve (the native ones do not count)."""
    return any(
        isinstance(vars(cls).get("solve"), (types.FunctionType, staticmethod, classmethod))
        for cls in type(model).__mro__
    )


def check(v: Sampler) -> None:
    """Plastic increments end on the surface, element tests converge at the method's order, coarse,
    unload-reload and elastic increments agree with fine ones; records ``integration``."""
    notes: list[str] = []
    failing: list[int] = []
    worst, worst_score, hint = None, -math.inf, None
    parts: dict[str, list[int]] = {}  # part -> [failed, cases]

    def count(part: str, failed: bool) -> None:
        tally = parts.setdefault(part, [0, 0])
        tally[0] += int(failed)
        tally[1] += 1

    def fail(part: str, index: int, score: float, record: Worst, why: str) -> None:
        nonlocal worst, worst_score, hint
        count(part, True)
        failing.append(index)
        if score > worst_score:
            worst, worst_score, hint = record, score, why

    starts = v.plastic_starts()
    picks: Any = v.rng.choice(len(starts), size=min(len(starts), v.cases(4)), replace=False) if starts else []
    chosen = [starts[int(j)] for j in picks]
    # (a) on the surface after plastic increments
    worst_f = 0.0
    for index in chosen:
        sigma, k = v.state_record(index)
        small_passed = False
        for fraction in (0.05, 0.5):
            Delta = v.loading_increment(index, fraction)
            if Delta is None:
                continue
            try:
                new_sigma, new_k = v.solve(sigma, k, Delta)
            except Exception as error:
                if small_passed and not _integration_error(error):  # it may leave the model's domain
                    notes.append(
                        f"a plastic increment from state {index} raised {_message(error)}, a tenth of "
                        "it did not: the larger one may leave the model's domain"
                    )
                    continue
                fail(
                    "plastic increments",
                    index,
                    math.inf,
                    v.worst_at(index, math.inf, v.FTOL, "|f| after a plastic increment", error=error),
                    "a plastic increment from the surface raised (a drift correction that does not converge "
                    "usually means that df/dsigma' or H does not belong to f)",
                )
                continue
            small_passed = True
            value = abs(v.f(new_sigma, new_k))
            worst_f = max(worst_f, value)
            if value > v.FTOL:
                fail(
                    "plastic increments",
                    index,
                    value / v.FTOL,
                    v.worst_at(index, value, v.FTOL, "|f| after a plastic increment"),
                    off_surface_hint(v, value),
                )
            else:
                count("plastic increments", False)
    # (b) convergence with the increment size and (c) coarse increments, on element tests
    order = 5.0 if v.settings.method == "RKDP" else 2.0
    orders, coarse_errors = [], []
    # (not from states where the elastic stiffness changes several times over along the
    # increment's elastic trial: near a point where it vanishes the substepping of a coarse
    # increment does not show the scheme's order)
    element_tests, stiffness_skips = 0, 0
    for index in chosen:
        if element_tests >= v.cases(24):
            break
        sigma, k = v.state_record(index)
        Delta = v.loading_increment(index, 1.0, spread=0.3)
        if Delta is None:
            continue
        try:
            trial = sigma + v.D_e(sigma, k) @ Delta
        except Exception:  # reported by the elasticity check
            continue
        if v.stiffness_change(sigma, [0.5 * (sigma + trial), trial], k) > STIFFNESS_CHANGE:
            stiffness_skips += 1
            continue
        element_tests += 1
        try:
            try:
                observed, differences = convergence(v, sigma, k, Delta)
                coarse, reference = coarse_error(v, sigma, k, Delta)
            except Exception as error:  # again with a quarter of the strain, which may stay in the domain
                if _integration_error(error):
                    raise
                Delta = 0.25 * Delta
                observed, differences = convergence(v, sigma, k, Delta)
                coarse, reference = coarse_error(v, sigma, k, Delta)
                notes.append(
                    f"an element test from state {index} raised {_message(error)}; a quarter of its "
                    "strain did not (the full one may leave the model's domain) and was checked instead"
                )
        except Exception as error:
            fail(
                "element tests",
                index,
                math.inf,
                v.worst_at(index, math.inf, 0.0, "element test", error=error),
                "an element test from the surface failed (the integration itself, or the model with a quarter "
                "of the strain too): see the message",
            )
            continue
        if observed is not None:
            orders.append(observed)
        coarse_errors.append(coarse)
        required = min(order, 2.0) - ORDER_MARGIN
        if observed is not None and observed < required:
            fail(
                "orders of convergence",
                index,
                1e6 * (order - observed),
                v.worst_at(
                    index,
                    observed,
                    required,
                    "observed order of convergence",
                    "differences between results with 2, 4, 8, 16 increments: "
                    + ", ".join(f"{d:.2e}" for d in differences),
                ),
                "the results converge at first order as the increments shrink: f, its derivatives and H do not "
                "belong together (a wrong df/dsigma', dg/dsigma' or H lets each substep drift off the surface "
                "and the drift correction pulls it back)",
            )
        else:
            count("orders of convergence", False)
            if observed is not None and observed < order - ORDER_MARGIN:
                notes.append(
                    f"an element test from state {index} converges at order {observed:.1f}, below the "
                    f"{order:g} of {v.settings.method}: part of the model (a state variable updated "
                    "outside the plastic multiplier, a stiffness held over an increment) is of lower "
                    "order"
                )
        limit = COARSE_FACTOR * v.STOL
        if coarse > limit:
            fail(
                "coarse element tests",
                index,
                coarse / limit,
                v.worst_at(
                    index,
                    coarse,
                    limit,
                    "relative difference between 2 increments and a fine reference",
                    f"the reference ends at sigma' = {_vector(reference)}",
                ),
                "results with coarse increments are off by far more than STOL allows: the error estimate of "
                "the substeps does not see the error (a state variable that is zero or negative defeats its "
                "relative error; a D_e that depends on the increment inconsistently)",
            )
        else:
            count("coarse element tests", False)

    def judged(
        part: str, candidates: Iterable[int], wanted: int, compute: Callable[[int], Any], what: str, why: str
    ) -> Iterator[tuple[int, Any]]:
        """The outcomes of compute at the candidates until ``wanted`` cases ran: a case that
        raises fails the part, one where the stiffness varies too much is left out."""
        nonlocal stiffness_skips
        ran = 0
        for index in candidates:
            if ran >= wanted:
                break
            try:
                outcome = compute(index)
            except Exception as error:
                ran += 1
                fail(part, index, math.inf, v.worst_at(index, math.inf, 0.0, what, error=error), why)
                continue
            if isinstance(outcome, str):  # STIFFNESS_VARIES
                stiffness_skips += 1
            elif outcome is not None:
                ran += 1
                yield index, outcome

    # (d) unload-reload from the surface against fine increments, at states where the elastic
    # stiffness stays of one size along the chord (not near an apex where it vanishes)
    for index, result in judged(
        "unload-reload increments",
        [i for i in chosen if v.states[i].kind == "surface"],
        v.cases(12),
        lambda index: unload_reload(v, index),
        "unload-reload increment",
        "an unload-reload increment failed",
    ):
        misfit, limit, details, detected = result
        if misfit > limit:
            fail(
                "unload-reload increments",
                index,
                misfit / limit,
                v.worst_at(
                    index,
                    misfit,
                    limit,
                    "misfit of one unload-reload increment against 100 pieces / stress change",
                    details,
                ),
                "an increment that unloads from the surface and reloads past it is integrated as if it were "
                "plastic from the start: the unload-reload decision misses it (LTOL, or a df/dsigma' of the "
                "wrong sign)"
                if detected is not True
                else "the unload-reload was detected, but one increment ends elsewhere than 100 pieces: the elastic "
                "part of a large increment is inaccurate (a D_e that depends on the stress but ignores "
                "Delta_epsilon; return the secant stiffness of the increment)",
            )
        else:
            count("unload-reload increments", False)
    # (e) elastic increments inside the surface: one increment against 50 pieces of it
    for index, outcome in judged(
        "elastic increments",
        elastic_starts(v),
        v.cases(8),
        lambda index: elastic_increment(v, index),
        "elastic increment",
        "an elastic increment inside the yield surface failed",
    ):
        misfit, limit, details = outcome
        if misfit > limit:
            fail(
                "elastic increments",
                index,
                misfit / limit,
                v.worst_at(
                    index,
                    misfit,
                    limit,
                    f"misfit of one elastic increment against {ELASTIC_PIECES} pieces / stress change",
                    details,
                ),
                f"the same elastic strain gives another stress in one increment than in {ELASTIC_PIECES} pieces, "
                "by more than the change of D_e along the path explains: D_e depends on the size of the increment "
                "(Delta_epsilon) in a way that does not integrate; return a stiffness of the stress and state "
                "alone, or the secant stiffness of the elastic law over the increment",
            )
        else:
            count("elastic increments", False)
    # (f) the plastic sampling paths: most of them stopping with an error is a failure
    stopped = len(v.sampling_failures)
    if stopped >= 2 and stopped > SAMPLING_FAILURE_SHARE * len(v.paths):
        first_start, first_error = v.sampling_failures[0]
        fail(
            "plastic sampling paths",
            first_start,
            math.inf,
            v.worst_at(
                first_start,
                stopped / len(v.paths),
                SAMPLING_FAILURE_SHARE,
                f"share of the plastic sampling paths that raised ({stopped} of {len(v.paths)})",
                error=first_error,
            ),
            f"{stopped} of {len(v.paths)} plastic strain paths from the surface stopped with an error (more "
            f"than {SAMPLING_FAILURE_SHARE:.0%} of them): a model whose integration fails that often on "
            "admissible loading has not passed; see the message",
        )
        parts["plastic sampling paths"] = [stopped, len(v.paths)]
    if stiffness_skips:
        notes.append(
            f"{stiffness_skips} state(s) had no element test, unload-reload or elastic increment: the "
            f"elastic stiffness changes by more than a factor of {STIFFNESS_CHANGE:g} along the increment "
            "(near a point where it vanishes, such as the apex of a pressure-dependent model)"
        )
    cases = sum(tally[1] for tally in parts.values())
    resolution = f_resolution(v, chosen)
    if resolution > v.FTOL:
        units = (
            f"FTOL = {v.FTOL:g} is below what f can resolve at these stresses (a few units in the last "
            f"place of the stress change f by {resolution:.2g}), so the drift correction cannot always reach "
            f"it: raise FTOL to about {10 * resolution:.1g}, or use units that keep the stresses near 1 to "
            "1000 (kPa or MPa rather than Pa)"
        )
        if failing:
            hint = units
        else:
            notes.append(units)
    if failing:
        summary = "; ".join(f"{tally[0]} of {tally[1]} {part} failed" for part, tally in parts.items() if tally[0])
        v.checks["integration"] = CheckResult(
            "integration",
            FAILED,
            summary,
            worst=worst,
            hint=hint,
            failing=sorted(set(failing)),
            cases=cases,
            notes=notes,
        )
    elif cases == 0:
        v.checks["integration"] = CheckResult(
            "integration", NOT_APPLICABLE, "no state on the surface to start plastic increments from", notes=notes
        )
    else:
        text = [
            f"|f| <= FTOL after {parts.get('plastic increments', [0, 0])[1]} plastic increments (worst {worst_f:.1e})"
        ]
        if "orders of convergence" in parts:
            text.append(
                "element tests converge at order "
                + (", ".join(f"{o:.1f}" for o in orders) or "(at the rounding floor)")
                + f" with {v.settings.method}"
            )
        if coarse_errors:
            text.append(f"2 increments within {max(coarse_errors):.1e} of fine ones")
        if "unload-reload increments" in parts:
            text.append(f"{parts['unload-reload increments'][1]} unload-reload increments match 100 pieces")
        if "elastic increments" in parts:
            text.append(f"{parts['elastic increments'][1]} elastic increments match {ELASTIC_PIECES} pieces")
        v.checks["integration"] = CheckResult("integration", PASSED, "; ".join(text), cases=cases, notes=notes)


def f_resolution(v: Sampler, indices: Sequence[int]) -> float:
    """How much f changes over a few units in the last place of the stress, at the worst of
    the given states: no drift correction can bring |f| below that."""
    resolution = 0.0
    for index in indices:
        sigma, k = v.state_record(index)
        try:
            a = v.gradient(sigma, k)
        except Exception:
            continue
        if np.all(np.isfinite(a)):
            resolution = max(resolution, 4.0 * np.finfo(float).eps * float(np.abs(a) @ np.abs(sigma)))
    return resolution


def off_surface_hint(v: Sampler, value: float) -> str:
    """The usual cause of a stress that ends off the surface after a plastic increment, for a
    model with or without a Python override of solve."""
    if _overrides_solve(v.model):
        return (
            "the stress ends off the yield surface after a plastic increment: the Python override of solve "
            "changes the stress or state after the drift correction"
        )
    return (
        f"the stress ends off the yield surface after a plastic increment: f is {value:.3g} from zero at "
        "the stress and state variables the model returns, above FTOL. The model does not override solve, so "
        "the integration's own drift correction ended within FTOL at other values: compute_f depends on more "
        "than its arguments (an attribute, or the stress or state stored in the model), or "
        "set_state_variables and get_state_variables change the values (rounding, a copy in lower precision)"
    )


def one_substep_settings(v: Sampler) -> Any:
    settings = copy.copy(v.settings)
    settings.STOL = 1e300  # every increment in one substep: the scheme's own order shows
    return settings


def convergence(v: Sampler, sigma: FloatArray, k: FloatArray, Delta: FloatArray) -> tuple[float | None, list[float]]:
    results = []
    settings = one_substep_settings(v)
    for n in (2, 4, 8, 16):
        stresses, states = v.path(sigma, k, np.tile(Delta / n, (n, 1)), settings)
        results.append((stresses[-1], states[-1]))
    differences = [v.error(*results[i], *results[i + 1]) for i in range(3)]
    floor = 1e-9
    observed = [
        math.log2(differences[i] / differences[i + 1])
        for i in range(2)
        if differences[i + 1] > floor and differences[i] > 0.0
    ]
    return (max(observed) if observed else None), differences


def coarse_error(v: Sampler, sigma: FloatArray, k: FloatArray, Delta: FloatArray) -> tuple[float, FloatArray]:
    stresses, states = v.path(sigma, k, np.tile(Delta / 2, (2, 1)))
    fine = copy.copy(v.settings)  # the reference: 16 increments, RKDP at a hundredth of STOL
    fine.method = "RKDP"
    fine.STOL = max(v.STOL * 1e-2, 1e-12)
    fine_stresses, fine_states = v.path(sigma, k, np.tile(Delta / 16, (16, 1)), fine)
    return v.error(stresses[-1], states[-1], fine_stresses[-1], fine_states[-1]), fine_stresses[-1]


def elastic_starts(v: Sampler) -> list[int]:
    """States strictly inside the surface, where an elastic increment starts."""
    return [
        i for i, s in enumerate(v.states) if s.kind in ("interior", "start") and v.f(s.sigma_prime, s.state) < -v.FTOL
    ]


def elastic_increment(v: Sampler, index: int) -> tuple[float, float, str] | str | None:
    """One elastic increment from an inside state against the same strain in pieces: the
    misfit over the stress change, its limit and the numbers (None when the increment
    leaves the elastic region, STIFFNESS_VARIES when D_e changes too much along it).

    Whatever the elastic law, the pieces converge to its path-independent result; one
    increment may differ from it only by what the change of the stiffness along the path
    explains (a stiffness taken at the start of the increment; nothing for a secant one)."""
    sigma, k = v.state_record(index)
    d = _unit(v.rng.normal(size=6))
    t_s, _ = v.surface_along(sigma, d, k, 1e-3 * v.R, 1e6 * v.R)
    if t_s is None:
        return None
    reach = 0.5 * t_s
    if v.stiffness_change(sigma, [sigma + 0.5 * reach * d, sigma + reach * d], k) > STIFFNESS_CHANGE:
        return STIFFNESS_VARIES
    D0 = v.D_e(sigma, k)
    Delta = np.asarray(np.linalg.solve(D0, reach * d), dtype=float)
    one, k_one = v.solve(sigma, k, Delta)
    stresses, states = v.path(sigma, k, np.tile(Delta / ELASTIC_PIECES, (ELASTIC_PIECES, 1)))
    rows = list(zip(stresses, states)) + [(one, k_one)]
    if not all(v.f(row_sigma, row_k) < -v.FTOL for row_sigma, row_k in rows):
        return None
    end, k_end = stresses[-1], states[-1]
    change = float(np.max(np.abs(end - sigma)))
    if change == 0.0:
        return None
    misfit = float(np.max(np.abs(one - end)))
    explained = float(np.max(np.abs((v.D_e(end, k_end) - D0) @ Delta)))
    limit = (2.0 * explained + ELASTIC_TOLERANCE * change) / change
    detail = (
        f"one increment ends at {_vector(one)}, {ELASTIC_PIECES} pieces at {_vector(end)}; the change of "
        f"D_e along the path accounts for {explained:.3g}"
    )
    return misfit / change, limit, detail


def unload_reload(v: Sampler, index: int) -> tuple[float, float, str, bool | None] | str | None:
    sigma, k = v.state_record(index)
    a = v.gradient(sigma, k)
    if not (np.all(np.isfinite(a)) and np.any(a != 0.0)):
        return None
    normal = _unit(a)
    tangent = v.rng.normal(size=6)
    tangent = _unit(tangent - (tangent @ normal) * normal)
    w = _unit(tangent - 0.3 * normal)
    size = v.local_size(index)
    t_s, _ = v.surface_along(sigma - 1e-9 * size * normal, w, k, 1e-4 * size, 1e3 * size)
    if t_s is None or t_s < 1e-6 * size:
        return None
    if v.stiffness_change(sigma, [sigma + 0.5 * t_s * w, sigma + t_s * w], k) > STIFFNESS_CHANGE:
        return STIFFNESS_VARIES
    C = v.compliance(sigma, k)
    Delta = C @ (1.5 * t_s * w)
    one, k_one = v.solve(sigma, k, Delta)
    stresses, states = v.path(sigma, k, np.tile(Delta / 100, (100, 1)))
    change = float(np.max(np.abs(stresses[-1] - sigma)))
    misfit = _relative_difference(one, stresses[-1], change)
    # What the model's own elastic stiffness costs over one large increment (nothing for a
    # secant stiffness, first order for a tangent one): the same comparison on the elastic
    # stretch of the chord.
    elastic = C @ (0.9 * t_s * w)
    one_elastic, _ = v.solve(sigma, k, elastic)
    pieces_elastic, _ = v.path(sigma, k, np.tile(elastic / 100, (100, 1)))
    elastic_misfit = float(np.max(np.abs(one_elastic - pieces_elastic[-1])))
    limit = max(0.05, COARSE_FACTOR * v.STOL) + 3.0 * elastic_misfit / change
    diagnostics = getattr(v.model, "diagnostics", None)
    detail = (
        f"one increment ends at {_vector(one)}, 100 pieces at {_vector(stresses[-1])}; on the elastic "
        f"stretch alone they differ by {elastic_misfit:.3g}"
    )
    detected = None
    if diagnostics is not None:
        v.solve(sigma, k, Delta)
        detected = bool(v.model.diagnostics.unload_reload)
        detail += f"; unload_reload = {detected}"
    return misfit, limit, detail, detected
