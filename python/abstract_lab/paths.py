"""Element tests: drive one material point along a loading path.

Every path is a sequence of increments.  In each increment each of the six Voigt components
(xx, yy, zz, xy, xz, yz; compression positive, engineering shear strains) is either
strain-controlled (its strain increment is prescribed) or stress-controlled (its stress is
prescribed).  Strain increments of the stress-controlled components are unknown; they are
found by a Newton iteration on the model's response: every trial restores the model's stress
and state variables (``set_sigma_prime_tilde`` / ``set_state_variables``), applies the trial
strain increment and calls ``solve``.  The Jacobian starts from the elastic stiffness (when the
model exposes ``compute_D_e``) or from finite differences, is refined by Broyden updates and
recomputed by finite differences when the iteration stalls.  Prescribed stresses are tracked as
absolute values along the path, so round-off does not accumulate from step to step.  On
return the model is exactly in the last converged state.

The triaxial paths take x as the axial direction and y, z as the radial ones.

If an increment cannot be followed (no convergence, or the model raises), :class:`PathError`
is raised naming the step; its ``result`` holds the steps computed so far and the model is
left in the last converged state.
"""

from __future__ import annotations

import sys
from dataclasses import dataclass, field
from typing import Any, Callable, TextIO

import numpy as np
from numpy.typing import ArrayLike, NDArray

__all__ = [
    "PathResult",
    "PathError",
    "general_path",
    "isotropic_compression",
    "oedometer",
    "undrained_triaxial",
    "drained_triaxial",
    "constant_p_triaxial",
    "simple_shear",
]

FloatArray = NDArray[np.float64]


@dataclass
class PathResult:
    """The states visited along a path: row 0 is the start, row n the end of increment n.

    Attributes: ``strain`` (N+1, 6) accumulated strain; ``stress`` (N+1, 6) effective stress;
    ``state`` (N+1, m) state variables; ``state_variable_names`` (when the model names them);
    ``completed`` is False for the partial result of a failed path; ``iterations`` (N,) is the
    number of model solves each increment took.
    """

    name: str
    strain: FloatArray
    stress: FloatArray
    state: FloatArray
    state_variable_names: tuple[str, ...] = ()
    completed: bool = True
    model_name: str = ""
    iterations: NDArray[np.int_] = field(default_factory=lambda: np.zeros(0, dtype=int))

    @property
    def n_steps(self) -> int:
        """Number of completed increments."""
        return int(self.strain.shape[0]) - 1

    @property
    def p(self) -> FloatArray:
        """Mean effective stress p' = tr(sigma')/3."""
        return np.asarray(self.stress[:, :3].mean(axis=1))

    @property
    def q(self) -> FloatArray:
        """Deviatoric stress q = sqrt(3 J_2)."""
        s = self.stress
        J_2 = (((s[:, 0] - s[:, 1]) ** 2 + (s[:, 1] - s[:, 2]) ** 2 + (s[:, 2] - s[:, 0]) ** 2) / 6.0
               + s[:, 3] ** 2 + s[:, 4] ** 2 + s[:, 5] ** 2)
        return np.asarray(np.sqrt(3.0 * J_2))

    @property
    def axial_strain(self) -> FloatArray:
        """epsilon_xx."""
        return np.asarray(self.strain[:, 0])

    @property
    def volumetric_strain(self) -> FloatArray:
        """epsilon_vol = epsilon_xx + epsilon_yy + epsilon_zz."""
        return np.asarray(self.strain[:, :3].sum(axis=1))

    @property
    def deviatoric_strain(self) -> FloatArray:
        """Equivalent deviatoric strain sqrt(2/3 e:e); 2/3 (eps_a - eps_r) in triaxial compression."""
        e = self.strain.copy()
        e[:, :3] -= e[:, :3].mean(axis=1, keepdims=True)
        e_e = (e[:, :3] ** 2).sum(axis=1) + 0.5 * (e[:, 3:] ** 2).sum(axis=1)  # tensor shear = gamma/2
        return np.asarray(np.sqrt(2.0 / 3.0 * e_e))

    @property
    def void_ratio(self) -> FloatArray | None:
        """Void ratio, when the model has a state variable named "e"; otherwise None."""
        if "e" in self.state_variable_names:
            return np.asarray(self.state[:, self.state_variable_names.index("e")])
        return None

    def __repr__(self) -> str:
        status = "completed" if self.completed else "incomplete"
        return (f"PathResult({self.name!r}, model={self.model_name!r}, steps={self.n_steps}, {status}, "
                f"p'={self.p[-1]:.6g}, q={self.q[-1]:.6g})")


class PathError(RuntimeError):
    """A path could not be followed.  ``step`` is the failing increment (1-based) and
    ``result`` the partial :class:`PathResult` up to the last converged increment."""

    def __init__(self, message: str, step: int, result: PathResult) -> None:
        super().__init__(message)
        self.step = step
        self.result = result


@dataclass
class _Control:
    """What one increment prescribes: the known strain increments (zero where unknown), the
    indices of the unknown strain components and, for those, the constraints
    C @ sigma' = target at the end of the increment."""

    Delta_epsilon: FloatArray
    unknown: NDArray[np.int_]
    C: FloatArray
    target: FloatArray


class _Progress:
    def __init__(self, name: str, total: int, enabled: bool | None, stream: TextIO | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = bool(getattr(self.stream, "isatty", lambda: False)())
        self.enabled = enabled
        self.name = name
        self.total = max(total, 1)
        self.shown = -1

    def update(self, done: int) -> None:
        if not self.enabled:
            return
        percent = int(100 * done / self.total)
        if percent == self.shown:
            return
        self.shown = percent
        width = 30
        filled = width * done // self.total
        self.stream.write(f"\r{self.name} [{'#' * filled}{'.' * (width - filled)}] {done}/{self.total}")
        self.stream.flush()

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


class _Driver:
    """Runs the increments of one path on a model and records the states."""

    def __init__(self, model: Any, name: str, sigma_prime_tilde: ArrayLike | None, state: ArrayLike | None,
                 rtol: float, max_iterations: int, progress: bool | None) -> None:
        self.model = model
        self.name = name
        self.rtol = rtol
        self.max_iterations = max_iterations
        self.progress = progress
        if sigma_prime_tilde is not None:
            model.set_sigma_prime_tilde(np.asarray(sigma_prime_tilde, dtype=float).reshape(6))
        if state is not None:
            model.set_state_variables(np.asarray(state, dtype=float).reshape(-1))
        self.sigma = np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)
        self.state = np.asarray(model.get_state_variables(), dtype=float).reshape(-1)
        self.epsilon = np.zeros(6)
        self.strains = [self.epsilon.copy()]
        self.stresses = [self.sigma.copy()]
        self.states = [self.state.copy()]
        self.iterations: list[int] = []
        self.jacobian: FloatArray | None = None
        self.last_unknown: FloatArray | None = None
        self.last_pattern: tuple[int, ...] | None = None

    # --- results ----------------------------------------------------------------------
    def result(self, completed: bool) -> PathResult:
        names = tuple(getattr(self.model, "state_variable_names", ()))
        m = self.states[0].size
        if len(names) != m:
            names = ()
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
    def solve_increment(self, control: _Control) -> tuple[FloatArray, FloatArray, int]:
        unknown = control.unknown
        k = unknown.size
        if k == 0:
            return control.Delta_epsilon.copy(), self.trial(control.Delta_epsilon), 1

        def full(x: FloatArray) -> FloatArray:
            d = control.Delta_epsilon.copy()
            d[unknown] = x
            return d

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

        pattern = tuple(int(i) for i in unknown)
        same_pattern = pattern == self.last_pattern and self.jacobian is not None
        x = self.last_unknown.copy() if same_pattern and self.last_unknown is not None else np.zeros(k)
        J = self.jacobian.copy() if same_pattern and self.jacobian is not None else self.elastic_jacobian(control)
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
                reason = "stalled" if without_progress > 6 else "no convergence"
                raise _NoConvergence(f"{reason} after {iteration - 1} iterations; largest stress residual "
                                     f"{float(np.max(np.abs(r))):.3e} (tolerance {self.rtol * scale:.3e})")
            try:
                dx = -np.linalg.solve(J, r)
            except np.linalg.LinAlgError:
                dx = -np.linalg.lstsq(J, r, rcond=None)[0]
            # Trust region: a Newton step may not exceed a hundred times the strain scale of
            # the increment (the known strain increments, the previous unknown increments and
            # the first Newton step, taken on the elastic or a finite-difference Jacobian).
            # Past a peak the iteration would otherwise try absurd strains.
            if strain_scale is None:
                strain_scale = max(float(np.max(np.abs(dx))), float(np.max(np.abs(x))),
                                   float(np.max(np.abs(control.Delta_epsilon))), 1e-300)
            largest = float(np.max(np.abs(dx)))
            if largest > 100.0 * strain_scale:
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
        self.last_unknown = x.copy()
        self.last_pattern = pattern
        return full(x), sigma, evaluations

    def elastic_jacobian(self, control: _Control) -> FloatArray | None:
        compute_D_e = getattr(self.model, "compute_D_e", None)
        if not callable(compute_D_e):
            return None
        try:
            sigma = _voigt_to_tensor(self.sigma)
            D = np.asarray(compute_D_e(sigma, np.zeros((3, 3))), dtype=float).reshape(6, 6)
        except (ValueError, RuntimeError, ArithmeticError):
            return None
        J = control.C @ D[:, control.unknown]
        if not np.all(np.isfinite(J)) or abs(np.linalg.det(J)) == 0.0:
            return None
        return np.asarray(J)

    # --- the whole path ---------------------------------------------------------------
    def run(self, control: Callable[[int, "_Driver"], _Control], n_steps: int) -> PathResult:
        progress = _Progress(self.name, n_steps, self.progress)
        try:
            for n in range(1, n_steps + 1):
                try:
                    Delta_epsilon, sigma, evaluations = self.solve_increment(control(n, self))
                except _NoConvergence as error:
                    self.restore()
                    raise PathError(f"{self.name}: increment {n} of {n_steps} could not be followed: {error}.",
                                    n, self.result(False)) from None
                except (ValueError, RuntimeError, ArithmeticError) as error:
                    self.restore()
                    raise PathError(f"{self.name}: increment {n} of {n_steps} failed in the model: "
                                    f"{type(error).__name__}: {error}", n, self.result(False)) from error
                self.epsilon = self.epsilon + Delta_epsilon
                self.sigma = sigma
                self.state = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                self.strains.append(self.epsilon.copy())
                self.stresses.append(sigma.copy())
                self.states.append(self.state.copy())
                self.iterations.append(evaluations)
                progress.update(n)
        finally:
            progress.close()
        return self.result(True)


class _NoConvergence(Exception):
    pass


def _voigt_to_tensor(v: FloatArray) -> FloatArray:
    return np.array([[v[0], v[3], v[4]], [v[3], v[1], v[5]], [v[4], v[5], v[2]]])


def _check_steps(n_steps: int) -> int:
    if int(n_steps) != n_steps or n_steps < 1:
        raise ValueError(f"n_steps must be a positive integer, got n_steps={n_steps!r}.")
    return int(n_steps)


_UNIT = np.eye(6)


def general_path(model: Any, increments: ArrayLike, stress_controlled: ArrayLike, *, name: str = "general path",
                 sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None, rtol: float = 1e-10,
                 max_iterations: int = 30, progress: bool | None = None) -> PathResult:
    """Mixed strain/stress control, component by component.

    ``increments`` is an (N, 6) array: row n holds, for increment n, the strain increment of
    each strain-controlled component and the stress increment of each stress-controlled one.
    ``stress_controlled`` is a boolean array of shape (6,) (the same for every increment) or
    (N, 6).  The stress of a stress-controlled component follows the prescribed increments
    exactly (to ``rtol`` times the largest stress component).
    """
    increments = np.atleast_2d(np.asarray(increments, dtype=float))
    if increments.ndim != 2 or increments.shape[1] != 6:
        raise ValueError(f"increments must have shape (N, 6), got {increments.shape}.")
    n_steps = _check_steps(increments.shape[0])
    mask = np.asarray(stress_controlled, dtype=bool)
    if mask.shape == (6,):
        mask = np.tile(mask, (n_steps, 1))
    if mask.shape != (n_steps, 6):
        raise ValueError(f"stress_controlled must have shape (6,) or ({n_steps}, 6), got {mask.shape}.")
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, max_iterations, progress)
    prescribed = driver.sigma.copy()
    previous = np.zeros(6, dtype=bool)

    def control(n: int, d: _Driver) -> _Control:
        nonlocal previous
        row, m = increments[n - 1], mask[n - 1]
        # A component that has just switched to stress control starts from its actual stress.
        prescribed[m & ~previous] = d.sigma[m & ~previous]
        prescribed[m] += row[m]
        previous = m.copy()
        unknown = np.flatnonzero(m)
        Delta_epsilon = np.where(m, 0.0, row)
        return _Control(Delta_epsilon, unknown, _UNIT[unknown], prescribed[unknown].copy())

    return driver.run(control, n_steps)


def isotropic_compression(model: Any, p_final: float, n_steps: int = 100, *, name: str = "isotropic compression",
                          sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                          rtol: float = 1e-10, progress: bool | None = None) -> PathResult:
    """Stress-controlled isotropic loading (or unloading): equal increments of the three normal
    stresses, shear stresses held, until p' = ``p_final``."""
    n_steps = _check_steps(n_steps)
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, 30, progress)
    start = driver.sigma.copy()
    Delta_p = (float(p_final) - float(start[:3].mean())) / n_steps
    unknown = np.arange(6)
    direction = np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])

    def control(n: int, d: _Driver) -> _Control:
        return _Control(np.zeros(6), unknown, _UNIT, start + n * Delta_p * direction)

    return driver.run(control, n_steps)


def oedometer(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "oedometer",
              sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
              progress: bool | None = None) -> PathResult:
    """One-dimensional (K0) compression: axial strain increments, no lateral or shear strain.
    The lateral stress ratio is ``result.stress[:, 1] / result.stress[:, 0]``."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 0] = float(axial_strain) / n_steps
    return general_path(model, increments, np.zeros(6, dtype=bool), name=name, sigma_prime_tilde=sigma_prime_tilde,
                        state=state, progress=progress)


def undrained_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "undrained triaxial",
                       sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                       progress: bool | None = None) -> PathResult:
    """Strain-controlled undrained (constant volume) triaxial test: axial strain eps_a, radial
    strains -eps_a/2, no shear strain.  (For an isotropic material this keeps the radial
    stresses equal.)"""
    n_steps = _check_steps(n_steps)
    d = float(axial_strain) / n_steps
    increments = np.tile([d, -0.5 * d, -0.5 * d, 0.0, 0.0, 0.0], (n_steps, 1))
    return general_path(model, increments, np.zeros(6, dtype=bool), name=name, sigma_prime_tilde=sigma_prime_tilde,
                        state=state, progress=progress)


def drained_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "drained triaxial",
                     sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                     rtol: float = 1e-10, progress: bool | None = None) -> PathResult:
    """Drained triaxial test with constant radial stress: axial strain increments, the two
    radial stresses held at their initial values, no shear strain."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 0] = float(axial_strain) / n_steps
    mask = np.array([False, True, True, False, False, False])
    return general_path(model, increments, mask, name=name, sigma_prime_tilde=sigma_prime_tilde, state=state,
                        rtol=rtol, progress=progress)


def constant_p_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *,
                        name: str = "constant-p triaxial", sigma_prime_tilde: ArrayLike | None = None,
                        state: ArrayLike | None = None, rtol: float = 1e-10,
                        progress: bool | None = None) -> PathResult:
    """Triaxial compression at constant mean effective stress: axial strain increments; the
    radial strains are found such that p' stays at its initial value and the two radial
    stresses stay equal to each other.  No shear strain."""
    n_steps = _check_steps(n_steps)
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, 30, progress)
    three_p0 = float(driver.sigma[:3].sum())
    Delta_epsilon = np.array([float(axial_strain) / n_steps, 0.0, 0.0, 0.0, 0.0, 0.0])
    unknown = np.array([1, 2])
    C = np.array([[1.0, 1.0, 1.0, 0.0, 0.0, 0.0], [0.0, 1.0, -1.0, 0.0, 0.0, 0.0]])

    def control(n: int, d: _Driver) -> _Control:
        return _Control(Delta_epsilon, unknown, C, np.array([three_p0, 0.0]))

    return driver.run(control, n_steps)


def simple_shear(model: Any, shear_strain: float, n_steps: int = 100, *, constant_volume: bool = False,
                 name: str = "simple shear", sigma_prime_tilde: ArrayLike | None = None,
                 state: ArrayLike | None = None, rtol: float = 1e-10, progress: bool | None = None) -> PathResult:
    """Simple shear in the x-y plane, y being the direction normal to the shearing plane:
    engineering shear strain gamma_xy increments, eps_xx = eps_zz = 0, no other shear.  The
    vertical stress sigma_yy is held constant, or, with ``constant_volume``, eps_yy = 0
    (constant-volume simple shear, the undrained counterpart)."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 3] = float(shear_strain) / n_steps
    mask = np.zeros(6, dtype=bool)
    if not constant_volume:
        mask[1] = True
    return general_path(model, increments, mask, name=name, sigma_prime_tilde=sigma_prime_tilde, state=state,
                        rtol=rtol, progress=progress)

