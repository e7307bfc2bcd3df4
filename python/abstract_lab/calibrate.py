"""Calibration of a model's parameters against lab tests by bounded nonlinear least squares.

:func:`calibrate` fits named parameters (start values, bounds, optional log scaling) to all the
given lab tests at once with SciPy's ``least_squares``.  For every test and measured quantity
the computed curve is interpolated at the measured abscissae (axial strain, p' or shear
strain); the residuals of a curve are divided by its scale (:func:`curve_scale`: the range
of its measured values), so every quantity counts alike whatever its unit, and multiplied by
the user's weights.  The Jacobian is a forward difference whose columns, like the test
evaluations, are independent element tests: with a Dask client they run as tasks on its
workers.  The module can be called as its function: ``abstract_lab.calibrate(...)``.

A test that fails for a trial parameter set (the path cannot be followed, the model refuses
the parameters) contributes ``failure_residual`` for every measured point its computed curve
does not reach: a large finite residual, never a crash of the fit; such failures are listed
in the result.  What cannot be a fit is refused at once: an error of the set-up (a factory
that raises TypeError), start values for which every test fails, a test without measured
rows or with measured points before its start.  Rows where a fitted quantity has no value
(NaN) are left out, and a program that ends before the last measured point is extended to
it; the result's ``notes`` say so.  The result tells how well each curve is matched
(:meth:`CalibrationResult.goodness_of_fit`), sets the measured points beside the computed
ones (:meth:`CalibrationResult.comparison`) and exports both to CSV or xlsx.
"""

from __future__ import annotations

import dataclasses
import math
import os
import warnings
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._docstrings import EXAMPLES, SCALE_OUT, fill
from ._optional import optional_module
from .checks import check_subincrement_tolerance, check_threads
from .elementtests.element_test import DEFAULT_SUBINCREMENT_TOLERANCE
from .labtests import TARGETS, LabTest
from .scaleout import Outcome, check_n_steps, checked_tests, map_element_tests, run_lab_test

__all__ = ["Parameter", "CalibrationResult", "calibrate", "curve_scale", "curve_residuals"]

FloatArray = NDArray[np.float64]


@dataclass(frozen=True)
class Parameter:
    """A parameter to fit.

    Parameters
    ----------
    name : str
        The argument of the model factory.
    start : float
        Start value, within the bounds.
    lower, upper : float
        Bounds (infinite by default).
    log : bool
        Vary it on a log scale: needs positive bounds, and suits parameters that span decades
        or must stay positive.

    Raises
    ------
    ValueError
        For bounds in the wrong order, a start outside them, or a log-scaled parameter with a
        non-positive bound or start.

    Examples
    --------
    The tuple ``(200.0, 50.0, 800.0, True)`` given to :func:`calibrate` for ``pc`` stands for:

    >>> from abstract_lab import Parameter
    >>> Parameter('pc', 200.0, 50.0, 800.0, log=True)
    Parameter(name='pc', start=200.0, lower=50.0, upper=800.0, log=True)
    """

    name: str
    start: float
    lower: float = -math.inf
    upper: float = math.inf
    log: bool = False

    def __post_init__(self) -> None:
        if not self.lower < self.upper:
            raise ValueError(f"Parameter {self.name!r}: lower bound {self.lower!r} must be below upper {self.upper!r}.")
        if not self.lower <= self.start <= self.upper:
            raise ValueError(
                f"Parameter {self.name!r}: start value {self.start!r} lies outside its bounds "
                f"[{self.lower!r}, {self.upper!r}]."
            )
        if self.log and not self.lower > 0.0 and not (self.lower == -math.inf and self.start > 0.0):
            raise ValueError(
                f"Parameter {self.name!r}: a log-scaled parameter needs positive bounds, got lower "
                f"bound {self.lower!r}."
            )
        if self.log and not self.start > 0.0:
            raise ValueError(
                f"Parameter {self.name!r}: a log-scaled parameter needs a positive start value, got {self.start!r}."
            )

    # Internal variable z: log(value), or value / reference so that all z are of order one.
    @property
    def reference(self) -> float:
        """The scale of the internal variable of a linear parameter: abs(start), else the span."""
        if self.start != 0.0:
            return abs(self.start)
        span = self.upper - self.lower
        return span if math.isfinite(span) else 1.0

    def to_internal(self, value: float) -> float:
        """The internal variable z of a value: log(value), or value / reference."""
        if self.log:
            return math.log(value) if value > 0.0 else -math.inf
        return value / self.reference

    def to_value(self, z: float) -> float:
        """The value of internal variable z."""
        return math.exp(z) if self.log else z * self.reference

    def derivative(self, z: float) -> float:
        """d value / d z."""
        return math.exp(z) if self.log else self.reference


def _as_parameters(parameters: Any) -> list[Parameter]:
    if isinstance(parameters, Mapping):
        items: list[Parameter] = []
        for name, given in parameters.items():
            if isinstance(given, Parameter):
                items.append(
                    given if given.name == name else Parameter(name, given.start, given.lower, given.upper, given.log)
                )
            elif isinstance(given, Mapping):
                lower, upper = given.get("bounds", (-math.inf, math.inf))
                items.append(
                    Parameter(name, float(given["start"]), float(lower), float(upper), bool(given.get("log", False)))
                )
            else:
                values = tuple(given) if isinstance(given, (tuple, list)) else (given,)
                if len(values) not in (1, 3, 4):
                    raise ValueError(
                        f"Parameter {name!r}: give start, (start, lower, upper), (start, lower, upper, "
                        f"log), a dict or a Parameter; got {given!r}."
                    )
                if len(values) == 1:
                    items.append(Parameter(name, float(values[0])))
                else:
                    items.append(
                        Parameter(
                            name,
                            float(values[0]),
                            float(values[1]),
                            float(values[2]),
                            bool(values[3]) if len(values) == 4 else False,
                        )
                    )
        parameters = items
    result = list(parameters)
    if not result:
        raise ValueError("Give at least one parameter to calibrate.")
    names = [p.name for p in result]
    if len(set(names)) != len(names):
        raise ValueError(f"Parameter names must be unique, got {names}.")
    return result


def curve_scale(values: ArrayLike) -> float:
    """The scale a curve's residuals are divided by.

    Parameters
    ----------
    values : array_like
        The measured values of the curve (NaN ignored).

    Returns
    -------
    float
        The range of the values, or a tenth of their largest magnitude when that is more (a
        nearly flat curve, such as p' of an undrained test on the yield surface's crown, is
        not blown up); 1 for an all-zero or empty curve.
    """
    y = np.asarray(values, dtype=float)
    y = y[np.isfinite(y)]
    if y.size == 0:
        return 1.0
    scale = max(float(np.ptp(y)), 0.1 * float(np.max(np.abs(y))))
    return scale if scale > 0.0 else 1.0


def curve_residuals(
    test: LabTest,
    outcome: Outcome,
    quantities: Sequence[str],
    scales: Mapping[str, float],
    weights: Mapping[str, float],
    failure_residual: float,
) -> FloatArray:
    """The weighted, normalised residuals (computed - measured) of one test.

    Parameters
    ----------
    test : ~abstract_lab.labtests.LabTest
        The test with its measured curves.
    outcome : Outcome
        Its element test for one parameter set.
    quantities : sequence of str
        The fitted quantities, in order.
    scales, weights : mapping
        Scale (divisor) and weight (factor) by quantity; a missing weight is 1.
    failure_residual : float
        The residual of a measured point that the computed curve does not reach (a failed
        path, or no model).

    Returns
    -------
    ndarray
        Quantity after quantity, one residual per measured row that has a value of both the
        abscissa and the quantity (rows with NaN are left out).
    """
    x_name = test.abscissa
    x_all = np.asarray(test.data[x_name], dtype=float)
    parts = []
    for quantity in quantities:
        y_all = np.asarray(test.data[quantity], dtype=float)
        known = np.isfinite(x_all) & np.isfinite(y_all)
        x, y = x_all[known], y_all[known]
        computed = _interpolated(outcome.curves, x_name, quantity, x)
        reached = np.isfinite(computed)
        r = np.full(y.shape, float(failure_residual))
        r[reached] = (computed[reached] - y[reached]) / scales[quantity]
        parts.append(weights.get(quantity, 1.0) * r)
    return np.concatenate(parts) if parts else np.zeros(0)


def __getattr__(name: str) -> Any:
    # The old name of curve_residuals: pytest would collect a function named test_* that a
    # test module imports, so it is only reachable by attribute, with a warning.
    if name == "test_residuals":
        warnings.warn("abstract_lab.calibrate.test_residuals is now curve_residuals", DeprecationWarning, stacklevel=2)
        return curve_residuals
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


@fill(EXAMPLES)
@dataclass(eq=False)
class CalibrationResult:
    """Outcome of :func:`calibrate`.

    Parameters
    ----------
    parameters : dict
        The best values.
    cost : float
        Half the sum of squared residuals at the optimum.
    standard_errors : dict
        From the Jacobian at the optimum (linearised, central differences), mapped back
        through the log scale where used; infinite for a parameter the residuals do not
        depend on (see ``notes``).
    confidence_intervals : dict
        95 % intervals (Student t with m - n degrees of freedom).
    correlation : pandas.DataFrame
        The parameters' correlation matrix.
    curves : dict
        The computed curves of every test at the optimum (DataFrames by test name).
    tests : list of ~abstract_lab.labtests.LabTest
        The tests fitted, as run (a program extended to the measured points is the extended
        one).
    quantities : dict
        The fitted quantities by test name.
    residuals : ndarray
        The residuals at the optimum.
    failures : list of (dict, str)
        The parameters and message of every trial in which a test failed.
    optimum_failures : list of str
        The messages of the tests that fail at the optimum (the fit is then no success).
    n_evaluations : int
        The number of element tests run: every distinct trial parameter set (residuals,
        Jacobian columns and the final run at the optimum) times the number of tests.
    success : bool
        SciPy's convergence, and no test failing at the optimum.
    message : str
        SciPy's message, and why the fit is no success where it is not.
    scipy_result : OptimizeResult
        The ``least_squares`` result.
    notes : list of str
        What the fit did with the data that the caller should know: rows left out, programs
        extended, quantities that carry the same information twice, parameters the residuals
        do not depend on.

    Two results are equal when every field is: numbers exactly (NaN equal to NaN), arrays,
    DataFrames and the tests by content.

    Examples
    --------
    {lab_test}
    >>> import abstract_models
    >>> from abstract_lab import ModelFactory
    >>> factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, kappa=0.04, lam=0.2, pc=200.0, preconsolidation='pc')
    >>> from abstract_lab import calibrate
    >>> fit = calibrate(factory, {'M': (1.3, 0.5, 2.0)}, [test], progress=False)
    >>> print(list(fit.goodness_of_fit().columns))
    ['n_points', 'n_not_reached', 'rmse', 'nrmse', 'r2']
    >>> print(fit.comparison().columns[:4].tolist())
    ['test', 'quantity', 'abscissa', 'x']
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
    notes: list[str] = field(default_factory=list)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, CalibrationResult):
            return NotImplemented
        return all(_same(getattr(self, f.name), getattr(other, f.name)) for f in dataclasses.fields(self))

    __hash__ = None  # type: ignore[assignment]  # mutable, like the arrays and DataFrames it holds

    def summary(self) -> Any:
        """Best values, standard errors and 95 % intervals.

        Returns
        -------
        pandas.DataFrame
            One row per parameter: ``value``, ``standard_error``, ``lower_95``, ``upper_95``.
        """
        pd = optional_module("pandas")
        rows = {
            name: {
                "value": value,
                "standard_error": self.standard_errors[name],
                "lower_95": self.confidence_intervals[name][0],
                "upper_95": self.confidence_intervals[name][1],
            }
            for name, value in self.parameters.items()
        }
        return pd.DataFrame.from_dict(rows, orient="index")

    def comparison(self) -> Any:
        """The measured points beside the computed curves at the optimum, for export.

        Returns
        -------
        pandas.DataFrame
            One row per fitted measured point (rows without a value left out, as in the
            fit): ``test``, ``quantity``, ``abscissa`` (its name: ``axial_strain``, ``p`` or
            ``shear_strain``), ``x`` (its measured value), ``measured``, ``computed`` (the
            computed curve interpolated at ``x``; NaN where the computed curve does not reach
            it) and ``residual`` (computed - measured), in the units of the lab tests (kPa,
            fractions).
        """
        pd = optional_module("pandas")
        rows = []
        for test in self.tests:
            x_name = test.abscissa
            x_all = np.asarray(test.data[x_name], dtype=float)
            for quantity in self.quantities[test.name]:
                y_all = np.asarray(test.data[quantity], dtype=float)
                known = np.isfinite(x_all) & np.isfinite(y_all)
                x, measured = x_all[known], y_all[known]
                computed = _interpolated(self.curves.get(test.name), x_name, quantity, x)
                rows.append(
                    pd.DataFrame(
                        {
                            "test": test.name,
                            "quantity": quantity,
                            "abscissa": x_name,
                            "x": x,
                            "measured": measured,
                            "computed": computed,
                            "residual": computed - measured,
                        }
                    )
                )
        columns = ["test", "quantity", "abscissa", "x", "measured", "computed", "residual"]
        return pd.concat(rows, ignore_index=True) if rows else pd.DataFrame(columns=columns)

    def goodness_of_fit(self) -> Any:
        """How well each computed curve matches its measured one.

        Returns
        -------
        pandas.DataFrame
            Rows (test, quantity); columns ``n_points`` (measured points compared),
            ``n_not_reached`` (points the computed curve does not reach, left out of the
            figures), ``rmse`` (root mean square of computed - measured, in the quantity's
            unit), ``nrmse`` (``rmse`` divided by the curve's scale, :func:`curve_scale`, as
            the fit weighs it) and ``r2`` (1 - sum of squared residuals / sum of squared
            deviations of the measured values from their mean; NaN for a measured curve
            without spread).
        """
        pd = optional_module("pandas")
        table = self.comparison()
        rows = {}
        for (test, quantity), part in table.groupby(["test", "quantity"], sort=False):
            reached = part[np.isfinite(part["computed"].to_numpy(dtype=float))]
            r = reached["residual"].to_numpy(dtype=float)
            y = reached["measured"].to_numpy(dtype=float)
            rmse = float(np.sqrt(np.mean(r**2))) if r.size else math.nan
            spread = float(np.sum((y - y.mean()) ** 2)) if y.size else 0.0
            rows[(test, quantity)] = {
                "n_points": len(part),
                "n_not_reached": len(part) - len(reached),
                "rmse": rmse,
                "nrmse": rmse / curve_scale(part["measured"].to_numpy(dtype=float)),
                "r2": 1.0 - float(np.sum(r**2)) / spread if spread > 0.0 else math.nan,
            }
        frame = pd.DataFrame.from_dict(rows, orient="index")
        return frame.rename_axis(["test", "quantity"]) if rows else frame

    def export(self, path: str | os.PathLike[str]) -> None:
        """Write the results to a file a spreadsheet opens.

        Parameters
        ----------
        path : str or path-like
            A ``.csv`` file gets the table of :meth:`comparison`; an ``.xlsx`` workbook (needs
            openpyxl, in the ``lab`` extra) gets three sheets: ``parameters``
            (:meth:`summary`), ``goodness_of_fit`` (:meth:`goodness_of_fit`) and ``comparison``.

        Raises
        ------
        ValueError
            For another suffix (nothing is written).
        """
        target = Path(path)
        suffix = target.suffix.lower()
        if suffix == ".csv":
            self.comparison().to_csv(target, index=False)
        elif suffix == ".xlsx":
            optional_module("openpyxl")
            pd = optional_module("pandas")
            with pd.ExcelWriter(target, engine="openpyxl") as writer:
                self.summary().rename_axis("parameter").to_excel(writer, sheet_name="parameters")
                self.goodness_of_fit().to_excel(writer, sheet_name="goodness_of_fit")
                self.comparison().to_excel(writer, sheet_name="comparison", index=False)
        else:
            raise ValueError(f"export: path {str(path)!r} must end in .csv or .xlsx; got the suffix {target.suffix!r}.")

    def plot(
        self, path: str | os.PathLike[str] | None = None, *, figsize_per_panel: tuple[float, float] = (3.2, 2.6)
    ) -> Any:
        """Measured (markers) against computed (lines) for every test and fitted quantity.

        Strains are drawn in %.  Each test's row ends with its stress path, q against p' from
        p' = 0, the computed path with the measured points where the test has measured p' and
        q, or both effective stresses (q = sigma'_a - sigma'_r, p' = (sigma'_a + 2 sigma'_r) / 3).

        Parameters
        ----------
        path : str or path-like, optional
            Save the figure there (PNG).
        figsize_per_panel : (float, float)
            Size of one panel in inches.

        Returns
        -------
        matplotlib.figure.Figure
            One row of panels per test: one per fitted quantity, then the stress path.
        """
        plt = optional_module("matplotlib.pyplot")

        n_rows = len(self.tests)
        n_cols = max(1, max(len(q) for q in self.quantities.values())) + 1
        fig, axes = plt.subplots(
            n_rows, n_cols, squeeze=False, figsize=(figsize_per_panel[0] * n_cols, figsize_per_panel[1] * n_rows)
        )
        for row, test in enumerate(self.tests):
            x_name = test.abscissa
            curves = self.curves.get(test.name)
            quantities = self.quantities[test.name]
            for col in range(n_cols - 1):
                ax = axes[row][col]
                if col >= len(quantities):
                    ax.axis("off")
                    continue
                quantity = quantities[col]
                ax.plot(
                    _shown(test.data, x_name),
                    _shown(test.data, quantity),
                    "o",
                    ms=2.5,
                    mfc="none",
                    color="0.35",
                    label="measured",
                )
                if curves is not None:
                    ax.plot(_shown(curves, x_name), _shown(curves, quantity), "-", color="C3", lw=1.4, label="computed")
                ax.set_xlabel(_label(x_name))
                ax.set_ylabel(_label(quantity))
                ax.set_title(f"{test.name}", fontsize=9)
                ax.grid(alpha=0.3)
                if row == 0 and col == 0:
                    ax.legend(fontsize=8)
            ax = axes[row][n_cols - 1]
            measured_path = _measured_stress_path(test.data)
            if measured_path is not None:
                ax.plot(*measured_path, "o", ms=2.5, mfc="none", color="0.35", label="measured")
            if curves is not None:
                ax.plot(curves["p"], curves["q"], "-", color="C3", lw=1.4, label="computed")
            shown_p = [np.asarray(curves["p"], dtype=float)] if curves is not None else []
            if measured_path is not None:
                shown_p.append(measured_path[0])
            largest = max((float(np.nanmax(v)) for v in shown_p if np.isfinite(v).any()), default=0.0)
            if largest > 0.0:  # from the origin, to see how far from it the path runs
                ax.set_xlim(0.0, 1.05 * largest)
            ax.set_xlabel(_label("p"))
            ax.set_ylabel(_label("q"))
            ax.set_title(f"{test.name}: stress path", fontsize=9)
            ax.grid(alpha=0.3)
        fitted = ", ".join(f"{k} = {v:.4g}" for k, v in self.parameters.items())
        fig.suptitle(f"Calibration: {fitted}", fontsize=10)
        fig.tight_layout(rect=(0.0, 0.0, 1.0, 1.0 - 0.3 / fig.get_figheight()))  # 0.3 inch for the title
        if path is not None:
            fig.savefig(path, dpi=110)
        return fig

    def __repr__(self) -> str:
        values = ", ".join(f"{k}={v:.6g} ± {self.standard_errors[k]:.2g}" for k, v in self.parameters.items())
        return (
            f"CalibrationResult({values}; cost={self.cost:.6g}, {self.n_evaluations} evaluations, "
            f"{len(self.failures)} failed trials, success={self.success})"
        )


_LABELS = {
    "axial_strain": "axial strain [%]",
    "q": "q [kPa]",
    "p": "p' [kPa]",
    "axial_stress": "sigma'_a [kPa]",
    "radial_stress": "sigma'_r [kPa]",
    "volumetric_strain": "volumetric strain [%]",
    "pore_pressure": "excess pore pressure [kPa]",
    "void_ratio": "void ratio e",
    "shear_stress": "shear stress [kPa]",
    "shear_strain": "shear strain [%]",
}

#: The quantities that are strains, kept as fractions and drawn in %.
_STRAINS = ("axial_strain", "volumetric_strain", "shear_strain")


def _label(quantity: str) -> str:
    return _LABELS.get(quantity, quantity)


def _shown(frame: Any, quantity: str) -> FloatArray:
    """A column as drawn: strains in %."""
    values = np.asarray(frame[quantity], dtype=float)
    return 100.0 * values if quantity in _STRAINS else values


def _measured_stress_path(data: Any) -> tuple[FloatArray, FloatArray] | None:
    """Measured (p', q): as measured, or from both effective stresses; None without either."""
    if "p" in data.columns and "q" in data.columns:
        return np.asarray(data["p"], dtype=float), np.asarray(data["q"], dtype=float)
    if "axial_stress" in data.columns and "radial_stress" in data.columns:
        axial = np.asarray(data["axial_stress"], dtype=float)
        radial = np.asarray(data["radial_stress"], dtype=float)
        return (axial + 2.0 * radial) / 3.0, axial - radial
    return None


def _interpolated(curves: Any, x_name: str, quantity: str, x: FloatArray) -> FloatArray:
    """A computed curve at the abscissae ``x``: NaN where it does not reach them (a failed
    path, or no curve), as :func:`curve_residuals` compares them."""
    out = np.full(x.shape, math.nan)
    if curves is None or len(curves) < 2:
        return out
    xc = np.asarray(curves[x_name], dtype=float)
    yc = np.asarray(curves[quantity], dtype=float)
    if xc[-1] < xc[0]:  # interpolation wants increasing abscissae (unloading paths)
        xc, yc = xc[::-1], yc[::-1]
    tolerance = 1e-9 * max(abs(xc[0]), abs(xc[-1]), 1e-12)
    reached = (x >= xc[0] - tolerance) & (x <= xc[-1] + tolerance)
    if np.all(np.diff(xc) >= 0.0) and np.all(np.isfinite(yc)):
        out[reached] = np.interp(x[reached], xc, yc)
    return out


class _Objective:
    """Residuals and Jacobian of the fit, evaluated as batches of element tests."""

    def __init__(
        self,
        model_factory: Callable[..., Any],
        parameters: list[Parameter],
        tests: list[LabTest],
        quantities: dict[str, list[str]],
        scales: dict[str, dict[str, float]],
        weights: dict[str, dict[str, float]],
        failure_residual: float,
        diff_step: float,
        n_steps: int | None,
        client: Any,
        progress: bool | None,
        subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
        threads: int | None = None,
    ) -> None:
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
        self.subincrement_tolerance = subincrement_tolerance
        self.threads = threads
        self.cache: dict[bytes, tuple[FloatArray, int]] = {}
        self.failures: list[tuple[dict[str, float], str]] = []
        self.n_evaluations = 0
        self.lower = np.array([p.to_internal(p.lower) if p.lower > 0.0 or not p.log else -np.inf for p in parameters])
        self.upper = np.array([p.to_internal(p.upper) for p in parameters])

    def values(self, z: FloatArray) -> dict[str, float]:
        return {p.name: p.to_value(float(zi)) for p, zi in zip(self.parameters, z)}

    def outcomes(self, points: list[FloatArray], description: str) -> list[list[Outcome]]:
        sets = [self.values(z) for z in points]
        arguments = [
            (self.model_factory, values, test, self.n_steps, self.subincrement_tolerance)
            for values in sets
            for test in self.tests
        ]
        flat = map_element_tests(
            run_lab_test,
            arguments,
            client=self.client,
            progress=self.progress,
            description=description,
            threads=self.threads,
        )
        self.n_evaluations += len(flat)
        n = len(self.tests)
        grouped = [flat[i * n : (i + 1) * n] for i in range(len(points))]
        for values, outcomes in zip(sets, grouped):
            self.failures.extend((values, o.message) for o in outcomes if o.message is not None)
        return grouped

    def residuals_of(self, outcomes: list[Outcome]) -> FloatArray:
        return np.concatenate(
            [
                curve_residuals(
                    test,
                    outcome,
                    self.quantities[test.name],
                    self.scales[test.name],
                    self.weights[test.name],
                    self.failure_residual,
                )
                for test, outcome in zip(self.tests, outcomes)
            ]
        )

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
        forward, backward = shifted[: z.size], shifted[z.size :]
        retry = [i for i, (h, (_, failed)) in enumerate(zip(steps, forward)) if failed > failed0]
        if retry and not central:
            backward = [(r0, failed0)] * z.size
            for i, value in zip(
                retry, self.evaluate([self._shifted(z, i, -steps[i]) for i in retry], "calibration: Jacobian")
            ):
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
    if (
        isinstance(option, Mapping)
        and option
        and set(option) <= set(names)
        and all(isinstance(v, (Mapping, list, tuple)) for v in option.values())
    ):
        return {name: option.get(name) for name in names}
    return {name: option for name in names}


@fill(SCALE_OUT, EXAMPLES)
def calibrate(
    model_factory: Callable[[Mapping[str, float], LabTest], Any],
    parameters: Any,
    tests: Sequence[LabTest],
    *,
    quantities: Any = None,
    weights: Any = None,
    failure_residual: float = 10.0,
    diff_step: float = 1e-3,
    n_steps: int | None = None,
    client: Any = None,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    threads: int | None = None,
    **least_squares_options: Any,
) -> CalibrationResult:
    """Fit ``parameters`` of the model built by ``model_factory(parameters, test)`` to ``tests``.

    Parameters
    ----------
    model_factory : callable
        ``model_factory(parameters, test)`` returns the model for one parameter set and test
        (see :class:`~abstract_lab.scaleout.ModelFactory`); picklable for Dask.
    parameters : mapping or list of Parameter
        Name -> start value, (start, lower, upper[, log]), a dict with ``start``, ``bounds``
        and ``log``, or a :class:`Parameter`; or a list of Parameters.
    tests : sequence of ~abstract_lab.labtests.LabTest
        The tests, each with measured curves.
    quantities : list or mapping, optional
        The measured quantities to fit: a list for every test (names a test has not measured
        are skipped), or a mapping by test name; default all measured columns.  Quantities
        that follow from one another (an undrained test's excess pore pressure from q and p',
        p' of a drained test from q, the void ratio from the volumetric strain) count the same
        information twice: a warning says so.
    weights : mapping, optional
        Factors (finite, >= 0) by fitted quantity, or a mapping by test name of such mappings;
        a missing factor is 1.
    failure_residual : float
        Residual of a measured point that a failed trial does not reach.
    diff_step : float
        Forward-difference step of the internal variables (relative value, or log value).
    {n_steps}
    {client}
    progress : bool or None
        Progress bars (None: on a terminal).
    {subincrement_tolerance}
    {threads}
    **least_squares_options
        Passed to ``scipy.optimize.least_squares`` (``max_nfev``, ``xtol``, ...).

    Returns
    -------
    CalibrationResult

    Raises
    ------
    ValueError
        Before any element test runs: for unusable parameters, tests without measured rows,
        measured points before a test's start, unknown quantities, a weight of a quantity
        that is not fitted or one that is negative or not finite, ``n_steps`` below 1, a
        ``diff_step`` that is not a positive finite number, and a preconsolidation parameter
        of the factory (``ModelFactory(..., preconsolidation=name)``) that is fitted although
        every test gives its own (``pc0`` or ``ocr``), so no residual depends on it.  And
        when every test fails at the start values (the messages say why: a fit cannot start
        from there).
    TypeError
        For weights, ``n_steps``, ``diff_step`` or ``failure_residual`` of the wrong type; an error of the set-up
        raised by the factory or the model (a missing or unknown argument), at once.

    Examples
    --------
    M fitted to a made-up undrained test (q rising to 99 kPa from p' = 100 kPa):

    {lab_test}
    >>> import abstract_models
    >>> from abstract_lab import ModelFactory, calibrate
    >>> factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, kappa=0.04, lam=0.2, pc=200.0, preconsolidation='pc')
    >>> fit = calibrate(factory, {'M': (1.3, 0.5, 2.0)}, [test], progress=False)
    >>> print(round(fit.parameters['M'], 2), fit.success)
    0.94 True
    """
    threads = check_threads(threads)
    optimize = optional_module("scipy.optimize")
    stats = optional_module("scipy.stats")
    tests = checked_tests(tests, "Give at least one lab test to calibrate against.")
    for test in tests:
        if test.data is None or not test.measured:
            raise ValueError(f"{test.name}: the lab test has no measured curves to calibrate against.")
    _check_positive(failure_residual, "failure_residual", "the residual of a point a failed trial does not reach")
    _check_positive(diff_step, "diff_step", "the step of the internal variables")
    n_steps = check_n_steps(n_steps)
    check_subincrement_tolerance(subincrement_tolerance)
    params = _as_parameters(parameters)
    _check_preconsolidation(model_factory, params, tests)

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
    weights_by_test = _checked_weights(weights, tests, fitted)
    notes: list[str] = []
    unused = [test.name for test in tests if not fitted[test.name]]
    if unused:
        notes.append(
            f"{unused}: none of the quantities {quantities!r} is measured in these tests, which are left "
            f"out of the fit."
        )
        tests = [test for test in tests if fitted[test.name]]
        fitted = {name: values for name, values in fitted.items() if values}
    tests = [_checked_rows(test, fitted[test.name], n_steps, notes) for test in tests]
    linked = [message for test in tests for message in _linked_quantities(test, fitted[test.name])]
    if linked:
        warnings.warn(
            "calibrate: " + " ".join(linked) + " Choose independent ones with quantities=[...].",
            UserWarning,
            stacklevel=2,
        )
        notes.extend(linked)
    scales = {t.name: {q: curve_scale(np.asarray(t.data[q], dtype=float)) for q in fitted[t.name]} for t in tests}

    objective = _Objective(
        model_factory,
        params,
        tests,
        fitted,
        scales,
        weights_by_test,
        float(failure_residual),
        float(diff_step),
        n_steps,
        client,
        progress,
        subincrement_tolerance,
        threads,
    )
    z0 = np.array([p.to_internal(p.start) for p in params])
    _, failed_at_start = objective.evaluate([z0], "calibration: residuals")[0]
    if failed_at_start == len(tests):
        messages = "; ".join(message for _, message in objective.failures)
        raise ValueError(
            f"calibrate: every test fails at the start values {objective.values(z0)}, so there is "
            f"nothing to fit from there: {messages}"
        )
    options = dict(method="trf", x_scale=1.0)
    options.update(least_squares_options)
    solution = optimize.least_squares(
        objective.fun, z0, jac=objective.jac, bounds=(objective.lower, objective.upper), **options
    )
    z = np.asarray(solution.x, dtype=float)
    best = objective.values(z)

    # Uncertainty from the Jacobian at the optimum (linearised): cov_z = s^2 (J^T J)^-1, s^2 = sum r^2 / (m - n).
    # The Jacobian is taken anew by central differences, more accurate than the forward ones of the fit.
    # Through the SVD J = U S V^T, cov_z = s^2 V S^-2 V^T; a parameter with a share in a direction of
    # zero singular value (the residuals do not depend on it there) has an infinite variance, not
    # the zero that a pseudo-inverse would give.
    r = objective.fun(z)
    J = objective.jac(z, central=True)
    m, n = J.shape
    dof = max(m - n, 1)
    s2 = float(r @ r) / dof
    _, singular, Vt = np.linalg.svd(J, full_matrices=True)
    singular = np.concatenate([singular, np.zeros(n - singular.size)])
    resolved = singular > max(m, n) * np.finfo(float).eps * (singular.max() if singular.size else 0.0)
    cov_z = s2 * (Vt[resolved].T / singular[resolved] ** 2) @ Vt[resolved]
    sd_z = np.sqrt(np.maximum(np.diag(cov_z), 0.0))
    undetermined = np.any(np.abs(Vt[~resolved]) > 1e-8, axis=0) if (~resolved).any() else np.zeros(n, dtype=bool)
    sd_z[undetermined] = np.inf
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = cov_z / np.outer(sd_z, sd_z)
    correlation[undetermined, :] = np.nan
    correlation[:, undetermined] = np.nan
    if undetermined.any():
        names = [p.name for p, u in zip(params, undetermined) if u]
        notes.append(
            f"The residuals do not depend on {names} at the optimum (or only through a combination "
            f"with other parameters): their standard errors are infinite."
        )
    t = float(stats.t.ppf(0.975, dof))
    standard_errors, intervals = {}, {}
    for p, zi, si in zip(params, z, sd_z):
        standard_errors[p.name] = abs(p.derivative(float(zi))) * float(si)
        intervals[p.name] = (_value(p, float(zi - t * si)), _value(p, float(zi + t * si)))

    final = objective.outcomes([z], "calibration: optimum")[0]
    optimum_failures = [o.message for o in final if o.message is not None]
    success, message = bool(solution.success), str(solution.message)
    if optimum_failures:
        success = False
        message += f" But {len(optimum_failures)} of {len(tests)} tests fail at the optimum: the fit is no success."
    pd = optional_module("pandas")
    return CalibrationResult(
        parameters=best,
        cost=0.5 * float(r @ r),
        standard_errors=standard_errors,
        confidence_intervals=intervals,
        correlation=pd.DataFrame(correlation, index=list(best), columns=list(best)),
        curves={t.name: o.curves for t, o in zip(tests, final)},
        tests=tests,
        quantities=fitted,
        residuals=r,
        failures=objective.failures,
        optimum_failures=optimum_failures,
        n_evaluations=objective.n_evaluations,
        success=success,
        message=message,
        scipy_result=solution,
        notes=notes,
    )


def _check_positive(value: Any, name: str, what: str) -> None:
    """Refuse anything but a positive finite number for the argument ``name``."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number ({what}); got {value!r} ({type(value).__name__}).")
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"{name} must be a positive finite number ({what}); got {value!r}.")


def _checked_weights(weights: Any, tests: list[LabTest], fitted: dict[str, list[str]]) -> dict[str, dict[str, float]]:
    """The weights by test name and quantity, refused where a key names no fitted quantity (or
    test) or a factor is not a finite number >= 0: such a weight would be ignored, or act as
    its absolute value, without a word."""
    names = [test.name for test in tests]
    if weights is None:
        return {name: {} for name in names}
    if not isinstance(weights, Mapping):
        raise TypeError(
            f"weights must be a mapping of quantity to factor, or of test name to such mappings; got "
            f"{weights!r} ({type(weights).__name__})."
        )
    by_test = bool(weights) and all(isinstance(value, Mapping) for value in weights.values())
    if by_test:
        strangers = [key for key in weights if key not in names]
        if strangers:
            raise ValueError(f"weights by test name: {strangers} name no test; the tests are {names}.")
        given = {name: dict(weights.get(name) or {}) for name in names}
    else:
        given = {name: dict(weights) for name in names}
    every = sorted({q for values in fitted.values() for q in values})
    for name in names if by_test else names[:1]:
        where = f"weights[{name!r}]" if by_test else "weights"
        allowed = fitted[name] if by_test else every
        for key, value in given[name].items():
            if key not in allowed:
                fits = f"{name} fits {allowed}" if by_test else f"the fitted quantities are {every}"
                raise ValueError(f"{where}: {key!r} is not a fitted quantity, so its weight would be ignored; {fits}.")
            if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
                raise TypeError(
                    f"{where}: the weight of {key!r} must be a number; got {value!r} ({type(value).__name__})."
                )
            if not (math.isfinite(value) and value >= 0.0):
                raise ValueError(
                    f"{where}: the weight of {key!r} must be a finite number >= 0 (a factor of its "
                    f"residuals); got {value!r}."
                )
    return {name: {key: float(value) for key, value in values.items()} for name, values in given.items()}


def _check_preconsolidation(model_factory: Any, parameters: list[Parameter], tests: list[LabTest]) -> None:
    """Refuse to fit the factory's preconsolidation parameter when every test sets its own."""
    name = getattr(model_factory, "preconsolidation", None)
    if not isinstance(name, str) or name not in [p.name for p in parameters]:
        return
    if all(test.preconsolidation is not None for test in tests):
        raise ValueError(
            f"calibrate: {name!r} cannot be identified: every test gives its specimen's preconsolidation pressure "
            f"(pc0 or ocr of the LabTest), which the factory passes to the model as {name!r} in place of the fitted "
            f"value, so no residual depends on it. Leave {name!r} out of the parameters (each test keeps its own), "
            f"or fit it by leaving the tests' pc0 and ocr unset (every specimen then starts from the fitted value, "
            f"raised to its own p'), or fit a common overconsolidation ratio with a factory that sets "
            f"{name!r} = ocr * p'_0 of each test."
        )


def _same(a: Any, b: Any) -> bool:
    """Equality by content of what a result holds: DataFrames, arrays, mappings, sequences and
    numbers, NaN equal to NaN; the lab tests by their own equality."""
    pd = optional_module("pandas")
    if isinstance(a, (pd.DataFrame, pd.Series)) or isinstance(b, (pd.DataFrame, pd.Series)):
        return type(a) is type(b) and bool(a.equals(b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if not (isinstance(a, np.ndarray) and isinstance(b, np.ndarray)) or a.shape != b.shape:
            return False
        numeric = a.dtype.kind in "fc" and b.dtype.kind in "fc"
        return bool(np.array_equal(a, b, equal_nan=numeric))
    if isinstance(a, Mapping) or isinstance(b, Mapping):
        return (
            isinstance(a, Mapping)
            and isinstance(b, Mapping)
            and a.keys() == b.keys()
            and all(_same(a[k], b[k]) for k in a)
        )
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return bool(a == b)


def _value(parameter: Parameter, z: float) -> float:
    """A parameter's value at internal ``z``, infinite where a log scale overflows."""
    try:
        return parameter.to_value(z)
    except OverflowError:
        return math.inf


def _checked_rows(test: LabTest, quantities: list[str], n_steps: int | None, notes: list[str]) -> LabTest:
    """The test as fitted: refused without a measured row or with points before its start;
    rows without a value noted; its program extended to measured points beyond its end."""
    x = np.asarray(test.data[test.abscissa], dtype=float)
    rows = np.zeros(x.size, dtype=bool)
    for quantity in quantities:
        y = np.asarray(test.data[quantity], dtype=float)
        missing = np.flatnonzero(~(np.isfinite(x) & np.isfinite(y)))
        if missing.size:
            shown = ", ".join(str(i) for i in missing[:10]) + (", ..." if missing.size > 10 else "")
            notes.append(
                f"{test.name}: {missing.size} of {x.size} rows have no value of {quantity} or of "
                f"{test.abscissa} (NaN) and are left out of its fit: rows {shown} (counting from 0)."
            )
        rows |= np.isfinite(x) & np.isfinite(y)
    if not rows.any():
        raise ValueError(
            f"{test.name}: no measured row with a value of {test.abscissa} and of {quantities}: "
            f"nothing to calibrate against."
        )
    target_key = TARGETS[test.kind]
    start = test.p0 if test.abscissa == "p" else 0.0
    target = float(test.program[target_key])
    span = target - start
    if span == 0.0:
        raise ValueError(f"{test.name}: the program's {target_key} = {target:g} is its start: no path to compare.")
    used = x[rows]
    along = (used - start) / span  # 0 at the start, 1 at the program's end
    tolerance = 1e-9
    before = np.flatnonzero(rows)[along < -tolerance]
    if before.size:
        raise ValueError(
            f"{test.name}: measured {test.abscissa} at rows {before[:10].tolist()} (counting from 0) "
            f"lies before the start of the test ({start:g}, going to {target:g}); the computed curve "
            f"never reaches it. Leave those rows out or check the data's sign and unit."
        )
    end = float(used[np.argmax(along)])
    if float(np.max(along)) > 1.0 + tolerance:
        steps = int(math.ceil(round(test.program["n_steps"] * (end - start) / span, 9)))  # 20.000000000000004 is 20
        size = f"{steps} increments of the same size" if n_steps is None else f"the {n_steps} increments asked for"
        notes.append(
            f"{test.name}: the program ends at {target_key} = {target:g} but the measurements reach "
            f"{end:g}: the program is extended to {end:g} ({size})."
        )
        return dataclasses.replace(test, program={**test.program, target_key: end, "n_steps": steps})
    return test


def _linked_quantities(test: LabTest, quantities: Sequence[str]) -> list[str]:
    """Messages about fitted quantities that follow from others (or from the abscissa alone)."""
    fitted = set(quantities)
    messages = []
    if test.kind == "undrained_triaxial" and {"q", "p", "pore_pressure"} <= fitted:
        messages.append(
            f"{test.name}: an undrained test's excess pore pressure follows from q and p' "
            f"(u = p0 + (q - q0)/3 - p'): fitting all three counts the same information twice."
        )
    stresses = sorted(fitted & {"q", "p", "axial_stress"})
    if test.kind == "drained_triaxial" and len(stresses) > 1:
        messages.append(
            f"{test.name}: at constant radial stress q, p' = p0 + (q - q0)/3 and sigma'_a = sigma'_r + q "
            f"follow from one another: fitting {stresses} counts the same information "
            f"{len(stresses)} times."
        )
    volume = sorted(fitted & {"volumetric_strain", "void_ratio"})
    if test.kind in ("oedometer", "undrained_triaxial") and volume:
        follows = "the axial strain (eps_v = eps_a)" if test.kind == "oedometer" else "nothing (no volume change)"
        messages.append(
            f"{test.name}: {volume} of a {test.kind} test follow from {follows}: they carry no "
            f"information on the model's parameters."
        )
    elif len(volume) == 2:
        messages.append(
            f"{test.name}: the void ratio follows from the volumetric strain (e = (1 + e0) exp(-eps_v) - 1): "
            f"fitting both counts the same information twice."
        )
    return messages
