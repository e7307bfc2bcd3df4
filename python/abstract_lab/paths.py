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

Sub-increments.  The model integrates a straight strain path over each solve; under mixed
control the true strain path bends (the unknown strains are not proportional to the known
ones), so one large mixed-control increment is inaccurate.  Each mixed-control increment is
therefore split into sub-increments whose size is controlled by an error estimate: a
sub-increment is solved once in one step and once in two half steps, the difference of the two
stresses (relative to the largest stress component) is the error estimate, and the
sub-increment is accepted (with the two-half-step result) when it is at most
``subincrement_tolerance``; otherwise it is shrunk and retried.  Pure strain control needs no
sub-increments (the model's own substepping integrates the prescribed straight path).
``result.subincrements`` gives their number per increment; ``subincrement_tolerance=None``
switches the scheme off (one solve per increment, as in older versions).

Start.  Every element test checks the yield function f at the start (for models that have
``compute_f``) and raises ValueError when f > FTOL (the start lies outside the yield surface
and the first increment would silently pull it back); ``check_start=False`` skips the check.

The triaxial paths take x as the axial direction and y, z as the radial ones.

If an increment cannot be followed (no convergence, or the model raises), :class:`PathError`
is raised naming the step; its ``result`` holds the steps computed so far and the model is
left in the last converged state.
"""

from __future__ import annotations

import csv
import importlib
import math
import os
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
    "DEFAULT_SUBINCREMENT_TOLERANCE",
]

FloatArray = NDArray[np.float64]

#: Default relative stress error allowed per sub-increment of a mixed-control increment.
DEFAULT_SUBINCREMENT_TOLERANCE = 1e-5

#: Kinds of element test a :class:`PathResult` can come from (they choose the plots).
KINDS = ("general", "isotropic", "oedometer", "triaxial", "simple shear")

_STRAIN_NAMES = ("eps_xx", "eps_yy", "eps_zz", "gamma_xy", "gamma_xz", "gamma_yz")
_STRESS_NAMES = ("sigma'_xx", "sigma'_yy", "sigma'_zz", "sigma'_xy", "sigma'_xz", "sigma'_yz")


@dataclass
class PathResult:
    """The states visited along a path.

    Row 0 holds the initial state and row n the state at the end of increment n, so a path of
    N increments has N + 1 rows.  (``abstract_models.integrate_path`` returns N rows, the
    states after each increment: they correspond to rows 1 to N here.)

    Attributes: ``strain`` (N+1, 6) accumulated strain (engineering shear strains);
    ``stress`` (N+1, 6) effective stress; ``state`` (N+1, m) state variables;
    ``state_variable_names`` and ``state_variable_units`` (when the model gives them);
    ``completed`` is False for the partial result of a failed path; ``iterations`` (N,) is the
    number of model solves each increment took; ``subincrements`` (N,) the number of accepted
    sub-increments of each increment (1 under pure strain control); ``kind`` the kind of test
    (one of ``KINDS``) and ``drained`` whether it was drained (None when the notion does not
    apply); ``diagnostics`` maps the name of each per-increment integration diagnostic to an
    (N,) array (empty when the model does not report them, see below); ``stage`` (N+1,), for the results
    of a loading program (:mod:`abstract_lab.programs`), the stage index of the increment that
    ended at each row (-1 for the initial row), None otherwise.

    Diagnostics: for models that report what each solve did (``abstract.Elastoplastic.diagnostics``),
    ``diagnostics`` holds ``alpha`` (elastic fraction), ``unload_reload``,
    ``pegasus_iterations``, ``substeps_accepted``, ``substeps_rejected`` and
    ``drift_iterations`` per increment.  An increment may take many solves (Newton trials,
    sub-increments); only the solves that make up the accepted path count: the converged solve
    of each accepted sub-increment (both half steps; not the trials nor the one-step comparison
    solve).  The counts are summed over them, ``alpha`` is that of the first (the elastic
    fraction at the start of the increment) and ``unload_reload`` is true if any of them was.
    """

    name: str
    strain: FloatArray
    stress: FloatArray
    state: FloatArray
    state_variable_names: tuple[str, ...] = ()
    completed: bool = True
    model_name: str = ""
    iterations: NDArray[np.int_] = field(default_factory=lambda: np.zeros(0, dtype=int))
    subincrements: NDArray[np.int_] = field(default_factory=lambda: np.zeros(0, dtype=int))
    kind: str = "general"
    drained: bool | None = None
    state_variable_units: tuple[str, ...] = ()
    diagnostics: dict[str, NDArray[Any]] = field(default_factory=dict)
    stage: NDArray[np.int_] | None = None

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
        """Deviatoric stress q = sqrt(3 J_2), never negative (see :attr:`deviator` for the signed one)."""
        s = self.stress
        J_2 = (((s[:, 0] - s[:, 1]) ** 2 + (s[:, 1] - s[:, 2]) ** 2 + (s[:, 2] - s[:, 0]) ** 2) / 6.0
               + s[:, 3] ** 2 + s[:, 4] ** 2 + s[:, 5] ** 2)
        return np.asarray(np.sqrt(3.0 * J_2))

    @property
    def deviator(self) -> FloatArray:
        """Signed deviator: axial minus radial effective stress, sigma'_xx - (sigma'_yy + sigma'_zz)/2.

        Equal to q in triaxial compression and to -q in triaxial extension (compression
        positive), so extension and cyclic paths do not fold onto the compression side."""
        return np.asarray(self.stress[:, 0] - 0.5 * (self.stress[:, 1] + self.stress[:, 2]))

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
    def shear_stress(self) -> FloatArray:
        """tau = sigma'_xy (the shear stress of a simple shear test)."""
        return np.asarray(self.stress[:, 3])

    @property
    def shear_strain(self) -> FloatArray:
        """gamma = gamma_xy, engineering shear strain (the shear strain of a simple shear test)."""
        return np.asarray(self.strain[:, 3])

    @property
    def vertical_stress(self) -> FloatArray:
        """sigma'_v: sigma'_yy in simple shear (y normal to the shearing plane), sigma'_xx (the
        axial stress) in the other tests."""
        return np.asarray(self.stress[:, 1 if self.kind == "simple shear" else 0])

    @property
    def vertical_strain(self) -> FloatArray:
        """eps_v of the vertical direction (see :attr:`vertical_stress`)."""
        return np.asarray(self.strain[:, 1 if self.kind == "simple shear" else 0])

    @property
    def excess_pore_pressure(self) -> FloatArray | None:
        """Excess pore pressure Delta u of an undrained test; None for drained tests.

        The total stress path is that of the conventional test: constant cell pressure in an
        undrained triaxial test, so Delta u = sigma'_r(0) - sigma'_r with the radial stress
        sigma'_r = (sigma'_yy + sigma'_zz)/2; constant total vertical stress in a
        constant-volume simple shear test, so Delta u = sigma'_v(0) - sigma'_v."""
        if self.drained is not False:
            return None
        if self.kind == "simple shear":
            return np.asarray(self.stress[0, 1] - self.stress[:, 1])
        radial = 0.5 * (self.stress[:, 1] + self.stress[:, 2])
        return np.asarray(radial[0] - radial)

    @property
    def void_ratio(self) -> FloatArray | None:
        """Void ratio, when the model has a state variable named "e"; otherwise None."""
        if "e" in self.state_variable_names:
            return np.asarray(self.state[:, self.state_variable_names.index("e")])
        return None

    # --- export -----------------------------------------------------------------------
    def columns(self, stress_unit: str = "kPa") -> dict[str, NDArray[Any]]:
        """The result as named columns of N + 1 rows (row 0 the initial state), units in the names.

        Strains and the void ratio are dimensionless ("-"); stresses are in ``stress_unit``.
        Per-increment quantities (model solves, sub-increments, integration diagnostics) are 0
        (counts) or NaN (fractions) in row 0, where no increment has been made."""
        s = f"({stress_unit})"
        out: dict[str, NDArray[Any]] = {"increment": np.arange(self.n_steps + 1)}
        if self.stage is not None and len(self.stage) == self.n_steps + 1:
            out["stage"] = np.asarray(self.stage)
        for j, name in enumerate(_STRAIN_NAMES):
            out[f"{name} (-)"] = self.strain[:, j]
        for j, name in enumerate(_STRESS_NAMES):
            out[f"{name} {s}"] = self.stress[:, j]
        out[f"p' {s}"] = self.p
        out[f"q {s}"] = self.q
        out[f"sigma'_a - sigma'_r {s}"] = self.deviator
        out["eps_vol (-)"] = self.volumetric_strain
        out["eps_q (-)"] = self.deviatoric_strain
        u = self.excess_pore_pressure
        if u is not None:
            out[f"Delta_u {s}"] = u
        units = self.state_variable_units if len(self.state_variable_units) == self.state.shape[1] else ()
        for j in range(self.state.shape[1]):
            name = self.state_variable_names[j] if self.state_variable_names else f"state_{j}"
            unit = units[j] if units else ""
            unit = stress_unit if unit == "stress" else unit
            out[f"{name} ({unit})" if unit else name] = self.state[:, j]

        def per_increment(values: NDArray[Any]) -> NDArray[Any]:
            values = np.asarray(values)
            first = np.nan if values.dtype.kind == "f" else 0
            return np.concatenate([np.array([first], dtype=values.dtype), values])

        if self.iterations.size == self.n_steps:
            out["model solves (-)"] = per_increment(self.iterations)
        if self.subincrements.size == self.n_steps:
            out["sub-increments (-)"] = per_increment(self.subincrements)
        for name, values in self.diagnostics.items():
            if np.asarray(values).size == self.n_steps:
                out[f"{name} (-)"] = per_increment(values)
        return out

    def to_dataframe(self, stress_unit: str = "kPa") -> Any:
        """The result as a pandas DataFrame, one row per state (row 0 the initial state), the
        units in the column names (see :meth:`columns`).  Needs pandas."""
        try:
            pd = importlib.import_module("pandas")
        except ImportError as error:  # pragma: no cover - pandas is installed with the lab extra
            raise ImportError("PathResult.to_dataframe needs pandas (pip install pandas); "
                              "PathResult.to_csv works without it.") from error
        frame = pd.DataFrame(self.columns(stress_unit))
        frame.attrs.update(name=self.name, model=self.model_name, kind=self.kind, completed=self.completed)
        return frame

    def to_csv(self, path: str | os.PathLike[str], stress_unit: str = "kPa") -> None:
        """Write the columns of :meth:`columns` to a CSV file (comma separated, a header line
        with the units in the column names, full double precision, booleans as 0/1, NaN as
        "nan").  Needs no pandas."""
        columns = self.columns(stress_unit)
        with open(path, "w", newline="", encoding="utf-8") as stream:
            writer = csv.writer(stream)
            writer.writerow(list(columns))
            for i in range(self.n_steps + 1):
                writer.writerow([_csv_value(values[i]) for values in columns.values()])

    def __repr__(self) -> str:
        status = "completed" if self.completed else "incomplete"
        return (f"PathResult({self.name!r}, model={self.model_name!r}, steps={self.n_steps}, {status}, "
                f"p'={self.p[-1]:.6g}, q={self.q[-1]:.6g})")


def _csv_value(value: Any) -> str:
    if isinstance(value, (np.bool_, bool)):
        return "1" if value else "0"  # all-numeric CSV: loadtxt and spreadsheets read it as numbers
    if isinstance(value, (np.floating, float)):
        return repr(float(value))  # shortest text that reads back to the same double; "nan" for NaN
    return str(value.item() if isinstance(value, np.generic) else value)


class PathError(RuntimeError):
    """A path could not be followed.  ``step`` is the failing increment (1-based) and
    ``result`` the partial :class:`PathResult` up to the last converged increment."""

    def __init__(self, message: str, step: int, result: PathResult) -> None:
        super().__init__(message)
        self.step = step
        self.result = result


@dataclass
class _Control:
    """What one increment prescribes.

    The strain increment is ``Delta_epsilon + A @ x``: ``Delta_epsilon`` holds the known part
    and the columns of ``A`` (6 x k) the strain directions of the k unknowns x.  The unknowns
    are fixed by the k constraints ``C @ sigma' = target`` at the end of the increment.  With
    ``A`` None the unknowns are the strain components listed in ``unknown``."""

    Delta_epsilon: FloatArray
    unknown: NDArray[np.int_]
    C: FloatArray
    target: FloatArray
    A: FloatArray | None = None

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


def _check_tolerance(subincrement_tolerance: float | None) -> float | None:
    if subincrement_tolerance is None:
        return None
    value = float(subincrement_tolerance)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError("subincrement_tolerance must be a positive number or None (no sub-increments), "
                         f"got subincrement_tolerance={subincrement_tolerance!r}.")
    return value


def _check_start(model: Any, sigma_prime_tilde: FloatArray, state: FloatArray, name: str) -> None:
    """Raise ValueError when the yield function of ``model`` at the given stress and state
    exceeds its FTOL (a start outside the yield surface).  Models without ``compute_f`` pass."""
    compute_f = getattr(model, "compute_f", None)
    if not callable(compute_f):
        return
    try:
        FTOL = float(model.settings.FTOL)
    except (AttributeError, TypeError):
        FTOL = 1e-8
    f = float(compute_f(_voigt_to_tensor(sigma_prime_tilde), state))
    if not f > FTOL:
        return
    names = tuple(getattr(model, "state_variable_names", ()))
    if len(names) == state.size:
        state_text = ", ".join(f"{n} = {v:.6g}" for n, v in zip(names, state))
    else:
        state_text = np.array2string(state, precision=6)
    raise ValueError(
        f"{name}: the start lies outside the yield surface: f = {f:.6g} > FTOL = {FTOL:g} at "
        f"sigma' = {np.array2string(sigma_prime_tilde, precision=6)} with state [{state_text}]; the first "
        "increment would pull it back onto the surface. Start inside or on the surface (for example a "
        "preconsolidation pressure at least p'), or pass check_start=False to run from there anyway.")


class _Driver:
    """Runs the increments of one path on a model and records the states."""

    def __init__(self, model: Any, name: str, sigma_prime_tilde: ArrayLike | None, state: ArrayLike | None,
                 rtol: float, max_iterations: int, progress: bool | None, *,
                 subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE, check_start: bool = True,
                 kind: str = "general", drained: bool | None = None) -> None:
        self.model = model
        self.name = name
        self.rtol = rtol
        self.max_iterations = max_iterations
        self.progress = progress
        self.tolerance = _check_tolerance(subincrement_tolerance)
        self.kind = kind
        self.drained = drained
        sigma = (np.asarray(sigma_prime_tilde, dtype=float).reshape(6) if sigma_prime_tilde is not None
                 else np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6))
        start_state = (np.asarray(state, dtype=float).reshape(-1) if state is not None
                       else np.asarray(model.get_state_variables(), dtype=float).reshape(-1))
        if check_start:
            _check_start(model, sigma, start_state, name)
        if sigma_prime_tilde is not None:
            model.set_sigma_prime_tilde(sigma)
        if state is not None:
            model.set_state_variables(start_state)
        self.sigma = np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)
        self.state = np.asarray(model.get_state_variables(), dtype=float).reshape(-1)
        self.epsilon = np.zeros(6)
        self.strains = [self.epsilon.copy()]
        self.stresses = [self.sigma.copy()]
        self.states = [self.state.copy()]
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
    def solve_increment(self, control: _Control, fraction: float = 1.0) -> tuple[FloatArray, FloatArray, int]:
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
        self.last_rate = x / fraction
        self.last_key = key
        return full(x), sigma, evaluations

    def elastic_stiffness(self) -> FloatArray | None:
        """The model's tangent elastic stiffness at the current stress, if it has one."""
        compute_D_e = getattr(self.model, "compute_D_e", None)
        if not callable(compute_D_e):
            return None
        try:
            sigma = _voigt_to_tensor(self.sigma)
            D = np.asarray(compute_D_e(sigma, np.zeros((3, 3))), dtype=float).reshape(6, 6)
        except (ValueError, RuntimeError, ArithmeticError):
            return None
        return D if np.all(np.isfinite(D)) else None

    def elastic_guess(self, control: _Control) -> FloatArray:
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

    def elastic_jacobian(self, control: _Control) -> FloatArray | None:
        D = self.elastic_stiffness()
        if D is None:
            return None
        J = control.C @ D @ control.directions
        if not np.all(np.isfinite(J)) or abs(np.linalg.det(J)) == 0.0:
            return None
        return np.asarray(J)

    # --- one increment, split into sub-increments under mixed control ----------------------
    def advance(self, control: _Control) -> tuple[FloatArray, int, int]:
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
        self.collector.start()
        try:
            while done < 1.0:
                h = min(h, 1.0 - done)
                if 1.0 - (done + h) < 1e-12:
                    h = 1.0 - done

                def part(a: float, b: float) -> _Control:
                    # The known strains grow in proportion, the constrained stresses follow a
                    # straight line from their start value to the target of the increment.
                    end_value = control.target if b >= 1.0 - 1e-12 else start_value + b * change
                    return _Control(control.Delta_epsilon * (b - a), control.unknown, control.C,
                                    np.asarray(end_value), control.directions)

                sigma_0, state_0 = self.sigma.copy(), self.state.copy()
                try:
                    _, sigma_full, n = self.solve_increment(part(done, done + h), h)
                    evaluations += n
                    self.collector.discard()
                    d_1, sigma_1, n = self.solve_increment(part(done, done + 0.5 * h), 0.5 * h)
                    evaluations += n
                    self.collector.read()
                    self.sigma = sigma_1
                    self.state = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                    d_2, sigma_2, n = self.solve_increment(part(done + 0.5 * h, done + h), 0.5 * h)
                    evaluations += n
                    self.collector.read()
                except (_NoConvergence, ValueError, RuntimeError, ArithmeticError):
                    # Too large a sub-increment may take the model where it cannot follow:
                    # retry a smaller one, and give up only at a vanishing size.
                    self.sigma, self.state = sigma_0, state_0
                    self.collector.rollback()
                    if h < 1e-6:
                        raise
                    h *= 0.25
                    continue
                scale = max(float(np.max(np.abs(sigma_0))), float(np.max(np.abs(sigma_2))),
                            float(np.max(np.abs(control.target))) if control.target.size else 0.0, 1e-300)
                error = float(np.max(np.abs(sigma_2 - sigma_full))) / scale
                if error <= tolerance:
                    self.collector.commit()
                    accepted += 1
                    total += d_1 + d_2
                    done += h
                    self.sigma = sigma_2
                    self.state = np.asarray(self.model.get_state_variables(), dtype=float).reshape(-1)
                    # Local error of one straight sub-increment grows as h^2.
                    grow = 4.0 if error == 0.0 else min(4.0, 0.9 * math.sqrt(tolerance / error))
                    h *= max(grow, 0.2)
                else:
                    self.collector.rollback()
                    self.sigma, self.state = sigma_0, state_0
                    if h < 1e-6:
                        raise _NoConvergence(f"the sub-increment error {error:.3e} stays above the tolerance "
                                             f"{tolerance:.3e} down to a sub-increment of {h:.3e} of the increment")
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
    def run(self, control: Callable[[int, "_Driver"], _Control], n_steps: int) -> PathResult:
        progress = _Progress(self.name, n_steps, self.progress)
        try:
            for n in range(1, n_steps + 1):
                try:
                    Delta_epsilon, evaluations, accepted = self.advance(control(n, self))
                except _NoConvergence as error:
                    self.restore()
                    raise PathError(f"{self.name}: increment {n} of {n_steps} could not be followed: {error}.",
                                    n, self.result(False)) from None
                except (ValueError, RuntimeError, ArithmeticError) as error:
                    self.restore()
                    raise PathError(f"{self.name}: increment {n} of {n_steps} failed in the model: "
                                    f"{type(error).__name__}: {error}", n, self.result(False)) from error
                except BaseException:
                    self.restore()
                    raise
                self.epsilon = self.epsilon + Delta_epsilon
                self.strains.append(self.epsilon.copy())
                self.stresses.append(self.sigma.copy())
                self.states.append(self.state.copy())
                self.iterations.append(evaluations)
                self.subincrements.append(accepted)
                self.collector.close_increment()
                progress.update(n)
        finally:
            progress.close()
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
            return {"alpha": float(d.alpha), "unload_reload": float(bool(d.unload_reload)),
                    **{name: float(getattr(d, name)) for name in self.COUNTS}}
        except (AttributeError, TypeError, RuntimeError):
            return None

    def read(self) -> None:
        """The last solve counts (it belongs to the path the increment follows)."""
        values = self._read()
        if values is not None:
            self.pending.append(values)

    def discard(self) -> None:
        """The last solve was only a comparison; it does not count."""

    def commit(self) -> None:
        for values in self.pending:
            if self.increment is None:
                self.increment = dict(values)
            else:
                for name in self.COUNTS:
                    self.increment[name] += values[name]
                self.increment["unload_reload"] = max(self.increment["unload_reload"], values["unload_reload"])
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
        if not self.enabled or not self.rows or any(not row for row in self.rows):
            return {}
        out: dict[str, NDArray[Any]] = {"alpha": np.array([row["alpha"] for row in self.rows])}
        out["unload_reload"] = np.array([bool(row["unload_reload"]) for row in self.rows])
        for name in self.COUNTS:
            out[name] = np.array([int(row[name]) for row in self.rows], dtype=int)
        return out


def _has_diagnostics(model: Any) -> bool:
    return hasattr(type(model), "diagnostics")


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
                 max_iterations: int = 30, progress: bool | None = None,
                 subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE, check_start: bool = True,
                 kind: str = "general", drained: bool | None = None) -> PathResult:
    """Mixed strain/stress control, component by component.

    ``increments`` is an (N, 6) array: row n holds, for increment n, the strain increment of
    each strain-controlled component and the stress increment of each stress-controlled one.
    ``stress_controlled`` is a boolean array of shape (6,) (the same for every increment) or
    (N, 6).  The stress of a stress-controlled component follows the prescribed increments
    exactly (to ``rtol`` times the largest stress component).  Mixed-control increments are
    split into sub-increments to ``subincrement_tolerance`` (None: never split); the start is
    checked to lie on or inside the yield surface unless ``check_start`` is False.  ``kind``
    and ``drained`` label the result (they choose the plots and the excess pore pressure).
    """
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {KINDS}, got kind={kind!r}.")
    increments = np.atleast_2d(np.asarray(increments, dtype=float))
    if increments.ndim != 2 or increments.shape[1] != 6:
        raise ValueError(f"increments must have shape (N, 6), got {increments.shape}.")
    n_steps = _check_steps(increments.shape[0])
    mask = np.asarray(stress_controlled, dtype=bool)
    if mask.shape == (6,):
        mask = np.tile(mask, (n_steps, 1))
    if mask.shape != (n_steps, 6):
        raise ValueError(f"stress_controlled must have shape (6,) or ({n_steps}, 6), got {mask.shape}.")
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, max_iterations, progress,
                     subincrement_tolerance=subincrement_tolerance, check_start=check_start, kind=kind,
                     drained=drained)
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
                          rtol: float = 1e-10, progress: bool | None = None,
                          subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                          check_start: bool = True) -> PathResult:
    """Stress-controlled isotropic loading (or unloading): equal increments of the three normal
    stresses, shear stresses held, until p' = ``p_final``."""
    n_steps = _check_steps(n_steps)
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, 30, progress,
                     subincrement_tolerance=subincrement_tolerance, check_start=check_start, kind="isotropic",
                     drained=True)
    start = driver.sigma.copy()
    Delta_p = (float(p_final) - float(start[:3].mean())) / n_steps
    unknown = np.arange(6)
    direction = np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])

    def control(n: int, d: _Driver) -> _Control:
        return _Control(np.zeros(6), unknown, _UNIT, start + n * Delta_p * direction)

    return driver.run(control, n_steps)


def oedometer(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "oedometer",
              sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
              progress: bool | None = None, check_start: bool = True) -> PathResult:
    """One-dimensional (K0) compression: axial strain increments, no lateral or shear strain.
    The lateral stress ratio is ``result.stress[:, 1] / result.stress[:, 0]``; the vertical
    stress sigma'_v is the axial one."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 0] = float(axial_strain) / n_steps
    return general_path(model, increments, np.zeros(6, dtype=bool), name=name, sigma_prime_tilde=sigma_prime_tilde,
                        state=state, progress=progress, check_start=check_start, kind="oedometer", drained=True)


def undrained_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "undrained triaxial",
                       sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                       progress: bool | None = None, check_start: bool = True) -> PathResult:
    """Strain-controlled undrained (constant volume) triaxial test: axial strain eps_a, radial
    strains -eps_a/2, no shear strain.  (For an isotropic material this keeps the radial
    stresses equal.)  ``result.excess_pore_pressure`` is the pore pressure change at constant
    cell pressure."""
    n_steps = _check_steps(n_steps)
    d = float(axial_strain) / n_steps
    increments = np.tile([d, -0.5 * d, -0.5 * d, 0.0, 0.0, 0.0], (n_steps, 1))
    return general_path(model, increments, np.zeros(6, dtype=bool), name=name, sigma_prime_tilde=sigma_prime_tilde,
                        state=state, progress=progress, check_start=check_start, kind="triaxial", drained=False)


def drained_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *, name: str = "drained triaxial",
                     sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                     rtol: float = 1e-10, progress: bool | None = None,
                     subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                     check_start: bool = True) -> PathResult:
    """Drained triaxial test with constant radial stress: axial strain increments, the two
    radial stresses held at their initial values, no shear strain.  Each increment is split
    into sub-increments to ``subincrement_tolerance`` (see the module documentation)."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 0] = float(axial_strain) / n_steps
    mask = np.array([False, True, True, False, False, False])
    return general_path(model, increments, mask, name=name, sigma_prime_tilde=sigma_prime_tilde, state=state,
                        rtol=rtol, progress=progress, subincrement_tolerance=subincrement_tolerance,
                        check_start=check_start, kind="triaxial", drained=True)


def constant_p_triaxial(model: Any, axial_strain: float, n_steps: int = 100, *,
                        name: str = "constant-p triaxial", sigma_prime_tilde: ArrayLike | None = None,
                        state: ArrayLike | None = None, rtol: float = 1e-10,
                        progress: bool | None = None,
                        subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                        check_start: bool = True) -> PathResult:
    """Triaxial compression at constant mean effective stress: axial strain increments; the
    radial strains are found such that p' stays at its initial value and the two radial
    stresses stay equal to each other.  No shear strain."""
    n_steps = _check_steps(n_steps)
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, 30, progress,
                     subincrement_tolerance=subincrement_tolerance, check_start=check_start, kind="triaxial",
                     drained=True)
    three_p0 = float(driver.sigma[:3].sum())
    Delta_epsilon = np.array([float(axial_strain) / n_steps, 0.0, 0.0, 0.0, 0.0, 0.0])
    unknown = np.array([1, 2])
    C = np.array([[1.0, 1.0, 1.0, 0.0, 0.0, 0.0], [0.0, 1.0, -1.0, 0.0, 0.0, 0.0]])

    def control(n: int, d: _Driver) -> _Control:
        return _Control(Delta_epsilon, unknown, C, np.array([three_p0, 0.0]))

    return driver.run(control, n_steps)


def simple_shear(model: Any, shear_strain: float, n_steps: int = 100, *, constant_volume: bool = False,
                 name: str = "simple shear", sigma_prime_tilde: ArrayLike | None = None,
                 state: ArrayLike | None = None, rtol: float = 1e-10, progress: bool | None = None,
                 subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                 check_start: bool = True) -> PathResult:
    """Simple shear in the x-y plane, y being the direction normal to the shearing plane:
    engineering shear strain gamma_xy increments, eps_xx = eps_zz = 0, no other shear.  The
    vertical stress sigma_yy is held constant, or, with ``constant_volume``, eps_yy = 0
    (constant-volume simple shear, the undrained counterpart: ``result.excess_pore_pressure``
    is then the pore pressure change at constant total vertical stress)."""
    n_steps = _check_steps(n_steps)
    increments = np.zeros((n_steps, 6))
    increments[:, 3] = float(shear_strain) / n_steps
    mask = np.zeros(6, dtype=bool)
    if not constant_volume:
        mask[1] = True
    return general_path(model, increments, mask, name=name, sigma_prime_tilde=sigma_prime_tilde, state=state,
                        rtol=rtol, progress=progress, subincrement_tolerance=subincrement_tolerance,
                        check_start=check_start, kind="simple shear", drained=not constant_volume)
