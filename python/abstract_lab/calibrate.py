"""Calibration of a model's parameters against lab tests by bounded nonlinear least squares.

:func:`calibrate` fits named parameters (start values, bounds, optional log scaling) to all the
given lab tests at once with SciPy's ``least_squares``.  For every test and measured quantity
the computed curve is interpolated at the measured abscissae (axial strain, p' or shear
strain); the residuals of a curve are divided by its scale (:func:`curve_scale`: the range
of its measured values), so every quantity counts alike whatever its unit, and multiplied by
the user's weights.  The Jacobian
is a forward difference whose columns, like the test evaluations, are independent element
tests: with a Dask client they run as tasks on its workers.

A test that fails for a trial parameter set (the path cannot be followed, the model refuses
the parameters) contributes ``failure_residual`` for every measured point its computed curve
does not reach: a large finite residual, never a crash of the fit; such failures are listed
in the result.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Callable, Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._optional import optional_module
from .labtests import LabTest
from .scaleout import Outcome, checked_tests, map_element_tests, run_element_test

__all__ = ["Parameter", "CalibrationResult", "calibrate", "curve_scale", "test_residuals"]

FloatArray = NDArray[np.float64]


@dataclass(frozen=True)
class Parameter:
    """A parameter to fit: start value, bounds and whether it is varied on a log scale (which
    needs positive bounds, and suits parameters that span decades or must stay positive)."""

    name: str
    start: float
    lower: float = -math.inf
    upper: float = math.inf
    log: bool = False

    def __post_init__(self) -> None:
        if not self.lower < self.upper:
            raise ValueError(f"Parameter {self.name!r}: lower bound {self.lower!r} must be below upper {self.upper!r}.")
        if not self.lower <= self.start <= self.upper:
            raise ValueError(f"Parameter {self.name!r}: start value {self.start!r} lies outside its bounds "
                             f"[{self.lower!r}, {self.upper!r}].")
        if self.log and not self.lower > 0.0 and not (self.lower == -math.inf and self.start > 0.0):
            raise ValueError(f"Parameter {self.name!r}: a log-scaled parameter needs positive bounds, got lower "
                             f"bound {self.lower!r}.")
        if self.log and not self.start > 0.0:
            raise ValueError(f"Parameter {self.name!r}: a log-scaled parameter needs a positive start value, got "
                             f"{self.start!r}.")

    # Internal variable z: log(value), or value / reference so that all z are of order one.
    @property
    def reference(self) -> float:
        if self.start != 0.0:
            return abs(self.start)
        span = self.upper - self.lower
        return span if math.isfinite(span) else 1.0

    def to_internal(self, value: float) -> float:
        if self.log:
            return math.log(value) if value > 0.0 else -math.inf
        return value / self.reference

    def to_value(self, z: float) -> float:
        return math.exp(z) if self.log else z * self.reference

    def derivative(self, z: float) -> float:
        """d value / d z."""
        return math.exp(z) if self.log else self.reference


def _as_parameters(parameters: Any) -> list[Parameter]:
    if isinstance(parameters, Mapping):
        items: list[Parameter] = []
        for name, given in parameters.items():
            if isinstance(given, Parameter):
                items.append(given if given.name == name else Parameter(name, given.start, given.lower, given.upper,
                                                                       given.log))
            elif isinstance(given, Mapping):
                lower, upper = given.get("bounds", (-math.inf, math.inf))
                items.append(Parameter(name, float(given["start"]), float(lower), float(upper),
                                       bool(given.get("log", False))))
            else:
                values = tuple(given) if isinstance(given, (tuple, list)) else (given,)
                if len(values) not in (1, 3, 4):
                    raise ValueError(f"Parameter {name!r}: give start, (start, lower, upper), (start, lower, upper, "
                                     f"log), a dict or a Parameter; got {given!r}.")
                if len(values) == 1:
                    items.append(Parameter(name, float(values[0])))
                else:
                    items.append(Parameter(name, float(values[0]), float(values[1]), float(values[2]),
                                           bool(values[3]) if len(values) == 4 else False))
        parameters = items
    result = list(parameters)
    if not result:
        raise ValueError("Give at least one parameter to calibrate.")
    names = [p.name for p in result]
    if len(set(names)) != len(names):
        raise ValueError(f"Parameter names must be unique, got {names}.")
    return result


def curve_scale(values: ArrayLike) -> float:
    """The scale a curve's residuals are divided by: the range of its values, or a tenth of its
    largest magnitude when that is more (a nearly flat curve, such as p' of an undrained test
    on the yield surface's crown, is not blown up); 1 for an all-zero curve."""
    y = np.asarray(values, dtype=float)
    if y.size == 0:
        return 1.0
    scale = max(float(np.ptp(y)), 0.1 * float(np.max(np.abs(y))))
    return scale if scale > 0.0 else 1.0


def test_residuals(test: LabTest, outcome: Outcome, quantities: Sequence[str], scales: Mapping[str, float],
                   weights: Mapping[str, float], failure_residual: float) -> FloatArray:
    """The weighted, normalised residuals (computed - measured) of one test, quantity after
    quantity; points that a failed path did not reach get ``failure_residual``."""
    x_name = test.abscissa
    x = np.asarray(test.data[x_name], dtype=float)
    parts = []
    for quantity in quantities:
        y = np.asarray(test.data[quantity], dtype=float)
        r = np.full(y.shape, float(failure_residual))
        curves = outcome.curves
        if curves is not None and len(curves) >= 2:
            xc = np.asarray(curves[x_name], dtype=float)
            yc = np.asarray(curves[quantity], dtype=float)
            if xc[-1] < xc[0]:  # interpolation wants increasing abscissae (unloading paths)
                xc, yc = xc[::-1], yc[::-1]
            tolerance = 1e-9 * max(abs(xc[0]), abs(xc[-1]), 1e-12)
            reached = (x >= xc[0] - tolerance) & (x <= xc[-1] + tolerance)
            if np.all(np.diff(xc) >= 0.0) and np.all(np.isfinite(yc)):
                r[reached] = (np.interp(x[reached], xc, yc) - y[reached]) / scales[quantity]
        parts.append(weights.get(quantity, 1.0) * r)
    return np.concatenate(parts) if parts else np.zeros(0)


@dataclass
class CalibrationResult:
    """Outcome of :func:`calibrate`.

    ``parameters`` best values; ``cost`` half the sum of squared residuals; ``standard_errors``
    and ``confidence_intervals`` (95 %, Student t with m - n degrees of freedom, mapped back
    through the log scale where used) from the Jacobian at the optimum; ``correlation`` the
    parameters' correlation matrix (a DataFrame); ``curves`` the computed curves of every test
    at the optimum (DataFrames by test name); ``failures`` the (parameters, message) of every
    trial in which a test failed; ``optimum_failures`` the messages of tests failing at the
    optimum; ``scipy_result`` the ``least_squares`` result.
    """

    parameters: dict[str, float]
    cost: float
    standard_errors: dict[str, float]
    confidence_intervals: dict[str, tuple[float, float]]
    correlation: Any
    curves: dict[str, Any]
    tests: list[LabTest]
    quantities: dict[str, list[str]]
    residuals: FloatArray
    failures: list[tuple[dict[str, float], str]] = field(default_factory=list)
    optimum_failures: list[str] = field(default_factory=list)
    n_evaluations: int = 0
    success: bool = False
    message: str = ""
    scipy_result: Any = None

    def summary(self) -> Any:
        """Best values, standard errors and 95 % intervals as a DataFrame."""
        pd = optional_module("pandas")
        rows = {name: {"value": value, "standard_error": self.standard_errors[name],
                       "lower_95": self.confidence_intervals[name][0], "upper_95": self.confidence_intervals[name][1]}
                for name, value in self.parameters.items()}
        return pd.DataFrame.from_dict(rows, orient="index")

    def plot(self, path: str | None = None, *, figsize_per_panel: tuple[float, float] = (3.2, 2.6)) -> Any:
        """Measured (markers) against computed (lines) for every test and fitted quantity, one
        row of panels per test.  Returns the matplotlib Figure; saves it when ``path`` is given."""
        import matplotlib.pyplot as plt

        n_rows = len(self.tests)
        n_cols = max(1, max(len(q) for q in self.quantities.values()))
        fig, axes = plt.subplots(n_rows, n_cols, squeeze=False,
                                 figsize=(figsize_per_panel[0] * n_cols, figsize_per_panel[1] * n_rows))
        for row, test in enumerate(self.tests):
            x_name = test.abscissa
            curves = self.curves.get(test.name)
            quantities = self.quantities[test.name]
            for col in range(n_cols):
                ax = axes[row][col]
                if col >= len(quantities):
                    ax.axis("off")
                    continue
                quantity = quantities[col]
                ax.plot(test.data[x_name], test.data[quantity], "o", ms=2.5, mfc="none", color="0.35",
                        label="measured")
                if curves is not None:
                    ax.plot(curves[x_name], curves[quantity], "-", color="C3", lw=1.4, label="computed")
                ax.set_xlabel(_label(x_name))
                ax.set_ylabel(_label(quantity))
                ax.set_title(f"{test.name}", fontsize=9)
                ax.grid(alpha=0.3)
                if row == 0 and col == 0:
                    ax.legend(fontsize=8)
        fitted = ", ".join(f"{k} = {v:.4g}" for k, v in self.parameters.items())
        fig.suptitle(f"Calibration: {fitted}", fontsize=10)
        fig.tight_layout(rect=(0.0, 0.0, 1.0, 1.0 - 0.3 / fig.get_figheight()))  # 0.3 inch for the title
        if path is not None:
            fig.savefig(path, dpi=110)
        return fig

    def __repr__(self) -> str:
        values = ", ".join(f"{k}={v:.6g} ± {self.standard_errors[k]:.2g}" for k, v in self.parameters.items())
        return (f"CalibrationResult({values}; cost={self.cost:.6g}, {self.n_evaluations} evaluations, "
                f"{len(self.failures)} failed trials, success={self.success})")


_LABELS = {"axial_strain": "axial strain", "q": "q [kPa]", "p": "p' [kPa]", "axial_stress": "sigma'_a [kPa]",
           "radial_stress": "sigma'_r [kPa]", "volumetric_strain": "volumetric strain",
           "pore_pressure": "excess pore pressure [kPa]", "void_ratio": "void ratio e",
           "shear_stress": "shear stress [kPa]", "shear_strain": "shear strain"}


def _label(quantity: str) -> str:
    return _LABELS.get(quantity, quantity)


class _Objective:
    """Residuals and Jacobian of the fit, evaluated as batches of element tests."""

    def __init__(self, model_factory: Callable[..., Any], parameters: list[Parameter], tests: list[LabTest],
                 quantities: dict[str, list[str]], scales: dict[str, dict[str, float]],
                 weights: dict[str, dict[str, float]], failure_residual: float, diff_step: float, n_steps: int | None,
                 client: Any, progress: bool | None) -> None:
        self.model_factory = model_factory
        self.parameters = parameters
        self.tests = tests
        self.quantities = quantities
        self.scales = scales
        self.weights = weights
        self.failure_residual = failure_residual
        self.diff_step = diff_step
        self.n_steps = n_steps
        self.client = client
        self.progress = progress
        self.cache: dict[bytes, tuple[FloatArray, int]] = {}
        self.failures: list[tuple[dict[str, float], str]] = []
        self.n_evaluations = 0
        self.lower = np.array([p.to_internal(p.lower) if p.lower > 0.0 or not p.log else -np.inf for p in parameters])
        self.upper = np.array([p.to_internal(p.upper) for p in parameters])

    def values(self, z: FloatArray) -> dict[str, float]:
        return {p.name: p.to_value(float(zi)) for p, zi in zip(self.parameters, z)}

    def outcomes(self, points: list[FloatArray], description: str) -> list[list[Outcome]]:
        sets = [self.values(z) for z in points]
        arguments = [(self.model_factory, values, test, self.n_steps) for values in sets for test in self.tests]
        flat = map_element_tests(run_element_test, arguments, client=self.client, progress=self.progress,
                                 description=description)
        self.n_evaluations += len(flat)
        n = len(self.tests)
        grouped = [flat[i * n:(i + 1) * n] for i in range(len(points))]
        for values, outcomes in zip(sets, grouped):
            self.failures.extend((values, o.message) for o in outcomes if o.message is not None)
        return grouped

    def residuals_of(self, outcomes: list[Outcome]) -> FloatArray:
        return np.concatenate([
            test_residuals(test, outcome, self.quantities[test.name], self.scales[test.name],
                           self.weights[test.name], self.failure_residual)
            for test, outcome in zip(self.tests, outcomes)])

    def evaluate(self, points: list[FloatArray], description: str) -> list[tuple[FloatArray, int]]:
        """Residuals and number of failed tests at each point (cached)."""
        missing = list({z.tobytes(): z for z in points if z.tobytes() not in self.cache}.values())
        if missing:
            for z, outcomes in zip(missing, self.outcomes(missing, description)):
                failed = sum(o.message is not None for o in outcomes)
                self.cache[z.tobytes()] = (self.residuals_of(outcomes), failed)
        return [self.cache[z.tobytes()] for z in points]

    def fun(self, z: FloatArray) -> FloatArray:
        return self.evaluate([np.asarray(z, dtype=float)], "calibration: residuals")[0][0]

    def _shifted(self, z: FloatArray, i: int, h: float) -> FloatArray:
        shifted = z.copy()
        shifted[i] += h
        return shifted

    def jac(self, z: FloatArray, central: bool = False) -> FloatArray:
        """Forward (or central) differences, each column a batch of element tests.  A column whose
        step makes a test fail that succeeds at z is taken from the other side instead, so the
        failure penalty does not enter the derivative."""
        z = np.asarray(z, dtype=float)
        steps = []
        for i in range(z.size):
            h = self.diff_step * max(1.0, abs(z[i]))
            if z[i] + h > self.upper[i]:  # step back from an upper bound
                h = -h
            steps.append(h)
        points = [z] + [self._shifted(z, i, h) for i, h in enumerate(steps)]
        if central:
            points += [self._shifted(z, i, -h) for i, h in enumerate(steps)]
        (r0, failed0), *shifted = self.evaluate(points, "calibration: Jacobian")
        forward, backward = shifted[:z.size], shifted[z.size:]
        retry = [i for i, (h, (_, failed)) in enumerate(zip(steps, forward)) if failed > failed0]
        if retry and not central:
            backward = [(r0, failed0)] * z.size
            for i, value in zip(retry, self.evaluate([self._shifted(z, i, -steps[i]) for i in retry],
                                                     "calibration: Jacobian")):
                backward[i] = value
        J = np.empty((r0.size, z.size))
        for i, h in enumerate(steps):
            r_plus, failed_plus = forward[i]
            if central or i in retry:
                r_minus, failed_minus = backward[i]
                if central and failed_plus <= failed0 and failed_minus <= failed0:
                    J[:, i] = (r_plus - r_minus) / (2.0 * h)
                elif failed_minus <= failed0:
                    J[:, i] = (r0 - r_minus) / h
                else:
                    J[:, i] = (r_plus - r0) / h
            else:
                J[:, i] = (r_plus - r0) / h
        return J


def _per_test(option: Any, tests: list[LabTest], what: str) -> dict[str, Any]:
    """An option given once for all tests or as a mapping by test name."""
    names = [t.name for t in tests]
    if isinstance(option, Mapping) and option and set(option) <= set(names) and all(
            isinstance(v, (Mapping, list, tuple)) for v in option.values()):
        return {name: option.get(name) for name in names}
    return {name: option for name in names}


def calibrate(model_factory: Callable[[Mapping[str, float], LabTest], Any], parameters: Any,
              tests: Sequence[LabTest], *, quantities: Any = None, weights: Any = None,
              failure_residual: float = 10.0, diff_step: float = 1e-3, n_steps: int | None = None, client: Any = None,
              progress: bool | None = None, **least_squares_options: Any) -> CalibrationResult:
    """Fit ``parameters`` of the model built by ``model_factory(parameters, test)`` to ``tests``.

    ``parameters``: a mapping name -> start value, (start, lower, upper[, log]), a dict with
    ``start``, ``bounds`` and ``log``, or a :class:`Parameter`; or a list of Parameters.
    ``quantities``: the measured quantities to fit (a list for every test, or a mapping by test
    name; default all measured columns).  ``weights``: factors by quantity (a mapping, or a
    mapping by test name of mappings).  ``diff_step``: forward-difference step of the internal
    variables (relative value, or log value).  ``n_steps`` overrides the tests' own number of
    increments.  ``client``: a ``dask.distributed.Client`` to run the element tests on.
    Other keywords go to ``scipy.optimize.least_squares`` (``max_nfev``, ``xtol``, ...).
    """
    optimize = optional_module("scipy.optimize")
    stats = optional_module("scipy.stats")
    tests = checked_tests(tests, "Give at least one lab test to calibrate against.")
    for test in tests:
        if test.data is None or not test.measured:
            raise ValueError(f"{test.name}: the lab test has no measured curves to calibrate against.")
    if not (math.isfinite(failure_residual) and failure_residual > 0.0):
        raise ValueError(f"failure_residual must be a positive finite number, got {failure_residual!r}.")
    params = _as_parameters(parameters)

    chosen = _per_test(quantities, tests, "quantities")
    fitted: dict[str, list[str]] = {}
    for test in tests:
        wanted = chosen[test.name]
        if wanted is None:
            fitted[test.name] = test.measured
        else:
            unknown = [q for q in wanted if q not in test.measured and q != test.abscissa]
            if isinstance(quantities, Mapping) and unknown:
                raise ValueError(f"{test.name}: quantities {unknown} are not measured; it has {test.measured}.")
            fitted[test.name] = [q for q in wanted if q in test.measured]
    if not any(fitted.values()):
        raise ValueError(f"None of the quantities {quantities!r} is measured in the tests.")
    weights_by_test = {name: dict(w or {}) for name, w in _per_test(weights, tests, "weights").items()}
    scales = {t.name: {q: curve_scale(np.asarray(t.data[q], dtype=float)) for q in fitted[t.name]} for t in tests}

    objective = _Objective(model_factory, params, tests, fitted, scales, weights_by_test, float(failure_residual),
                           float(diff_step), n_steps, client, progress)
    z0 = np.array([p.to_internal(p.start) for p in params])
    options = dict(method="trf", x_scale=1.0)
    options.update(least_squares_options)
    solution = optimize.least_squares(objective.fun, z0, jac=objective.jac, bounds=(objective.lower, objective.upper),
                                      **options)
    z = np.asarray(solution.x, dtype=float)
    best = objective.values(z)

    # Uncertainty from the Jacobian at the optimum (linearised): cov_z = s^2 (J^T J)^-1, s^2 = sum r^2 / (m - n).
    # The Jacobian is taken anew by central differences, more accurate than the forward ones of the fit.
    r = objective.fun(z)
    J = objective.jac(z, central=True)
    m, n = J.shape
    dof = max(m - n, 1)
    s2 = float(r @ r) / dof
    cov_z = s2 * np.linalg.pinv(J.T @ J)
    sd_z = np.sqrt(np.maximum(np.diag(cov_z), 0.0))
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = cov_z / np.outer(sd_z, sd_z)
    t = float(stats.t.ppf(0.975, dof))
    standard_errors, intervals = {}, {}
    for p, zi, si in zip(params, z, sd_z):
        standard_errors[p.name] = abs(p.derivative(float(zi))) * float(si)
        intervals[p.name] = (p.to_value(float(zi - t * si)), p.to_value(float(zi + t * si)))

    final = objective.outcomes([z], "calibration: optimum")[0]
    pd = optional_module("pandas")
    return CalibrationResult(
        parameters=best, cost=0.5 * float(r @ r), standard_errors=standard_errors, confidence_intervals=intervals,
        correlation=pd.DataFrame(correlation, index=list(best), columns=list(best)),
        curves={t.name: o.curves for t, o in zip(tests, final)}, tests=tests, quantities=fitted, residuals=r,
        failures=objective.failures, optimum_failures=[o.message for o in final if o.message is not None],
        n_evaluations=objective.n_evaluations, success=bool(solution.success), message=str(solution.message),
        scipy_result=solution)
