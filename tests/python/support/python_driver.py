"""The mixed-control driver written in NumPy: an oracle for the native one
(``abstract_models.run_element_test``), which the element tests of ``abstract_lab`` run on.

It runs a prepared :class:`abstract_lab.elementtests.element_test.ElementTest` the way the native driver
does, by another route: the Jacobian of the unknown strains from the elastic stiffness or finite
differences, refined by Broyden updates (the native driver keeps its tangent by secant updates,
refreshed by finite differences), and the same sub-increment error control.  The two agree to
within the tolerances; the tests compare them on the element tests and on the failures.

    from support.python_driver import run_on

    result = run_on("oracle", drained_triaxial, clay(), 0.1, 50)   # run_on("native", ...) runs it natively
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from abstract_lab import prepare
from abstract_lab.elementtests.control import UNIT, Rows, Stage
from abstract_lab.elementtests.element_test import (
    DEFAULT_SUBINCREMENT_TOLERANCE,
    ElementTest,
    check_tolerance,
    failure_text,
)
from abstract_lab.elementtests.results import DIAGNOSTICS, PathError, PathResult
from abstract_lab.progress import progress_bar
from abstract_lab.reference import voigt_to_tensor

FloatArray = NDArray[np.float64]

BEYOND_STRENGTH = (
    "the target lies beyond the model's strength: along this path the prescribed stresses stop "
    "growing before they reach it"
)

#: The drivers :func:`run_on` runs a test on.
DRIVERS = ("native", "oracle")


def run_on(driver: str, function: Callable[..., Any], *args: Any, **kwargs: Any) -> PathResult:
    """``function(*args, **kwargs)`` (an element-test function) run on the native driver
    (``driver="native"``: the call itself) or on this oracle (``driver="oracle"``)."""
    if driver == "native":
        return function(*args, **kwargs)
    if driver != "oracle":
        raise ValueError(f"driver must be one of {DRIVERS}, got driver={driver!r}.")
    return run(prepare(function, *args, **kwargs))


def run(test: ElementTest) -> PathResult:
    """Run a prepared element test on the oracle: its PathResult, or the PathError of the
    increment that could not be followed (with the partial result)."""
    driver = PythonDriver(
        test.model,
        test.name,
        test.rtol,
        test.max_iterations,
        test.progress,
        subincrement_tolerance=test.subincrement_tolerance,
        kind=test.kind,
        drained=test.drained,
    )
    controls = (
        RowControls(test.program, driver.sigma) if isinstance(test.program, Rows) else StageControls(test.program)
    )
    try:
        result = driver.run(controls, test.n_increments)
    except PathError as error:
        if not test.staged:
            error.result.stage = None
        raise
    if not test.staged:
        result.stage = None
    return result


# --- the programs, increment by increment ---------------------------------------------------------


@dataclass
class Control:
    """What one increment prescribes to the driver.

    The strain increment is ``Delta_epsilon + A @ x``: ``Delta_epsilon`` holds the known part
    and the columns of ``A`` (6 x k) the strain directions of the k unknowns x.  The unknowns
    are fixed by the k constraints ``C @ sigma' = target`` at the end of the increment.  With
    ``A`` None the unknowns are the strain components listed in ``unknown``.  ``fresh``: the
    first increment of a stage, whose iteration starts afresh; ``stage``: its index (-1: none)."""

    Delta_epsilon: FloatArray
    unknown: NDArray[np.int_]
    C: FloatArray
    target: FloatArray
    A: FloatArray | None = None
    fresh: bool = False
    stage: int = -1

    def __post_init__(self) -> None:
        if self.A is None:
            self.A = np.eye(6)[:, np.asarray(self.unknown, dtype=int)]

    @property
    def directions(self) -> FloatArray:
        assert self.A is not None
        return self.A

    def key(self) -> bytes:
        """Identifies the kind of control, for reusing the Jacobian between increments."""
        return self.directions.tobytes() + np.asarray(self.C, dtype=float).tobytes()


class StageControls:
    """The controls of a list of stages, increment by increment (as the native program)."""

    def __init__(self, stages: list[Stage]) -> None:
        self.stages = stages
        self.bounds = np.cumsum([0] + [s.n_steps for s in stages])
        self.current = -1
        self.step = np.zeros(6)
        self.start_target = np.zeros(0)

    def __call__(self, n: int, sigma: FloatArray, epsilon: FloatArray) -> Control:
        """The control of increment n (1-based) from the stress and strain at its start."""
        index = int(np.searchsorted(self.bounds, n, side="left")) - 1
        stage = self.stages[index]
        fresh = index != self.current
        if fresh:
            self.current = index
            if stage.strain_component >= 0:
                assert stage.strain_direction is not None
                # The direction scaled so that its entry at the driven component is the step of
                # that component.
                c = stage.strain_component
                self.step = stage.strain_direction * (
                    (stage.strain_target - float(epsilon[c])) / (stage.n_steps * stage.strain_direction[c])
                )
            else:
                self.step = np.zeros(6) if stage.strain_increment is None else stage.strain_increment.copy()
            self.start_target = np.where(np.isnan(stage.start), stage.constraints @ sigma, stage.start)
        step = n - int(self.bounds[index])
        if step == stage.n_steps:
            target = stage.end.copy()
        else:
            target = self.start_target + (step / stage.n_steps) * (stage.end - self.start_target)
        return Control(
            self.step.copy(),
            np.zeros(0, dtype=int),
            stage.constraints,
            target,
            A=stage.directions,
            fresh=fresh,
            stage=index,
        )


class RowControls:
    """The controls of a :class:`Rows` program, increment by increment (as the native program)."""

    def __init__(self, rows: Rows, sigma: FloatArray) -> None:
        self.rows = rows
        self.prescribed = sigma.copy()
        self.previous = np.zeros(6, dtype=bool)

    def __call__(self, n: int, sigma: FloatArray, epsilon: FloatArray) -> Control:
        row, m = self.rows.increments[n - 1], self.rows.stress_controlled[n - 1]
        # A component that has just switched to stress control starts from its actual stress.
        self.prescribed[m & ~self.previous] = sigma[m & ~self.previous]
        self.prescribed[m] += row[m]
        self.previous = m.copy()
        unknown = np.flatnonzero(m)
        return Control(np.where(m, 0.0, row), unknown, UNIT[unknown], self.prescribed[unknown].copy())


# --- the driver ---------------------------------------------------------------------------------


class PythonDriver:
    """Runs the increments of one path on a model in Python and records the states."""

    def __init__(
        self,
        model: Any,
        name: str,
        rtol: float,
        max_iterations: int,
        progress: bool | None,
        *,
        subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
        kind: str = "general",
        drained: bool | None = None,
    ) -> None:
        self.model = model
        self.name = name
        self.rtol = rtol
        self.max_iterations = max_iterations
        self.progress = progress
        self.tolerance = check_tolerance(subincrement_tolerance)
        self.kind = kind
        self.drained = drained
        self.sigma = np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)
        self.state = np.asarray(model.get_state_variables(), dtype=float).reshape(-1)
        self.epsilon = np.zeros(6)
        self.strains = [self.epsilon.copy()]
        self.stresses = [self.sigma.copy()]
        self.states = [self.state.copy()]
        self.stages = [-1]
        self.iterations: list[int] = []
        self.subincrements: list[int] = []
        self.jacobian: FloatArray | None = None
        self.last_rate: FloatArray | None = None
        self.last_key: bytes | None = None
        self.fraction = 1.0  # sub-increment size proposed for the next increment
        self.collector = _DiagnosticsCollector(model)

    # --- results ----------------------------------------------------------------------
    def result(self, completed: bool) -> PathResult:
        names = tuple(getattr(self.model, "state_variable_names", ()))
        units = tuple(getattr(self.model, "state_variable_units", ()))
        m = self.states[0].size
        if len(names) != m:
            names = ()
        if len(units) != m:
            units = ()
        get_name = getattr(self.model, "get_model_name", None)
        return PathResult(
            name=self.name,
            strain=np.array(self.strains),
            stress=np.array(self.stresses),
            state=np.array(self.states).reshape(len(self.states), m),
            state_variable_names=names,
            completed=completed,
            model_name=get_name() if callable(get_name) else type(self.model).__name__,
            iterations=np.array(self.iterations, dtype=int),
            subincrements=np.array(self.subincrements, dtype=int),
            kind=self.kind,
            drained=self.drained,
            state_variable_units=units,
            diagnostics=self.collector.arrays(),
            stage=np.array(self.stages, dtype=int),
        )

    # --- one trial --------------------------------------------------------------------
    def trial(self, Delta_epsilon: FloatArray) -> FloatArray:
        model = self.model
        model.set_sigma_prime_tilde(self.sigma)
        model.set_state_variables(self.state)
        model.set_Delta_epsilon_tilde(Delta_epsilon)
        model.solve()
        return np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)

    def restore(self) -> None:
        self.model.set_sigma_prime_tilde(self.sigma)
        self.model.set_state_variables(self.state)

    # --- the Newton iteration on the unknown strain components -------------------------
    def solve_increment(self, control: Control, fraction: float = 1.0) -> tuple[FloatArray, FloatArray, int]:
        """Solve one (sub-)increment; ``fraction`` is its size relative to the increments of the
        same kind of control, for the first guess of the unknowns."""
        A = control.directions
        k = A.shape[1]
        if k == 0:
            return control.Delta_epsilon.copy(), self.trial(control.Delta_epsilon), 1

        def full(x: FloatArray) -> FloatArray:
            return np.asarray(control.Delta_epsilon + A @ x)

        evaluations = 0
        # Stress scale of the tolerance: the largest stress component at the start, in the
        # targets or in the latest trial (so a path from zero stress has a sensible scale).
        scale = max(float(np.max(np.abs(self.sigma))), float(np.max(np.abs(control.target))))

        def residual(x: FloatArray) -> tuple[FloatArray, FloatArray]:
            nonlocal evaluations, scale
            evaluations += 1
            sigma = self.trial(full(x))
            if np.all(np.isfinite(sigma)):
                scale = max(scale, float(np.max(np.abs(sigma))))
            return np.asarray(control.C @ sigma - control.target), sigma

        def converged(r: FloatArray) -> bool:
            return bool(np.max(np.abs(r)) <= self.rtol * scale)

        def fd_jacobian(x: FloatArray, r: FloatArray) -> FloatArray:
            size = max(float(np.max(np.abs(x))), float(np.max(np.abs(control.Delta_epsilon))), 1e-9)
            J = np.empty((k, k))
            for j in range(k):
                h = 1e-7 * size
                xh = x.copy()
                xh[j] += h
                J[:, j] = (residual(xh)[0] - r) / h
            return J

        key = control.key()
        same_kind = key == self.last_key and self.jacobian is not None
        if same_kind and self.last_rate is not None:
            x = self.last_rate * fraction
        else:  # the elastic response as first guess (zero without an elastic stiffness)
            x = self.elastic_guess(control)
        J = self.jacobian.copy() if same_kind and self.jacobian is not None else self.elastic_jacobian(control)
        r, sigma = residual(x)
        if J is None:
            J = fd_jacobian(x, r)
            r, sigma = residual(x)
        iteration = 0
        stalls = 0
        best = float(np.linalg.norm(r))
        strain_scale: float | None = None
        without_progress = 0
        while not converged(r):
            iteration += 1
            norm = float(np.linalg.norm(r))
            if norm < 0.9 * best:
                best, without_progress = norm, 0
            else:
                without_progress += 1
            if iteration > self.max_iterations or without_progress > 6 or not np.all(np.isfinite(r)):
                if np.all(np.isfinite(r)) and self.limit_state(control, x, r, sigma, fd_jacobian):
                    raise _NoConvergence(BEYOND_STRENGTH, beyond_strength=True)
                reason = "stalled" if without_progress > 6 else "no convergence"
                raise _NoConvergence(
                    f"{reason} after {iteration - 1} iterations; largest stress residual "
                    f"{float(np.max(np.abs(r))):.3e} (tolerance {self.rtol * scale:.3e})"
                )
            try:
                dx = -np.linalg.solve(J, r)
            except np.linalg.LinAlgError:
                dx = -np.linalg.lstsq(J, r, rcond=None)[0]
            # Trust region: a Newton step may not exceed a hundred times the strain scale of
            # the increment (the known strain increments, the previous unknown increments and
            # the first Newton step, taken on the elastic or a finite-difference Jacobian).
            # Past a peak the iteration would otherwise try absurd strains.
            if strain_scale is None:
                strain_scale = max(
                    float(np.max(np.abs(dx))),
                    float(np.max(np.abs(x))),
                    float(np.max(np.abs(control.Delta_epsilon))),
                    1e-300,
                )
            largest = float(np.max(np.abs(dx)))
            if largest > 100.0 * strain_scale:
                # Far more strain than that: at a limit state the target is out of reach.
                if iteration == 1 and self.limit_state(control, x, r, sigma, fd_jacobian):
                    raise _NoConvergence(BEYOND_STRENGTH, beyond_strength=True)
                dx *= 100.0 * strain_scale / largest
            step = 1.0
            norm_r = float(np.linalg.norm(r))
            while True:
                x_new = x + step * dx
                try:
                    r_new, sigma_new = residual(x_new)
                    ok = bool(np.all(np.isfinite(r_new)))
                except (ValueError, RuntimeError, ArithmeticError):
                    ok = False
                if ok and float(np.linalg.norm(r_new)) < norm_r:
                    break
                step *= 0.5
                if step < 1.0 / 64.0:
                    break
            if not ok:
                # The model refused every trial along this direction: rebuild the Jacobian here.
                stalls += 1
                r, sigma = residual(x)
                J = fd_jacobian(x, r)
                r, sigma = residual(x)
                continue
            s = x_new - x
            if float(np.linalg.norm(r_new)) >= norm_r:
                stalls += 1
            if float(s @ s) > 0.0:
                J = J + np.outer((r_new - r) - J @ s, s) / float(s @ s)
            x, r, sigma = x_new, r_new, sigma_new
            if not converged(r) and (stalls > 0 or iteration % 6 == 0):
                stalls = 0
                J = fd_jacobian(x, r)
                r, sigma = residual(x)  # the model is left at x again
        self.jacobian = J
        self.last_rate = x / fraction
        self.last_key = key
        return full(x), sigma, evaluations

    def limit_state(
        self,
        control: Control,
        x: FloatArray,
        r: FloatArray,
        sigma_x: FloatArray,
        fd_jacobian: Callable[[FloatArray, FloatArray], FloatArray],
    ) -> bool:
        """At the unknowns ``x`` where the iteration failed (residual ``r``, stress ``sigma_x``):
        has the model reached a limit state that the targets lie beyond?  Either the constrained
        stresses no longer respond (a tangent below a thousandth of the elastic one) along the
        directions of the residual, or they are past a peak: they rose from the start toward the
        target, fall short of it, and the tangent asks for a step back toward the start."""
        J_e = self.elastic_jacobian(control)
        if J_e is None or x.size == 0:
            return False
        try:
            J = fd_jacobian(x, r)
        except (ValueError, RuntimeError, ArithmeticError):
            return False
        if not np.all(np.isfinite(J)):
            return False
        U, singular, _ = np.linalg.svd(J)
        elastic = float(np.linalg.svd(J_e, compute_uv=False).min())
        small = singular <= 1e-3 * elastic
        unreachable = U[:, small] @ (U[:, small].T @ r)
        if float(np.linalg.norm(unreachable)) >= 0.5 * float(np.linalg.norm(r)):
            return True
        change = control.target - control.C @ self.sigma
        gained = control.C @ sigma_x - control.C @ self.sigma
        back = -np.linalg.lstsq(J, r, rcond=None)[0]
        return bool(np.all(np.isfinite(back)) and change @ gained > 0.0 and change @ r < 0.0 and back @ x < 0.0)

    def stopped_growing(self, control: Control, path_rate: FloatArray | None, reached: FloatArray) -> bool:
        """From the last converged state (the strain ``reached`` so far), do the prescribed
        stresses no longer grow toward the increment's target along the path (``path_rate``: the
        unknowns per unit of the increment; None for the elastic response to the remaining
        change)?  True when they fall, or when their stiffness is below a hundredth of the
        elastic one and reaching the target at it would take more strain than the whole path so
        far.  One model solve; the model is put back."""
        A, C = control.directions, control.C
        k = A.shape[1]
        D = self.elastic_stiffness()
        J_e = self.elastic_jacobian(control)
        if k == 0 or D is None or J_e is None:
            return False
        scale = max(float(np.max(np.abs(self.sigma))), float(np.max(np.abs(control.target))))
        change = np.asarray(control.target - C @ self.sigma)
        distance = float(np.linalg.norm(change))
        if not distance > 1e3 * self.rtol * scale:  # nothing left to reach (a held stress)
            return False
        toward = change / distance

        def strain_of(x: FloatArray) -> FloatArray:
            return np.asarray(control.Delta_epsilon + A @ x)

        if (
            path_rate is not None
            and path_rate.size == k
            and np.all(np.isfinite(path_rate))
            and float(toward @ (C @ (D @ strain_of(path_rate)))) > 0.0
        ):
            x = path_rate
        else:
            x = np.linalg.lstsq(J_e, change - C @ (D @ control.Delta_epsilon), rcond=None)[0]
        strain = strain_of(x)
        elastic_growth = float(toward @ (C @ (D @ strain)))
        if not (np.all(np.isfinite(strain)) and elastic_growth > 0.0):
            return False
        # One trial small enough for its secant to be the tangent: a thousandth of the stress
        # scale along the target direction, were the response elastic.
        eta = 1e-3 * scale / elastic_growth
        try:
            probe = self.trial(strain * eta)
        except (ValueError, RuntimeError, ArithmeticError):
            return False
        finally:
            self.restore()
        if not np.all(np.isfinite(probe)):
            return False
        growth = float(toward @ (C @ (probe - self.sigma))) / eta
        if growth <= 0.0:  # falling: past a peak, or a path that softens
            return True
        if growth > 1e-2 * elastic_growth:
            return False
        return distance / growth * float(np.max(np.abs(strain))) > float(np.max(np.abs(reached)))

    def elastic_stiffness(self, sigma_prime_tilde: FloatArray | None = None) -> FloatArray | None:
        """The model's tangent elastic stiffness at a stress (by default the current one), if it
        has one."""
        compute_D_e = getattr(self.model, "compute_D_e", None)
        if not callable(compute_D_e):
            return None
        try:
            sigma = voigt_to_tensor(self.sigma if sigma_prime_tilde is None else sigma_prime_tilde)
            D = np.asarray(compute_D_e(sigma, np.zeros((3, 3))), dtype=float).reshape(6, 6)
        except (ValueError, RuntimeError, ArithmeticError):
            return None
        return D if np.all(np.isfinite(D)) else None

    def elastic_guess(self, control: Control) -> FloatArray:
        """Unknowns that meet the constraints if the response were elastic (zeros when the
        model has no elastic stiffness or it gives a singular system)."""
        k = control.directions.shape[1]
        D = self.elastic_stiffness()
        if D is None:
            return np.zeros(k)
        J = control.C @ D @ control.directions
        rhs = control.target - control.C @ (self.sigma + D @ control.Delta_epsilon)
        try:
            x = np.linalg.solve(J, rhs)
        except np.linalg.LinAlgError:
            return np.zeros(k)
        return np.asarray(x) if np.all(np.isfinite(x)) else np.zeros(k)

    def elastic_jacobian(self, control: Control) -> FloatArray | None:
        D = self.elastic_stiffness()
        if D is None:
            return None
        J = control.C @ D @ control.directions
        if not np.all(np.isfinite(J)) or abs(np.linalg.det(J)) == 0.0:
            return None
        return np.asarray(J)

    # --- one increment, split into sub-increments under mixed control ----------------------
    def subincrement_error(
        self,
        control: Control,
        sigma_0: FloatArray,
        state_0: FloatArray,
        whole: tuple[FloatArray, FloatArray],
        halves: tuple[FloatArray, FloatArray],
        epsilon_2: FloatArray,
        strain_difference: FloatArray,
    ) -> float:
        """The error of a sub-increment from its one-step result ``whole`` and its two-half-step
        result ``halves`` (stress, state): the largest of the stress difference relative to the
        largest stress component; the difference of the unknown strains as the stress an elastic
        response to it would carry (the elastic stiffness at the start ``sigma_0``) on the same
        scale, or without an elastic stiffness relative to the largest strain component reached
        (``epsilon_2``); each state variable's difference relative to the largest of its values
        at the start and in the two results."""
        (sigma_1, state_1), (sigma_2, state_2) = whole, halves
        target = float(np.max(np.abs(control.target))) if control.target.size else 0.0
        scale = max(float(np.max(np.abs(sigma_0))), float(np.max(np.abs(sigma_2))), target, 1e-300)
        error = float(np.max(np.abs(sigma_2 - sigma_1))) / scale
        D = self.elastic_stiffness(sigma_0)
        if D is not None:
            error = max(error, float(np.max(np.abs(D @ strain_difference))) / scale)
        else:
            error = max(error, float(np.max(np.abs(strain_difference))) / max(float(np.max(np.abs(epsilon_2))), 1e-300))
        if state_0.size == state_1.size == state_2.size:
            difference = np.abs(state_2 - state_1)
            size = np.maximum(np.maximum(np.abs(state_0), np.abs(state_1)), np.abs(state_2))
            moved = difference > 0.0
            if np.any(moved):
                error = max(error, float(np.max(difference[moved] / size[moved])))
        return error if not math.isnan(error) else math.inf

    def advance(self, control: Control) -> tuple[FloatArray, int, int]:
        """Follow one increment from the current state; on return ``self.sigma``/``self.state``
        and the model hold its end.  Returns the strain increment, the number of model solves
        and the number of accepted sub-increments."""
        k = control.directions.shape[1]
        if k == 0 or self.tolerance is None:
            self.collector.start()
            Delta_epsilon, sigma, evaluations = self.solve_increment(control)
            self.collector.read()
            self.sigma = sigma
            self.state = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
            return Delta_epsilon, evaluations, 1
        tolerance = self.tolerance
        start_value = np.asarray(control.C @ self.sigma)
        change = np.asarray(control.target) - start_value
        start_sigma, start_state = self.sigma.copy(), self.state.copy()
        total = np.zeros(6)
        done = 0.0
        h = min(1.0, self.fraction)
        evaluations = 0
        accepted = 0
        # The unknowns' rate along the path (the last accepted sub-increment of this kind of
        # control) and how many sub-increments stalled on a limit state.  Whether the prescribed
        # stresses still grow is looked at after a failure or a rejection of a small
        # sub-increment (once from each start), and every eight accepted small sub-increments: a
        # path may creep toward an unreachable target in ever smaller steps without failing.
        path_rate = self.last_rate.copy() if self.last_key == control.key() and self.last_rate is not None else None
        limits = 0
        since_probe = 8  # accepted sub-increments since the last look

        def probe() -> bool:
            nonlocal since_probe
            since_probe = 0
            return self.stopped_growing(control, path_rate, self.epsilon + total)

        self.collector.start()
        try:
            while done < 1.0:
                h = min(h, 1.0 - done)
                if 1.0 - (done + h) < 1e-12:
                    h = 1.0 - done

                def part(a: float, b: float) -> Control:
                    # The known strains grow in proportion, the constrained stresses follow a
                    # straight line from their start value to the target of the increment.
                    end_value = control.target if b >= 1.0 - 1e-12 else start_value + b * change
                    return Control(
                        control.Delta_epsilon * (b - a),
                        control.unknown,
                        control.C,
                        np.asarray(end_value),
                        control.directions,
                    )

                if h <= 1.0 / 16.0 and since_probe >= 8 and probe():
                    raise _NoConvergence(BEYOND_STRENGTH, beyond_strength=True)
                sigma_0, state_0 = self.sigma.copy(), self.state.copy()
                try:
                    d_full, sigma_full, n = self.solve_increment(part(done, done + h), h)
                    evaluations += n  # a comparison only: its diagnostics do not count
                    state_full = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                    d_1, sigma_1, n = self.solve_increment(part(done, done + 0.5 * h), 0.5 * h)
                    evaluations += n
                    self.collector.read()
                    self.sigma = sigma_1
                    self.state = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                    d_2, sigma_2, n = self.solve_increment(part(done + 0.5 * h, done + h), 0.5 * h)
                    evaluations += n
                    self.collector.read()
                except (_NoConvergence, ValueError, RuntimeError, ArithmeticError) as failure:
                    # Too large a sub-increment may take the model where it cannot follow:
                    # retry a smaller one, and give up only at a vanishing size, as soon as a
                    # small one stalls on a limit state of the model (a second one, from close
                    # by), or when from here the prescribed stresses no longer grow.
                    self.sigma, self.state = sigma_0, state_0
                    self.collector.rollback()
                    limit = isinstance(failure, _NoConvergence) and failure.beyond_strength
                    if h < 1e-6 or (limit and limits > 0 and h <= 1.0 / 16.0):
                        raise
                    if limit:
                        limits += 1
                        h = min(h, 1.0 / 16.0)
                    if since_probe > 0 and probe():
                        raise _NoConvergence(BEYOND_STRENGTH, beyond_strength=True) from None
                    h *= 0.25
                    continue
                state_2 = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                error = self.subincrement_error(
                    control,
                    sigma_0,
                    state_0,
                    (sigma_full, state_full),
                    (sigma_2, state_2),
                    self.epsilon + total + d_1 + d_2,
                    d_full - d_1 - d_2,
                )
                if error <= tolerance:
                    self.collector.commit()
                    accepted += 1
                    total += d_1 + d_2
                    done += h
                    self.sigma = sigma_2
                    self.state = state_2
                    path_rate = None if self.last_rate is None else self.last_rate.copy()
                    since_probe += 1
                    # Local error of one straight sub-increment grows as h^2.
                    grow = 4.0 if error == 0.0 else min(4.0, 0.9 * math.sqrt(tolerance / error))
                    h *= max(grow, 0.2)
                else:
                    self.collector.rollback()
                    self.sigma, self.state = sigma_0, state_0
                    if h <= 1.0 / 16.0 and since_probe > 0 and probe():
                        raise _NoConvergence(BEYOND_STRENGTH, beyond_strength=True)
                    if h < 1e-6:
                        raise _NoConvergence(
                            f"the sub-increment error {error:.3e} stays above the tolerance "
                            f"{tolerance:.3e} down to a sub-increment of {h:.3e} of the increment"
                        )
                    h *= max(0.1, 0.9 * math.sqrt(tolerance / error))
        except BaseException:
            self.sigma, self.state = start_sigma, start_state
            raise
        self.fraction = h
        self.restore()  # the model at the end of the increment exactly
        # The prescribed strain components add up to their increment up to round-off: record
        # the prescribed value, so strain-controlled components follow the path exactly.
        known = ~np.any(control.directions != 0.0, axis=1)
        total[known] = control.Delta_epsilon[known]
        return total, evaluations, accepted

    # --- the whole path ---------------------------------------------------------------
    def run(self, control: Callable[[int, FloatArray, FloatArray], Control], n_steps: int) -> PathResult:
        with progress_bar(n_steps, self.name, self.progress, unit="increment", leave=True) as bar:
            for n in range(1, n_steps + 1):
                try:
                    increment = control(n, self.sigma, self.epsilon)
                    if increment.fresh:
                        # A new stage may reverse the loading: start its Newton iterations afresh.
                        self.jacobian, self.last_rate, self.last_key, self.fraction = None, None, None, 1.0
                    Delta_epsilon, evaluations, accepted = self.advance(increment)
                except _NoConvergence as error:
                    self.restore()
                    raise PathError(
                        f"{self.name}: increment {n} of {n_steps} could not be followed: {error}.",
                        n,
                        self.result(False),
                    ) from None
                except (ValueError, RuntimeError, ArithmeticError) as error:
                    self.restore()
                    raise PathError(
                        f"{self.name}: increment {n} of {n_steps} failed in the model: "
                        f"{failure_text(self.model, error)}",
                        n,
                        self.result(False),
                    ) from error
                except BaseException:
                    self.restore()
                    raise
                self.epsilon = self.epsilon + Delta_epsilon
                self.strains.append(self.epsilon.copy())
                self.stresses.append(self.sigma.copy())
                self.states.append(self.state.copy())
                self.stages.append(increment.stage)
                self.iterations.append(evaluations)
                self.subincrements.append(accepted)
                self.collector.close_increment()
                bar.set(n)
        return self.result(True)


class _DiagnosticsCollector:
    """Reads the per-solve integration diagnostics of the model (when it has them) and sums
    them over the accepted solves of each increment."""

    COUNTS = ("pegasus_iterations", "substeps_accepted", "substeps_rejected", "drift_iterations")

    def __init__(self, model: Any) -> None:
        self.model = model
        self.enabled = _has_diagnostics(model)
        self.rows: list[dict[str, float]] = []
        self.increment: dict[str, float] | None = None
        self.pending: list[dict[str, float]] = []

    def start(self) -> None:
        self.increment = None
        self.pending = []

    def _read(self) -> dict[str, float] | None:
        if not self.enabled:
            return None
        try:
            d = self.model.diagnostics
            return {
                "alpha": float(d.alpha),
                "unload_reload": float(bool(d.unload_reload)),
                "plastic": float(d.alpha < 1.0),
                **{name: float(getattr(d, name)) for name in self.COUNTS},
            }
        except (AttributeError, TypeError, RuntimeError):
            return None

    def read(self) -> None:
        """The last solve counts (it belongs to the path the increment follows)."""
        values = self._read()
        if values is not None:
            self.pending.append(values)

    def commit(self) -> None:
        for values in self.pending:
            if self.increment is None:
                self.increment = dict(values)
            else:
                for name in self.COUNTS:
                    self.increment[name] += values[name]
                for flag in ("unload_reload", "plastic"):
                    self.increment[flag] = max(self.increment[flag], values[flag])
        self.pending = []

    def rollback(self) -> None:
        self.pending = []

    def close_increment(self) -> None:
        if not self.enabled:
            return
        self.commit()
        row = self.increment if self.increment is not None else {}
        self.rows.append(row)
        self.increment = None

    def arrays(self) -> dict[str, NDArray[Any]]:
        """Aligned with the rows: row 0 (no increment) has alpha NaN, counts 0, flags False."""
        if not self.enabled or not self.rows or any(not row for row in self.rows):
            return {}
        out: dict[str, NDArray[Any]] = {"alpha": np.array([np.nan] + [row["alpha"] for row in self.rows])}
        for flag in ("plastic", "unload_reload"):
            out[flag] = np.array([False] + [bool(row[flag]) for row in self.rows])
        for name in self.COUNTS:
            out[name] = np.array([0] + [int(row[name]) for row in self.rows], dtype=int)
        return {name: out[name] for name in DIAGNOSTICS}


def _has_diagnostics(model: Any) -> bool:
    return hasattr(type(model), "diagnostics")


class _NoConvergence(Exception):
    """An increment the iteration cannot follow; ``beyond_strength`` when it stalled on a limit
    state of the model."""

    def __init__(self, message: str, beyond_strength: bool = False) -> None:
        super().__init__(message)
        self.beyond_strength = beyond_strength
