"""The record of an element test: the states a material point visits along a path, with export.

:class:`PathResult` holds the strain, stress and state variables of every row (row 0 the
initial state, row n the end of increment n), what each increment took and what the
integration did; :class:`PathError` is raised when a path cannot be followed and carries the
partial result.
"""

from __future__ import annotations

import csv
import importlib
import os
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import NDArray

from .._docstrings import EXAMPLES, fill
from .._units import STRESS_UNITS, factor
from .kinds import RESULT_KINDS

__all__ = ["PathResult", "PathError", "KINDS"]

FloatArray = NDArray[np.float64]

#: Kinds of element test a :class:`PathResult` can come from (they choose the plots): the
#: registry's :data:`~abstract_lab.elementtests.kinds.RESULT_KINDS`.
KINDS = RESULT_KINDS

_STRAIN_NAMES = ("eps_xx", "eps_yy", "eps_zz", "gamma_xy", "gamma_xz", "gamma_yz")
_STRESS_NAMES = ("sigma'_xx", "sigma'_yy", "sigma'_zz", "sigma'_xy", "sigma'_xz", "sigma'_yz")

#: The integration diagnostics of each row, in the order of the exported columns.
DIAGNOSTICS = (
    "alpha",
    "plastic",
    "unload_reload",
    "pegasus_iterations",
    "substeps_accepted",
    "substeps_rejected",
    "drift_iterations",
)


@fill(EXAMPLES)
@dataclass
class PathResult:
    """The states visited along a path.

    Row 0 holds the initial state and row n the state at the end of increment n, so a path of
    N increments has N + 1 rows.  (``abstract_models.integrate_path`` returns N rows, the
    states after each increment: they correspond to rows 1 to N here.)

    Parameters
    ----------
    name : str
        Name of the test.
    strain : numpy.ndarray, shape (N+1, 6)
        Accumulated strain (engineering shear strains).
    stress : numpy.ndarray, shape (N+1, 6)
        Effective stress.
    state : numpy.ndarray, shape (N+1, m)
        State variables.
    state_variable_names : tuple of str
        Their names, when the model gives them.
    completed : bool
        False for the partial result of a failed path.
    model_name : str
        The model's name.
    iterations : numpy.ndarray of int, shape (N,)
        Number of model solves each increment took.
    subincrements : numpy.ndarray of int, shape (N,)
        Number of accepted sub-increments of each increment (1 under pure strain control).
    kind : str
        The kind of test, one of ``KINDS``.
    drained : bool or None
        Whether the test was drained (None when the notion does not apply).
    state_variable_units : tuple of str
        Units of the state variables ("stress" for the unit of the stresses), when the model
        gives them.
    diagnostics : dict of str to numpy.ndarray
        The name of each integration diagnostic to an (N+1,) array aligned with the rows
        (empty when the model does not report them, see below).
    stage : numpy.ndarray of int, shape (N+1,), or None
        For the results of a loading program (:mod:`abstract_lab.elementtests.staged`), the stage index of
        the increment that ended at each row (-1 for the initial row); None otherwise.

    Notes
    -----
    Diagnostics: for models that report what each solve did (``abstract.Elastoplastic.diagnostics``),
    ``diagnostics`` holds, for row n, what the integration did in increment n: ``alpha``,
    ``plastic``, ``unload_reload``, ``pegasus_iterations``, ``substeps_accepted``,
    ``substeps_rejected`` and ``drift_iterations``.  Row 0, where no increment has been made,
    has ``alpha`` NaN, the counts 0 and the flags False.  An increment may take many solves
    (Newton trials, sub-increments); only the solves that make up the accepted path count: the
    converged solve of each half step of each accepted sub-increment (not the trials nor the
    one-step comparison solve).  The counts are summed over them; ``unload_reload`` is true if
    any of them unloaded and reloaded, ``plastic`` if any of them was integrated as plastic
    over some part (elastic fraction below 1).  ``alpha`` is the elastic fraction of the first
    of them only: for a row made of several sub-increments it tells how much of the first
    sub-increment's first half was elastic (the elastic fraction at the start of the
    increment), not the elastic share of the whole increment; use ``plastic`` to tell elastic
    rows from plastic ones.

    Examples
    --------
    Row 0 is the start, row n the end of increment n; the export names every column's unit:

    {clay}
    >>> from abstract_lab import drained_triaxial
    >>> result = drained_triaxial(clay(), 0.1, 20)
    >>> print(result.n_steps, result.stress.shape, result.state_variable_names)
    20 (21, 6) ('pc', 'e')
    >>> print(round(float(result.p[-1]), 2), round(float(result.q[-1]), 2), round(float(result.void_ratio[-1]), 4))
    140.93 122.78 0.9519
    >>> frame = result.to_dataframe(stress_unit='MPa')
    >>> print(frame.columns[8], round(float(frame.iloc[-1, 8]), 5))
    sigma'_yy (MPa) 0.1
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
        J_2 = (
            ((s[:, 0] - s[:, 1]) ** 2 + (s[:, 1] - s[:, 2]) ** 2 + (s[:, 2] - s[:, 0]) ** 2) / 6.0
            + s[:, 3] ** 2
            + s[:, 4] ** 2
            + s[:, 5] ** 2
        )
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

        Strains and the void ratio are dimensionless ("-"); stresses, taken to be in kPa (the
        workbench's unit), are converted to ``stress_unit``, as :meth:`LabTest.to_csv
        <abstract_lab.labtests.LabTest.to_csv>` does.  Per-increment quantities (model solves,
        sub-increments, integration diagnostics) are 0 (counts), False (flags) or NaN
        (fractions) in row 0, where no increment has been made.

        Parameters
        ----------
        stress_unit : str, optional
            Unit of the stress columns and of the state variables that are stresses: kPa
            (default, the values as they are), MPa or Pa.

        Returns
        -------
        dict of str to numpy.ndarray
            Column name (with its unit) to its N + 1 values.

        Raises
        ------
        ValueError
            For an unknown unit.
        """
        kpa = factor(stress_unit, STRESS_UNITS, "stress")  # kPa in one stress_unit
        s = f"({stress_unit})"
        out: dict[str, NDArray[Any]] = {"increment": np.arange(self.n_steps + 1)}
        if self.stage is not None and len(self.stage) == self.n_steps + 1:
            out["stage"] = np.asarray(self.stage)
        for j, name in enumerate(_STRAIN_NAMES):
            out[f"{name} (-)"] = self.strain[:, j]
        for j, name in enumerate(_STRESS_NAMES):
            out[f"{name} {s}"] = self.stress[:, j] / kpa
        out[f"p' {s}"] = self.p / kpa
        out[f"q {s}"] = self.q / kpa
        out[f"sigma'_a - sigma'_r {s}"] = self.deviator / kpa
        out["eps_vol (-)"] = self.volumetric_strain
        out["eps_q (-)"] = self.deviatoric_strain
        u = self.excess_pore_pressure
        if u is not None:
            out[f"Delta_u {s}"] = u / kpa
        units = self.state_variable_units if len(self.state_variable_units) == self.state.shape[1] else ()
        for j in range(self.state.shape[1]):
            name = self.state_variable_names[j] if self.state_variable_names else f"state_{j}"
            unit = units[j] if units else ""
            values = self.state[:, j] / kpa if unit == "stress" else self.state[:, j]
            unit = stress_unit if unit == "stress" else unit
            out[f"{name} ({unit})" if unit else name] = values

        def per_increment(values: NDArray[Any]) -> NDArray[Any]:
            values = np.asarray(values)
            if values.size == self.n_steps + 1:  # already aligned with the rows
                return values
            first = np.nan if values.dtype.kind == "f" else 0
            return np.concatenate([np.array([first], dtype=values.dtype), values])

        if self.iterations.size == self.n_steps:
            out["model solves (-)"] = per_increment(self.iterations)
        if self.subincrements.size == self.n_steps:
            out["sub-increments (-)"] = per_increment(self.subincrements)
        for name, values in self.diagnostics.items():
            if np.asarray(values).size in (self.n_steps, self.n_steps + 1):
                out[f"{name} (-)"] = per_increment(values)
        return out

    def to_dataframe(self, stress_unit: str = "kPa") -> Any:
        """The result as a pandas DataFrame, one row per state (row 0 the initial state), the
        units in the column names (see :meth:`columns`).

        Parameters
        ----------
        stress_unit : str, optional
            Unit of the stress columns: kPa (default), MPa or Pa (see :meth:`columns`).

        Returns
        -------
        pandas.DataFrame
            With ``attrs`` name, model, kind and completed.

        Raises
        ------
        ImportError
            When pandas is not installed.
        ValueError
            For an unknown unit.
        """
        try:
            pd = importlib.import_module("pandas")
        except ImportError as error:  # pragma: no cover - pandas is installed with the lab extra
            raise ImportError(
                "PathResult.to_dataframe needs pandas (pip install pandas); PathResult.to_csv works without it."
            ) from error
        frame = pd.DataFrame(self.columns(stress_unit))
        frame.attrs.update(name=self.name, model=self.model_name, kind=self.kind, completed=self.completed)
        return frame

    def to_csv(self, path: str | os.PathLike[str], stress_unit: str = "kPa") -> None:
        """Write the columns of :meth:`columns` to a CSV file.

        Comma separated, a header line with the units in the column names, full double
        precision, booleans as 0/1, NaN as "nan".  Needs no pandas.

        Parameters
        ----------
        path : str or os.PathLike
            The file, overwritten.
        stress_unit : str, optional
            Unit of the stress columns: kPa (default), MPa or Pa (see :meth:`columns`).

        Raises
        ------
        ValueError
            For an unknown unit (the file is not touched).
        OSError
            When the file cannot be written.
        """
        columns = self.columns(stress_unit)
        with open(path, "w", newline="", encoding="utf-8") as stream:
            writer = csv.writer(stream)
            writer.writerow(list(columns))
            for i in range(self.n_steps + 1):
                writer.writerow([_csv_value(values[i]) for values in columns.values()])

    def __repr__(self) -> str:
        status = "completed" if self.completed else "incomplete"
        return (
            f"PathResult({self.name!r}, model={self.model_name!r}, steps={self.n_steps}, {status}, "
            f"p'={self.p[-1]:.6g}, q={self.q[-1]:.6g})"
        )


def _csv_value(value: Any) -> str:
    if isinstance(value, (np.bool_, bool)):
        return "1" if value else "0"  # all-numeric CSV: loadtxt and spreadsheets read it as numbers
    if isinstance(value, (np.floating, float)):
        return repr(float(value))  # shortest text that reads back to the same double; "nan" for NaN
    return str(value.item() if isinstance(value, np.generic) else value)


class PathError(RuntimeError):
    """A path could not be followed.

    Parameters
    ----------
    message : str
        What failed, naming the increment and the cause.
    step : int
        The failing increment (1-based).
    result : ~abstract_lab.elementtests.results.PathResult
        The partial result, up to the last converged increment.

    Examples
    --------
    A stress target beyond the material's strength: the step that cannot be carried fails, and
    the partial result keeps the steps before it:

    >>> import abstract_lab
    >>> model = abstract_lab.VonMises(sigma_y=100.0, E=1e4, nu=0.3)
    >>> model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    >>> try:
    ...     abstract_lab.triaxial_program(model, [abstract_lab.StressTarget(150.0, 10)], drained=True)
    ... except abstract_lab.PathError as error:
    ...     print(error.step, error.result.n_steps)
    7 6
    """

    def __init__(self, message: str, step: int, result: PathResult) -> None:
        super().__init__(message)
        self.step = step
        self.result = result
