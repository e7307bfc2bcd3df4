"""The yield surface check of a verification (``yield_surface``)."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .limits import CONTINUITY_TOLERANCE, CONVEXITY_TOLERANCE, FAILED, PASSED
from .report import CheckResult, Worst, _vector
from .sampling import Sampler, _unit

FloatArray = NDArray[np.float64]


def check(v: Sampler) -> None:
    """Every start inside or on the surface, f continuous across it, the elastic region convex;
    records ``yield_surface``."""
    failing: list[int] = []
    worst: Worst | None = None
    hint: str | None = None
    notes: list[str] = []
    problems: list[str] = []
    # every start inside or on the surface
    outside = [(i, v.f(s.sigma_prime, s.state)) for i, s in enumerate(v.states)]
    outside = [(i, f) for i, f in outside if not f <= v.FTOL]
    if outside:
        i, value = max(outside, key=lambda item: item[1])
        failing += [j for j, _ in outside]
        problems.append(f"{len(outside)} of {len(v.states)} starts outside the surface")
        worst = v.worst_at(i, value, v.FTOL, "f at a start (must be at most FTOL)")
        hint = (
            "a start lies outside the yield surface: the first increment would pull it back silently. "
            "Start inside or on the surface (for Cam clay: a preconsolidation pressure of at least p')"
        )
    # Surface points with the initial state variables: those of the drawn states, and of further
    # rays (f alone is cheap) so that a few states still give many chords.
    extra = [v.cast_ray(len(v.rays) + j) for j in range(max(0, 32 - len(v.rays)))] if v.rays else []
    rays = [ray for ray in v.rays + extra if ray["t"] is not None]
    # f continuous across the surface
    jump, ray = max(((r["jump"], r) for r in rays), key=lambda item: item[0], default=(0.0, None))
    if ray is not None and jump > CONTINUITY_TOLERANCE:
        problems.append("f jumps across the surface")
        if "state" in ray:
            failing.append(ray["state"])
        if worst is None:
            worst = v.worst_at(
                None,
                jump,
                CONTINUITY_TOLERANCE,
                "jump of f across the surface / change of f over 2 % of the ray",
                sigma=ray["point"],
                k=v.models.k0,
            )
            hint = (
                "f jumps across the yield surface: it is discontinuous there (a branch on a condition, or a "
                "max/min of two expressions that do not meet), so the crossing cannot be located"
            )
    # The elastic region convex along chords between surface points: short chords to the
    # surface point of a neighbouring ray (where a local dent shows) and long ones between
    # random pairs.
    pairs = []
    for ray in rays:
        neighbour = v.cast_ray(0, ray["direction"] + 0.3 * _unit(v.rng.normal(size=6)))
        if neighbour["t"] is not None:
            pairs.append((ray, neighbour))
    for _ in range(len(rays) if len(rays) > 1 else 0):
        first, second = v.rng.choice(len(rays), size=2, replace=False)
        pairs.append((rays[int(first)], rays[int(second)]))
    chords, violation = 0, 0.0
    chord_worst: tuple[dict[str, Any], dict[str, Any], float, FloatArray, float] | None = None
    for a, b in pairs:
        chords += 1
        for lam in (0.25, 0.5, 0.75):
            point = a["point"] + lam * (b["point"] - a["point"])
            value = v.f(point, v.models.k0) / v.f_scale
            if value > violation:
                violation, chord_worst = value, (a, b, lam, point, value)
    if chord_worst is not None and violation > CONVEXITY_TOLERANCE:
        a, b, lam, point, value = chord_worst
        where = f"at {lam:g} of the chord from {_vector(a['point'])} to {_vector(b['point'])}"
        if v.convex:
            problems.append("the elastic region is not convex")
            failing += [ray["state"] for ray in (a, b) if "state" in ray]
            if worst is None:
                worst = v.worst_at(
                    None,
                    value,
                    CONVEXITY_TOLERANCE,
                    "f between two surface points / |f| at the elastic centre",
                    where,
                    sigma=point,
                    k=v.models.k0,
                )
                hint = (
                    "the elastic region is not convex: a point between two points of the surface lies "
                    "outside it. The integration (the elastic-fraction search, the drift correction) "
                    "assumes a convex surface; if this is on purpose, pass convex=False"
                )
        else:
            notes.append(
                f"the elastic region is not convex: f {where} is {value:.3g} times |f| at the elastic "
                "centre; accepted as declared (convex=False)"
            )
    open_rays = sum(r["t"] is None and not math.isnan(r["jump"]) for r in v.rays + extra)
    if open_rays:
        notes.append(
            f"{open_rays} of {len(v.rays) + len(extra)} rays from the elastic centre never reach the "
            "surface (an open surface)"
        )
    edge = sum(r["t"] is None and math.isnan(r["jump"]) for r in v.rays + extra)
    if edge:
        notes.append(
            f"{edge} of {len(v.rays) + len(extra)} rays from the elastic centre end where compute_f "
            "raises or is not finite, inside the surface (the edge of the model's domain)"
        )
    cases = len(v.states) + len(rays) + chords
    if problems:
        v.checks["yield_surface"] = CheckResult(
            "yield_surface",
            FAILED,
            "; ".join(problems),
            worst=worst,
            hint=hint,
            failing=sorted(set(failing)),
            cases=cases,
            notes=notes,
        )
    else:
        v.checks["yield_surface"] = CheckResult(
            "yield_surface",
            PASSED,
            f"{len(v.states)} starts inside or on the surface; f continuous across it "
            f"on {len(rays)} rays; {chords} chords inside" + (" (convexity not required)" if not v.convex else ""),
            cases=cases,
            notes=notes,
        )
