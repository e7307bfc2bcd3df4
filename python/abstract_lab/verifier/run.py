"""The verification of a model in one call: :func:`verify`."""

from __future__ import annotations

import math
import pickle
import time
from collections.abc import Iterable
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .._docstrings import EXAMPLES, fill
from ..reference import tensor_to_voigt, voigt_to_tensor
from . import (
    check_derivatives,
    check_determinism,
    check_elasticity,
    check_hardening,
    check_integration,
    check_isotropy,
    check_yield_surface,
)
from .limits import (
    CHECKS,
    CYCLE_CONVERGENCE,
    CYCLE_TOLERANCE,
    FAILED,
    NOT_APPLICABLE,
    PASSED,
    PIECES_TOLERANCE,
    SYMMETRY_TOLERANCE,
    TANGENT_TOLERANCE,
)
from .report import CheckResult, SampledState, VerificationReport, Worst, _message, _vector
from .rotations import _random_rotation, _rotate_strain, _rotate_stress
from .sampling import Sampler, _Models, _Progress, _relative_difference, _unit

FloatArray = NDArray[np.float64]


class _Verifier(Sampler):
    """The sampler with the seven checks: ``check_<name>`` runs the check of that name (the
    report's order is :data:`CHECKS`)."""

    def check_derivatives(self) -> None:
        check_derivatives.check(self)

    def check_hardening(self) -> None:
        check_hardening.check(self)

    def check_elasticity(self) -> None:
        check_elasticity.check(self)

    def check_yield_surface(self) -> None:
        check_yield_surface.check(self)

    def check_integration(self) -> None:
        check_integration.check(self)

    def check_determinism(self) -> None:
        check_determinism.check(self)

    def check_isotropy(self) -> None:
        check_isotropy.check(self)


def _given_states(states: Iterable[Any] | None, k0: FloatArray) -> list[tuple[FloatArray, FloatArray]]:
    if states is None:
        return []
    given = []
    for number, item in enumerate(states):
        if isinstance(item, tuple) and len(item) == 2:
            sigma, k = item
        else:
            sigma, k = item, k0
        try:
            sigma, k = np.asarray(sigma, dtype=float), np.asarray(k, dtype=float)
        except (TypeError, ValueError) as error:
            raise ValueError(
                f"states[{number}]: a stress (and state variables) of numbers expected, got {item!r} ({error})."
            ) from error
        if sigma.shape == (3, 3):
            sigma = tensor_to_voigt(sigma)
        if sigma.size != 6:
            raise ValueError(
                f"states[{number}]: a stress must be a Voigt 6-vector or a 3x3 tensor, got shape {np.shape(sigma)}."
            )
        if not np.all(np.isfinite(sigma)):
            raise ValueError(f"states[{number}]: the stress must be finite, got {_vector(sigma.reshape(-1))}.")
        k = k.reshape(-1)
        if k.size != k0.size:
            raise ValueError(f"states[{number}]: the model has {k0.size} state variables, got {k.size}.")
        if not np.all(np.isfinite(k)):
            raise ValueError(f"states[{number}]: the state variables must be finite, got {_vector(k)}.")
        given.append((sigma.reshape(6).copy(), k.copy()))
    return given


@fill(EXAMPLES)
def verify(
    model_or_factory: Any,
    *,
    states: Iterable[Any] | None = None,
    n: int = 48,
    seed: int | None = 0,
    convex: bool = True,
    isotropic: bool | None = None,
    progress: bool | None = None,
) -> VerificationReport:
    """Check a constitutive model for the mistakes model authors make; see :mod:`abstract_lab.verification`.

    Parameters
    ----------
    model_or_factory : abstract.Elastoplastic or callable
        The model (left unchanged: the checks run on a copy when it can be copied, and its stress,
        state and settings are restored otherwise), or a function without arguments that returns
        a new one.  Its current stress, state variables and settings are where the states are
        drawn from and how every increment is integrated.
    states : iterable, optional
        Further states to check: Voigt stresses (with the model's state variables) or
        ``(sigma_prime, state)`` pairs, for example a stress at a corner of the surface; finite
        numbers, 6 stress components (or a 3x3 tensor) and the model's number of state
        variables.
    n : int
        About how many states to draw (half on the surface, a quarter inside, a quarter after
        plastic straining).  The run time grows with it; 0 checks only the start and ``states``.
    seed : int or None
        Seed of the random draws (None: a different draw each time).
    convex : bool
        False for a model whose elastic region is not convex on purpose: a non-convex chord is
        then a note instead of a failure.
    isotropic : bool or None
        True: the model must be isotropic (a failure if f or D_e change under a rotation);
        False: skip the isotropy check; None (default): what the model's attribute
        ``isotropic`` says when it has one, else check it when f and D_e are isotropic, and
        fail a D_e of isotropic form (one normal diagonal, one normal off-diagonal, one shear
        value) that does not rotate with the stress.
    progress : bool or None
        Show which check runs (default: when standard error is a terminal).

    Returns
    -------
    abstract_lab.verification.VerificationReport
        ``report.ok``, a :class:`CheckResult` per check, ``str(report)`` and
        ``report.to_markdown()``, ``report.plot()``.

    Raises
    ------
    TypeError
        When ``model_or_factory`` is not an elastoplastic model nor gives one.
    ValueError
        When ``n`` is negative or a given state has the wrong shape or is not finite.

    Examples
    --------
    Give a factory that builds a fresh model at its start; ``print(report)`` lists every check.

    {clay}
    >>> import abstract_lab
    >>> report = abstract_lab.verify(clay, n=12)
    >>> print(report.ok, report.failed)
    True []
    >>> print(report['hardening'].status)
    passed
    """
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
        raise ValueError(f"n must be a non-negative integer (about how many states to draw); got n={n!r}.")
    start = time.perf_counter()
    models = _Models(model_or_factory)
    given = _given_states(states, models.k0)
    if models.model.compute_f is None:
        try:
            return _verify_without_yield_function(models, int(n), seed, isotropic, start)
        finally:
            models.restore_original()
    bar = _Progress(progress, len(CHECKS) + 1)
    verifier = _Verifier(models, int(n), seed, given, convex, isotropic)
    try:
        verifier.run(bar)
    finally:
        bar.close()
        models.restore_original()
    checks = {name: verifier.checks[name] for name in CHECKS}
    name = models.model.get_model_name() if callable(getattr(models.model, "get_model_name", None)) else ""
    try:
        names = tuple(str(name) for name in getattr(models.model, "state_variable_names", ()))
    except TypeError:
        names = ()
    return VerificationReport(
        name or type(models.model).__name__,
        verifier.settings,
        int(n),
        seed,
        verifier.states,
        checks,
        time.perf_counter() - start,
        verifier.notes,
        names,
    )


_NO_YIELD_FUNCTION = (
    "the model has no yield function (compute_f): the library integrates its increments itself, "
    "so there is no {what} to check"
)


def _verify_without_yield_function(
    models: _Models, n: int, seed: int | None, isotropic: bool | None, start: float
) -> VerificationReport:
    """The checks of a model that returns stresses, state and tangent but no yield function."""
    model = models.model
    rng = np.random.default_rng(seed)
    sigma0, k0 = models.sigma0, models.k0

    def solve(
        sigma: FloatArray, k: FloatArray, d_eps: FloatArray, on: Any = None
    ) -> tuple[FloatArray, FloatArray, FloatArray]:
        target: Any = model if on is None else on
        target.set_sigma_prime_tilde(sigma)
        target.set_state_variables(k)
        target.set_Delta_epsilon_tilde(d_eps)
        target.solve()
        return (
            np.array(target.get_sigma_prime_tilde(), dtype=np.float64),
            np.array(target.get_state_variables(), dtype=np.float64),
            np.array(target.tangent, dtype=np.float64),
        )

    D0 = np.asarray(model.compute_D_e(voigt_to_tensor(sigma0), np.zeros((3, 3))), dtype=float)
    stress_scale = max(float(np.max(np.abs(sigma0))), 1e-6 * float(np.max(np.abs(D0))), 1e-300)
    strain_scale = stress_scale / max(float(np.max(np.abs(D0))), 1e-300)
    # Directions with a compressive volumetric part (soils load that way), sizes from an elastic
    # tenth of the stress up to ten times the stress.
    count = max(2, n // 8)
    directions = [_unit(rng.normal(size=6) + np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])) for _ in range(count)]
    sizes = (0.1, 1.0, 10.0)
    states = [SampledState(sigma0.copy(), k0.copy(), "start")]
    checks: dict[str, CheckResult] = {}

    def worst_of(cases: list[tuple[float, FloatArray, str]], limit: float, what: str) -> Worst | None:
        if not cases:
            return None
        value, d_eps, details = max(cases, key=lambda c: c[0])
        return Worst(value, limit, what, 0, sigma0.copy(), k0.copy(), f"Delta_epsilon = {_vector(d_eps)}{details}")

    def raised(name: str, error: Exception, d_eps: FloatArray, summary: str) -> CheckResult:
        return CheckResult(
            name,
            FAILED,
            summary,
            Worst(
                math.nan,
                0.0,
                "solve",
                0,
                sigma0.copy(),
                k0.copy(),
                f"Delta_epsilon = {_vector(d_eps)}",
                _message(error),
            ),
            "the library failed an increment the check needs",
            cases=1,
        )

    # derivatives: the returned tangent against central differences of the returned stresses
    errors: list[tuple[float, FloatArray, str]] = []
    summary = "the returned tangent against central differences of the returned stresses"
    try:
        for d in directions:
            for s in sizes:
                d_eps = s * strain_scale * d
                _, _, D = solve(sigma0, k0, d_eps)
                h = 1e-6 * float(np.max(np.abs(d_eps)))
                columns = [
                    (solve(sigma0, k0, d_eps + h * e)[0] - solve(sigma0, k0, d_eps - h * e)[0]) / (2 * h)
                    for e in np.eye(6)
                ]
                errors.append((_relative_difference(D, np.array(columns).T, float(np.max(np.abs(D)))), d_eps, ""))
        bad = [e for e in errors if e[0] > TANGENT_TOLERANCE]
        checks["derivatives"] = CheckResult(
            "derivatives",
            FAILED if bad else PASSED,
            summary,
            worst_of(errors, TANGENT_TOLERANCE, "tangent error"),
            "the tangent returned (DDSDDE, D, K) is not the derivative of the "
            "increment: a wrong consistent tangent, or a convention of shear or "
            "order"
            if bad
            else None,
            cases=len(errors),
        )
    except Exception as error:  # noqa: BLE001 - a failing library is what the report is for
        checks["derivatives"] = raised("derivatives", error, d_eps, summary)

    # elasticity: the zero-increment stiffness symmetric, positive definite, followed by a small increment
    summary = (
        "the elastic stiffness symmetric and positive definite; a small increment that leaves the state as it "
        "was follows it"
    )
    try:
        asymmetry = float(np.max(np.abs(D0 - D0.T))) / float(np.max(np.abs(D0)))
        lowest = float(np.min(np.linalg.eigvalsh(0.5 * (D0 + D0.T)))) / float(np.max(np.abs(D0)))
        small: list[tuple[float, FloatArray, str]] = []
        for d in directions:
            for sign in (1.0, -1.0):  # one of the two usually unloads
                d_eps = sign * 1e-6 * strain_scale * d
                sigma, k, _ = solve(sigma0, k0, d_eps)
                if not np.array_equal(k, k0):
                    continue  # the state moved: a plastic increment, not for this check
                change = D0 @ d_eps
                small.append((_relative_difference(sigma - sigma0, change, float(np.max(np.abs(change)))), d_eps, ""))
        worst_small = max((e[0] for e in small), default=0.0)
        problems = []
        if asymmetry > SYMMETRY_TOLERANCE:
            problems.append(f"|D - D^T| / |D| = {asymmetry:.3g}")
        if lowest <= 0.0:
            problems.append(f"lowest eigenvalue / |D| = {lowest:.3g}")
        if worst_small > 1e-4:
            problems.append(f"a small increment departs from it by {worst_small:.3g}")
        checks["elasticity"] = CheckResult(
            "elasticity",
            FAILED if problems else PASSED,
            summary,
            worst_of(small, 1e-4, "small increment against the stiffness"),
            "; ".join(problems) or None,
            cases=len(small) + 1,
        )
    except Exception as error:  # noqa: BLE001
        checks["elasticity"] = raised("elasticity", error, 1e-6 * strain_scale * directions[0], summary)

    # integration: an increment in more pieces converges; an unload-reload closes
    summary = "a loading increment in 1, 2, 4 and 8 pieces converging to 32 pieces; an unload-reload closing"
    try:
        trend: list[tuple[float, FloatArray, str]] = []
        failing = False
        for d in directions:
            # an increment that would double the stress if elastic
            d_eps = sizes[1] * strain_scale * d

            def pieces(m: int) -> FloatArray:
                sigma, k = sigma0, k0
                for _ in range(m):
                    sigma, k, _ = solve(sigma, k, d_eps / m)
                return sigma

            fine = pieces(32)
            scale = float(np.max(np.abs(fine)))
            e = [_relative_difference(pieces(m), fine, scale) for m in (1, 2, 4, 8)]
            # converged, or shrinking towards the fine result over the finer splits
            converged = e[-1] <= PIECES_TOLERANCE or (e[-1] < e[0] and e[-1] <= 1.05 * e[-2] and e[-2] <= 1.05 * e[-3])
            failing = failing or not converged
            trend.append((e[-1], d_eps, f"; errors with 1, 2, 4, 8 pieces: {', '.join(f'{x:.3g}' for x in e)}"))
            loaded, k_loaded, _ = solve(sigma0, k0, d_eps)

            def closure(fraction: float) -> float:
                back = -fraction * d_eps
                unloaded, k_unloaded, _ = solve(loaded, k_loaded, back)
                reloaded, _, _ = solve(unloaded, k_unloaded, -back)
                return _relative_difference(reloaded, loaded, float(np.max(np.abs(loaded))))

            # closed, or (a stiffness that follows the stress) its misfit shrinking with the cycle
            misfit, smaller = closure(1e-3), closure(1e-4)
            if misfit > CYCLE_TOLERANCE and smaller > CYCLE_CONVERGENCE * misfit:
                failing = True
                trend.append(
                    (
                        misfit,
                        d_eps,
                        f"; an unload-reload of a thousandth of the increment misses by "
                        f"{misfit:.3g}, of a ten-thousandth by {smaller:.3g}",
                    )
                )
        checks["integration"] = CheckResult(
            "integration",
            FAILED if failing else PASSED,
            summary,
            worst_of(trend, PIECES_TOLERANCE, "8 pieces against 32"),
            "the result depends on the increment size without converging, or an elastic unload-reload does not return"
            if failing
            else None,
            cases=len(trend),
        )
    except Exception as error:  # noqa: BLE001
        checks["integration"] = raised("integration", error, sizes[1] * strain_scale * directions[0], summary)

    # determinism: repeated increments, and on a pickled copy
    summary = "the same increments repeated on the model and on a pickled copy"
    try:
        twin = pickle.loads(pickle.dumps(model))
        notes: list[str] = []
        differ = 0
        for d in directions:
            d_eps = sizes[1] * strain_scale * d
            first = solve(sigma0, k0, d_eps)
            for other in (solve(sigma0, k0, d_eps), solve(sigma0, k0, d_eps, on=twin)):
                if not all(np.array_equal(a, b) for a, b in zip(first, other)):
                    differ += 1
        checks["determinism"] = CheckResult(
            "determinism",
            FAILED if differ else PASSED,
            summary,
            hint="the library keeps state of its own between calls (SAVE, globals) or reads uninitialised memory"
            if differ
            else None,
            notes=notes,
            cases=2 * len(directions),
        )
    except Exception as error:  # noqa: BLE001
        checks["determinism"] = raised("determinism", error, sizes[1] * strain_scale * directions[0], summary)

    # isotropy, where declared
    declared = isotropic if isotropic is not None else getattr(model, "isotropic", None)
    if declared:
        summary = "rotating the start stress and the increment rotates the result"
        try:
            errors = []
            for d in directions:
                R = _random_rotation(rng)
                d_eps = sizes[1] * strain_scale * d
                sigma, _, _ = solve(sigma0, k0, d_eps)
                rotated, _, _ = solve(_rotate_stress(R, sigma0), k0, _rotate_strain(R, d_eps))
                errors.append(
                    (_relative_difference(rotated, _rotate_stress(R, sigma), float(np.max(np.abs(sigma)))), d_eps, "")
                )
            bad = [e for e in errors if e[0] > 1e-8]
            checks["isotropy"] = CheckResult(
                "isotropy",
                FAILED if bad else PASSED,
                summary,
                worst_of(errors, 1e-8, "rotated result against the rotated result"),
                "a model declared isotropic responds to the orientation: a component "
                "order or shear convention at the boundary"
                if bad
                else None,
                cases=len(errors),
            )
        except Exception as error:  # noqa: BLE001
            checks["isotropy"] = raised("isotropy", error, sizes[1] * strain_scale * directions[0], summary)
    else:
        checks["isotropy"] = CheckResult(
            "isotropy",
            NOT_APPLICABLE,
            "not declared isotropic (pass isotropic=True to check it)"
            if declared is None
            else "skipped (isotropic=False)",
        )
    checks["hardening"] = CheckResult(
        "hardening", NOT_APPLICABLE, _NO_YIELD_FUNCTION.format(what="hardening modulus H")
    )
    checks["yield_surface"] = CheckResult(
        "yield_surface", NOT_APPLICABLE, _NO_YIELD_FUNCTION.format(what="yield surface")
    )
    name = model.get_model_name() if callable(getattr(model, "get_model_name", None)) else ""
    names = tuple(str(v) for v in getattr(model, "state_variable_names", ()))
    return VerificationReport(
        name or type(model).__name__,
        models.settings,
        n,
        seed,
        states,
        {key: checks[key] for key in CHECKS},
        time.perf_counter() - start,
        [],
        names,
    )
