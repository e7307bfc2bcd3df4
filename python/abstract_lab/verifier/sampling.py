"""The sampling of a verification: the model under test and its copies, the states drawn on and
inside its yield surface and along plastic paths, and the model calls and scales the checks
share."""

from __future__ import annotations

import copy
import math
import sys
from collections.abc import Callable, Sequence
from typing import Any, TextIO

import numpy as np
from numpy.typing import NDArray

import abstract
import abstract_models

from ..derivatives import DerivativeCheck, check_derivatives
from ..reference import tensor_to_voigt, voigt_to_tensor
from .limits import CHECKS, DERIVATIVE_TOLERANCE, FAILED, NOT_APPLICABLE, PASSED, TITLES
from .report import CheckResult, SampledState, Worst, _message

FloatArray = NDArray[np.float64]


def _unit(v: FloatArray) -> FloatArray:
    norm = float(np.linalg.norm(v))
    return v / norm if norm > 0.0 else v


def _relative_difference(a: FloatArray, b: FloatArray, scale: float) -> float:
    if a.size == 0:
        return 0.0
    d = float(np.max(np.abs(a - b)))
    if d == 0.0:
        return 0.0
    return d / scale if scale > 0.0 else math.inf


def _integration_error(error: BaseException) -> bool:
    """True for the errors of the integration itself (drift correction, substep size), as
    opposed to a model function refusing a stress outside its domain."""
    text = str(error)
    return "yield surface correction" in text or "Minimum step size" in text


class _Progress:
    """One line on a terminal saying which check runs."""

    def __init__(self, enabled: bool | None, total: int, stream: TextIO | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = bool(getattr(self.stream, "isatty", lambda: False)()) if enabled is None else enabled
        self.total = total
        self.done = 0

    def step(self, what: str) -> None:
        if self.enabled:
            self.stream.write(f"\rverify [{self.done}/{self.total}] {what:<30}")
            self.stream.flush()
        self.done += 1

    def close(self) -> None:
        if self.enabled:
            self.stream.write(f"\rverify [{self.total}/{self.total}] done{' ' * 30}\n")
            self.stream.flush()


class _Models:
    """The model under test and independent copies of it at its initial stress and state."""

    def __init__(self, model_or_factory: Any) -> None:
        self.factory: Callable[[], Any] | None = None
        self.original: Any = None
        if isinstance(model_or_factory, abstract.Model):
            self.original = model_or_factory
            template = model_or_factory
        elif callable(model_or_factory):
            self.factory = model_or_factory
            try:
                template = model_or_factory()
            except Exception as error:
                raise TypeError(
                    f"verify could not build a model by calling {model_or_factory!r} without "
                    f"arguments ({_message(error)}); pass a model, or a function that returns "
                    "one."
                ) from error
        else:
            raise TypeError(
                "verify needs an abstract.Elastoplastic model or a function that returns one; got "
                f"{type(model_or_factory).__name__} {model_or_factory!r}."
            )
        if not isinstance(template, abstract.Elastoplastic):
            raise TypeError(
                f"verify needs an abstract.Elastoplastic model (with a yield function); got {type(template).__name__}."
            )
        self.sigma0 = np.asarray(template.get_sigma_prime_tilde(), dtype=float).reshape(6).copy()
        self.k0 = np.asarray(template.get_state_variables(), dtype=float).reshape(-1).copy()
        self.settings = copy.copy(template.settings)
        self.copy_error: str | None = None
        if self.factory is not None:
            self.model = template
        else:
            working = self._copy(template)
            self.model = working if working is not None else template

    def _copy(self, model: Any) -> Any:
        try:
            twin = copy.deepcopy(model)
        except Exception as error:
            self.copy_error = _message(error)
            return None
        twin.settings = copy.copy(model.settings)
        twin.set_sigma_prime_tilde(model.get_sigma_prime_tilde())
        twin.set_state_variables(model.get_state_variables())
        return twin

    def fresh(self) -> Any:
        """A new independent model at the initial stress, state and settings, copied from the
        given model rather than from the one the checks use (whose attributes they may have
        changed); None if impossible."""
        if self.factory is not None:
            model = self.factory()
            model.settings = copy.copy(self.settings)
            model.set_sigma_prime_tilde(self.sigma0)
            model.set_state_variables(self.k0)
            return model
        twin = self._copy(
            self.original if self.original is not None and self.model is not self.original else self.model
        )
        if twin is not None:
            twin.settings = copy.copy(self.settings)
            twin.set_sigma_prime_tilde(self.sigma0)
            twin.set_state_variables(self.k0)
        return twin

    def restore_original(self) -> None:
        if self.original is not None and self.model is self.original:
            self.original.settings = copy.copy(self.settings)
            self.original.set_sigma_prime_tilde(self.sigma0)
            self.original.set_state_variables(self.k0)


class Sampler:
    """The states a verification starts from, drawn once, and the calls of the model every check
    makes: the checks (one module each) read the states and the scales from it."""

    def __init__(
        self,
        models: _Models,
        n: int,
        seed: int | None,
        given: list[tuple[FloatArray, FloatArray]],
        convex: bool,
        isotropic: bool | None,
    ) -> None:
        self.models = models
        self.model = models.model
        self.n = n
        self.seed = seed
        self.rng = np.random.default_rng(seed)
        self.given = given
        self.convex = convex
        self.isotropic = isotropic
        self.settings = copy.copy(models.settings)
        self.FTOL = float(self.settings.FTOL)
        self.STOL = float(self.settings.STOL)
        self.m = models.k0.size
        self.states: list[SampledState] = []
        self.rays: list[dict[str, Any]] = []  # centre, direction, surface parameter (or None), jump ratio
        self.paths: list[dict[str, Any]] = []  # plastic paths: start index, increments
        self.notes: list[str] = []
        self.checks: dict[str, CheckResult] = {}
        self.derivative_checks: list[tuple[int, DerivativeCheck]] = []
        self.singular_states: set[int] = set()  # within one finite-difference step of a singular point
        self.sampling_failures: list[tuple[int, BaseException]] = []  # plastic sampling paths that raised

    def cases(self, per: int) -> int:
        """How many cases a costly part of a check runs: one per ``per`` states drawn, at least 2."""
        return max(2, self.n // per)

    # --- model calls -------------------------------------------------------------------------
    def at(self, sigma: FloatArray, k: FloatArray) -> None:
        self.model.set_sigma_prime_tilde(sigma)
        self.model.set_state_variables(k)

    def f(self, sigma: FloatArray, k: FloatArray) -> float:
        """The yield function, +inf where the model refuses the stress (outside its domain)."""
        try:
            value = float(self.model.compute_f(voigt_to_tensor(sigma), k.copy()))
        except (ValueError, ArithmeticError):
            return math.inf
        return value if math.isfinite(value) else math.inf

    def D_e(self, sigma: FloatArray, k: FloatArray, Delta_epsilon: FloatArray | None = None) -> FloatArray:
        self.at(sigma, k)
        d = np.zeros((3, 3)) if Delta_epsilon is None else voigt_to_tensor(Delta_epsilon)
        return np.asarray(self.model.compute_D_e(voigt_to_tensor(sigma), d), dtype=float).reshape(6, 6)

    def gradient(self, sigma: FloatArray, k: FloatArray) -> FloatArray:
        self.at(sigma, k)
        derivatives = self.model.compute_derivatives(voigt_to_tensor(sigma), k.copy())
        return tensor_to_voigt(np.asarray(derivatives.df_dsigma_prime, dtype=float))

    def solve(
        self, sigma: FloatArray, k: FloatArray, Delta_epsilon: FloatArray, model: Any = None
    ) -> tuple[FloatArray, FloatArray]:
        model = self.model if model is None else model
        model.set_sigma_prime_tilde(sigma)
        model.set_state_variables(k)
        model.set_Delta_epsilon_tilde(Delta_epsilon)
        model.solve()
        return (
            np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6).copy(),
            np.asarray(model.get_state_variables(), dtype=float).reshape(-1).copy(),
        )

    def path(
        self, sigma: FloatArray, k: FloatArray, increments: FloatArray, settings: Any = None, model: Any = None
    ) -> tuple[FloatArray, FloatArray]:
        model = self.model if model is None else model
        model.settings = self.settings if settings is None else settings
        try:
            model.set_sigma_prime_tilde(sigma)
            model.set_state_variables(k)
            stresses, states = abstract_models.integrate_path(model, increments)
        finally:
            model.settings = self.settings
        return np.asarray(stresses, dtype=float), np.asarray(states, dtype=float).reshape(len(increments), -1)

    def compliance(self, sigma: FloatArray, k: FloatArray) -> FloatArray:
        return np.asarray(np.linalg.inv(self.D_e(sigma, k)), dtype=float)

    # --- scales ------------------------------------------------------------------------------
    def error(self, sigma_a: FloatArray, k_a: FloatArray, sigma_b: FloatArray, k_b: FloatArray) -> float:
        """Largest relative difference of two results: stress over the stress scale, each state
        variable over its own size."""
        e = _relative_difference(sigma_a, sigma_b, self.S)
        for i in range(k_a.size):
            scale = max(abs(self.models.k0[i]), abs(k_a[i]), abs(k_b[i]))
            e = max(e, _relative_difference(k_a[i : i + 1], k_b[i : i + 1], scale if scale > 0.0 else 1.0))
        return e

    def state_record(self, index: int) -> tuple[FloatArray, FloatArray]:
        s = self.states[index]
        return s.sigma_prime, s.state

    def worst_at(
        self,
        index: int | None,
        value: float,
        limit: float,
        what: str,
        details: str = "",
        sigma: FloatArray | None = None,
        k: FloatArray | None = None,
        error: BaseException | None = None,
    ) -> Worst:
        if index is not None and sigma is None:
            sigma, k = self.state_record(index)
        return Worst(
            value=value,
            limit=limit,
            what=what,
            state=index,
            sigma_prime=None if sigma is None else sigma.copy(),
            state_variables=None if k is None else k.copy(),
            details=details,
            error=_message(error) if error is not None else "",
        )

    # --- sampling ----------------------------------------------------------------------------
    def surface_along(
        self, centre: FloatArray, d: FloatArray, k: FloatArray, t0: float, t_max: float
    ) -> tuple[float | None, float]:
        """The parameter t where f(centre + t d) crosses zero (the inner side), None for an open ray,
        and the jump of f across the crossing relative to its change over 2 % of the ray (NaN when
        the ray ends at the edge of the model's domain, where compute_f raises, before any surface)."""
        t_lo, t = 0.0, t0
        f = self.f(centre + t * d, k)
        while f <= 0.0:
            t_lo = t
            t *= 2.0
            if t > t_max:
                return None, 0.0
            f = self.f(centre + t * d, k)
        t_hi = t
        for _ in range(200):
            if t_hi - t_lo <= 1e-14 * t_hi:
                break
            mid = 0.5 * (t_lo + t_hi)
            if self.f(centre + mid * d, k) <= 0.0:
                t_lo = mid
            else:
                t_hi = mid
        if math.isinf(self.f(centre + t_hi * d, k)):  # the edge of the model's domain, inside the surface
            return None, math.nan
        jump = self.f(centre + t_hi * d, k) - self.f(centre + t_lo * d, k)
        change = abs(self.f(centre + 1.01 * t_lo * d, k) - self.f(centre + 0.99 * t_lo * d, k))
        ratio = 0.0 if jump <= 0.0 else (jump / change if change > 0.0 and math.isfinite(jump) else math.inf)
        return t_lo, ratio

    def run(self, bar: _Progress) -> None:
        """Draw the states, then run the checks in order."""
        sigma0, k0 = self.models.sigma0, self.models.k0
        bar.step("drawing states")
        try:
            f0 = float(self.model.compute_f(voigt_to_tensor(sigma0), k0.copy()))
        except Exception as error:
            self.stop(f"compute_f raised at the model's start: {_message(error)}")
            return
        self.start_f = f0
        self.f_scale = abs(f0) if math.isfinite(f0) and f0 != 0.0 else 1.0
        self.states.append(SampledState(sigma0.copy(), k0.copy(), "start"))
        scale = max(float(np.max(np.abs(sigma0))), 1.0)
        self.R, self.S, self.centre = scale, scale, sigma0.copy()
        if f0 <= self.FTOL and self.n > 0:
            try:
                self.draw_states(f0)
            except Exception as error:
                self.stop(f"drawing the states stopped: the model raised {_message(error)}")
                return
        self.add_given()
        if not f0 <= self.FTOL:
            getattr(self, "check_yield_surface")()
            for name in CHECKS:
                self.checks.setdefault(
                    name,
                    CheckResult(
                        name,
                        NOT_APPLICABLE,
                        "the model's start lies outside its yield surface, so no state could be drawn",
                    ),
                )
            return
        for name in CHECKS:
            bar.step(TITLES[name].lower())
            try:
                getattr(self, f"check_{name}")()
            except Exception as error:  # a model error none of the cases expected: the check fails
                self.checks[name] = CheckResult(
                    name,
                    FAILED,
                    f"the check stopped: the model raised {_message(error)}",
                    hint="the model's functions must accept every admissible stress and state",
                )

    def stop(self, summary: str) -> None:
        """The model failed before any state could be drawn: the yield-surface check fails with
        the reason, the others do not apply."""
        self.checks["yield_surface"] = CheckResult(
            "yield_surface",
            FAILED,
            summary,
            hint="compute_f must accept the model's own start and every stress near it and return a float",
        )
        for name in CHECKS:
            self.checks.setdefault(name, CheckResult(name, NOT_APPLICABLE, "no state could be drawn"))

    def draw_states(self, f0: float) -> None:
        sigma0, k0 = self.models.sigma0, self.models.k0
        # An elastic centre for the rays: the start, or a point near it strictly inside.
        centre: FloatArray | None = sigma0.copy()
        scale = max(float(np.max(np.abs(sigma0))), 0.0)
        if not f0 < -self.FTOL:  # on the surface: step inward along the normal, or along the hydrostatic axis
            try:
                inward = [-_unit(self.gradient(sigma0, k0))]
            except Exception:
                inward = []
            trials = [d for d in inward if np.all(np.isfinite(d))] + [
                np.array([1, 1, 1, 0, 0, 0.0]),
                np.array([-1, -1, -1, 0, 0, 0.0]),
            ]
            centre = next(
                (
                    sigma0 + fraction * max(scale, 1.0) * trial
                    for trial in trials
                    for fraction in (1e-3, 1e-2, 1e-1)
                    if self.f(sigma0 + fraction * max(scale, 1.0) * trial, k0) < -self.FTOL
                ),
                None,
            )
            if centre is None:
                self.notes.append(
                    "no stress strictly inside the yield surface was found near the start, so no "
                    "states were drawn; pass states= to check given ones"
                )
                return
        assert centre is not None
        self.centre = centre
        f_centre = self.f(centre, k0)
        self.f_scale = max(abs(f_centre), 1e-300)
        n_rays = max(2, self.n // 2)
        self.ray_bounds = (1e-6 * max(scale, 1.0), 1e12 * max(scale, 1.0))
        for j in range(n_rays):
            ray = self.cast_ray(j)
            self.rays.append(ray)
            if ray["t"] is not None:
                self.states.append(SampledState(ray["point"], k0.copy(), "surface"))
                ray["state"] = len(self.states) - 1
        found = [ray["t"] for ray in self.rays if ray["t"] is not None]
        self.R = float(np.median(found)) if found else max(scale, 1.0)
        self.S = max(float(np.max(np.abs(centre))), self.R)
        for _ in range(max(1, self.n // 4)):
            ray = self.rays[int(self.rng.integers(len(self.rays)))]
            reach = ray["t"] if ray["t"] is not None else self.R
            u = self.rng.uniform(0.1, 0.9)
            self.states.append(SampledState(centre + u * reach * ray["direction"], k0.copy(), "interior"))
        self.draw_plastic_states(max(0, self.n - n_rays - max(1, self.n // 4)))

    def local_size(self, index: int) -> float:
        """The size of the elastic region around a state: the typical distance from the elastic
        centre to the surface, or less near the origin of the stress space (where a surface that
        has shrunk lies)."""
        largest = float(np.max(np.abs(self.states[index].sigma_prime)))
        return min(self.R, largest) if largest > 0.0 else self.R

    def cast_ray(self, j: int, direction: FloatArray | None = None) -> dict[str, Any]:
        """Ray number j from the elastic centre with the initial state variables: its direction,
        the parameter t of the surface (None for an open ray), the surface point and the jump of
        f there. Even rays lie in the triaxial plane (all p'-q directions), odd ones anywhere;
        or the given direction."""
        if direction is not None:
            d = _unit(direction)
        elif j % 2 == 0:
            angle = self.rng.uniform(0.0, 2.0 * math.pi)
            d = math.cos(angle) * np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0]) / math.sqrt(3.0) + math.sin(
                angle
            ) * np.array([2.0, -1.0, -1.0, 0.0, 0.0, 0.0]) / math.sqrt(6.0)
        else:
            d = _unit(self.rng.normal(size=6))
        found = [ray["t"] for ray in self.rays if ray["t"] is not None]
        t0, t_max = (1e-3 * min(found), 1e6 * max(found)) if found else self.ray_bounds
        t_s, jump = self.surface_along(self.centre, d, self.models.k0, t0, t_max)
        point = None if t_s is None else self.centre + t_s * d
        return {"direction": d, "t": t_s, "jump": jump, "point": point}

    def loading_increment(self, index: int, fraction: float, spread: float = 0.5) -> FloatArray | None:
        """A strain increment from surface state ``index`` whose elastic trial moves the stress
        outward by ``fraction`` of the local size, in a direction spread randomly about the normal."""
        sigma, k = self.state_record(index)
        size = fraction * self.local_size(index)
        try:
            a = self.gradient(sigma, k)
            C = self.compliance(sigma, k)
        except Exception:
            return None
        if not (np.all(np.isfinite(a)) and np.any(a != 0.0) and np.all(np.isfinite(C))):
            return None
        w = _unit(a) + spread * _unit(self.rng.normal(size=6))
        if a @ w <= 0.0:
            w = _unit(a)
        return C @ (size * _unit(w))

    def sampling_settings(self) -> Any:
        """The settings of the sampling paths: the model's, with substeps of at least 1 % of an
        increment, so that a path that runs into a singular point (the apex of a cone) stops
        with an error instead of taking thousands of substeps per increment."""
        settings = copy.copy(self.settings)
        settings.DT_MIN = max(float(settings.DT_MIN), 1e-2)
        return settings

    def singular(self, sigma: FloatArray, k: FloatArray) -> bool:
        """True when the derivatives at this state cannot be judged: within one finite-difference
        step of a singular point."""
        try:
            self.at(sigma, k)
            return bool(check_derivatives(self.model, sigma, k, tolerance=DERIVATIVE_TOLERANCE).singular)
        except Exception:
            return True

    def draw_plastic_states(self, count: int) -> None:
        surface = [i for i, s in enumerate(self.states) if s.kind == "surface"]
        if count <= 0 or not surface:
            return
        per_path = 6
        failures, drawn = [], 0
        for _ in range(3 * max(1, math.ceil(count / per_path))):  # paths that stop early leave room for more
            if drawn >= count:
                break
            start = surface[int(self.rng.integers(len(surface)))]
            Delta = self.loading_increment(start, 1.0)
            if Delta is None:
                continue
            increments = np.tile(Delta / per_path, (per_path, 1))
            sigma, k = self.state_record(start)
            complete = True
            try:
                stresses, states = self.path(sigma, k, increments, self.sampling_settings())
            except Exception as error:  # keep the rows completed before the failure
                failures.append(_message(error))
                self.sampling_failures.append((start, error))
                complete = False
                stresses = np.asarray(getattr(error, "stresses", np.zeros((0, 6))), dtype=float)
                states = np.asarray(getattr(error, "states", np.zeros((0, self.m))), dtype=float)
            rows = []
            for row in range(len(stresses)):
                sigma_row, k_row = stresses[row].copy(), states[row].reshape(-1).copy()
                if self.singular(sigma_row, k_row):  # the path reached a corner or an apex: stop there
                    complete = False
                    break
                if drawn < count:
                    self.states.append(SampledState(sigma_row, k_row, "plastic"))
                    rows.append(len(self.states) - 1)
                    drawn += 1
            self.paths.append({"start": start, "increment": Delta, "rows": rows, "complete": complete})
        if failures:
            self.notes.append(
                f"{len(failures)} of {len(self.paths)} plastic sampling paths stopped early, for example: {failures[0]}"
            )

    def add_given(self) -> None:
        for sigma, k in self.given:
            self.states.append(SampledState(sigma, k, "given"))

    def judge(self, results: list[tuple[int, Any]], quantities: list[str], name: str, what: str) -> CheckResult:
        failing, worst_value, worst = [], -1.0, None
        for index, c in results:
            for quantity in quantities:
                status = c.status(quantity)
                if status in ("not checked", "singular"):
                    continue
                error = c.errors[quantity]
                if status == "failed":
                    failing.append(index)
                if error > worst_value:
                    worst_value = error
                    worst = (index, quantity, c)
        label = {"df_dsigma_prime": "df/dsigma'", "dg_dsigma_prime": "dg/dsigma'", "H": "H"}
        names = " and ".join(label[q] for q in quantities)
        if worst is None:
            return CheckResult(name, NOT_APPLICABLE, f"no state where {names} could be judged", cases=0)
        index, quantity, c = worst
        detail = ""
        if quantity == "H":
            H, expected = c.details["H"] if isinstance(c.details["H"], tuple) else (math.nan, math.nan)
            detail = f"H = {H:.6g}, sum_i df/dk_i B_s_i = {expected:.6g}"
        else:
            analytic, numeric = c.details[quantity]
            entry = np.unravel_index(int(np.argmax(np.abs(analytic - numeric))), (3, 3))
            detail = (
                f"entry {tuple(int(i) for i in entry)}: {analytic[entry]:.6g} by the model, "
                f"{numeric[entry]:.6g} by finite differences"
            )
        worst_record = self.worst_at(index, worst_value, DERIVATIVE_TOLERANCE, f"{what} {label[quantity]}", detail)
        failing = sorted(set(failing))
        if failing:
            return CheckResult(
                name,
                FAILED,
                f"{names} wrong at {len(failing)} of {len(results)} states",
                worst=worst_record,
                hint=c.hints.get(quantity),
                failing=failing,
                cases=len(results),
            )
        return CheckResult(
            name,
            PASSED,
            f"{names} match finite differences at {len(results)} states (worst relative error {worst_value:.1e})",
            worst=worst_record,
            cases=len(results),
        )

    # --- 5: integration ----------------------------------------------------------------------
    def plastic_starts(self) -> list[int]:
        """States on the surface to start plastic increments from (not those at a singular point,
        where explicit substepping needs tiny substeps)."""
        return [
            i
            for i, s in enumerate(self.states)
            if i not in self.singular_states
            and (
                s.kind in ("surface", "plastic")
                or (s.kind == "given" and abs(self.f(s.sigma_prime, s.state)) <= self.FTOL)
            )
        ]

    def stiffness_change(self, sigma: FloatArray, others: Sequence[FloatArray], k: FloatArray) -> float:
        """By what factor the size of D_e (at a zero increment, with the state variables k) changes
        between sigma and the other stresses; +inf where it cannot be computed."""
        try:
            sizes = [float(np.linalg.norm(self.D_e(point, k))) for point in (sigma, *others)]
        except Exception:
            return math.inf
        if not all(math.isfinite(size) and size > 0.0 for size in sizes):
            return math.inf
        return max(sizes) / min(sizes)
