"""Parameter studies: many parameter sets times a set of lab tests, summarised in a DataFrame.

:func:`study` runs every sample (a parameter set) on every test and returns a
:class:`StudyResult` whose ``frame`` has one row per sample and test: the parameters, summary
figures of the computed curves (peak q and the axial strain at it, q, p', volumetric strain
and void ratio at the end) and the failure message of a sample that failed.  Samples come
from :func:`grid`, :func:`latin_hypercube` (``scipy.stats.qmc``) or any list of mappings /
DataFrame.  :meth:`StudyResult.sensitivity` tells how much of each figure's spread each
parameter explains.  The module can be called as its function: ``abstract_lab.study(...)``.
"""

from __future__ import annotations

import itertools
import math
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from ._docstrings import EXAMPLES, SCALE_OUT, fill
from ._optional import optional_module
from .checks import check_subincrement_tolerance, check_threads
from .elementtests.element_test import DEFAULT_SUBINCREMENT_TOLERANCE
from .labtests import LabTest
from .scaleout import Outcome, check_n_steps, checked_tests, map_element_tests, run_lab_test

__all__ = ["FIGURES", "StudyResult", "grid", "latin_hypercube", "study"]

#: The summary figures of one element test, in the order of the study's columns.
FIGURES = (
    "peak_q",
    "axial_strain_at_peak_q",
    "final_q",
    "final_p",
    "final_volumetric_strain",
    "final_void_ratio",
    "n_steps_completed",
)


#: The figures that are strains (fractions, drawn in %).
_STRAIN_FIGURES = ("axial_strain_at_peak_q", "final_volumetric_strain")


def grid(**values: Sequence[float]) -> Any:
    """Every combination of the given values.

    Parameters
    ----------
    **values
        Parameter name -> its values.

    Returns
    -------
    pandas.DataFrame
        One sample per row (the first name varies slowest).

    Raises
    ------
    ValueError
        Without a parameter.

    Examples
    --------
    >>> from abstract_lab import grid
    >>> grid(M=[0.9, 1.1], lam=[0.1, 0.2])
         M  lam
    0  0.9  0.1
    1  0.9  0.2
    2  1.1  0.1
    3  1.1  0.2
    """
    pd = optional_module("pandas")
    if not values:
        raise ValueError("Give at least one parameter with its values.")
    names = list(values)
    rows = list(itertools.product(*(list(np.atleast_1d(np.asarray(v, dtype=float))) for v in values.values())))
    return pd.DataFrame(rows, columns=names, dtype=float)


#: Up to this many samples :func:`latin_hypercube` optimises the design (its cost grows as the
#: square of the number of samples); beyond, a plain design's correlations are already small.
OPTIMISED_UP_TO = 256


def latin_hypercube(
    bounds: Mapping[str, tuple[float, float]],
    n: int,
    *,
    seed: int | None = 0,
    log: Sequence[str] = (),
    decorrelate: bool = True,
) -> Any:
    """Samples of a Latin hypercube: one in each of ``n`` equal strata of every parameter.

    Parameters
    ----------
    bounds : mapping
        Parameter name -> (lower, upper).
    n : int
        Number of samples.
    seed : int or None
        Seed of the design: the same seed gives the same samples.
    log : sequence of str
        Names sampled uniformly in log scale (positive bounds).
    decorrelate : bool
        Up to :data:`OPTIMISED_UP_TO` samples, rearrange the strata to spread the samples
        evenly (SciPy's ``optimization="random-cd"``), which also leaves the parameters nearly
        uncorrelated: a random design of a few tens of samples has correlations of 0.1 to 0.4
        between its columns, which blur the shares of :meth:`StudyResult.sensitivity` and can
        push them above 1.  False gives the plain random design.

    Returns
    -------
    pandas.DataFrame
        One sample per row, one column per parameter.

    Raises
    ------
    ValueError
        For a non-positive ``n``, no parameter, bounds in the wrong order, or a log-sampled
        parameter without a positive lower bound.

    Examples
    --------
    >>> from abstract_lab import latin_hypercube
    >>> samples = latin_hypercube({'M': (0.8, 1.2), 'pc': (100.0, 400.0)}, 10, log=['pc'])
    >>> print(len(samples), list(samples.columns))
    10 ['M', 'pc']
    >>> print(samples['M'].between(0.8, 1.2).all(), samples['pc'].between(100.0, 400.0).all())
    True True
    """
    pd = optional_module("pandas")
    qmc = optional_module("scipy.stats.qmc")
    if int(n) != n or n < 1:
        raise ValueError(f"n must be a positive integer, got {n!r}.")
    names = list(bounds)
    if not names:
        raise ValueError("Give the bounds of at least one parameter.")
    unknown = [name for name in log if name not in bounds]
    if unknown:
        raise ValueError(f"log names parameters without bounds: {unknown}.")
    lower = np.array([float(bounds[k][0]) for k in names])
    upper = np.array([float(bounds[k][1]) for k in names])
    for name, lo, hi in zip(names, lower, upper):
        if not lo < hi:
            raise ValueError(f"Bounds of {name!r} must satisfy lower < upper, got ({lo!r}, {hi!r}).")
        if name in log and not lo > 0.0:
            raise ValueError(f"Log-sampled {name!r} needs a positive lower bound, got {lo!r}.")
    is_log = np.array([name in log for name in names])
    lo_t = np.where(is_log, np.log(np.where(is_log, lower, 1.0)), lower)
    hi_t = np.where(is_log, np.log(np.where(is_log, upper, 1.0)), upper)
    optimise = decorrelate and len(names) > 1 and 2 < n <= OPTIMISED_UP_TO
    design = qmc.LatinHypercube(d=len(names), seed=seed, optimization="random-cd" if optimise else None)
    unit = design.random(int(n))
    values = qmc.scale(unit, lo_t, hi_t)
    values[:, is_log] = np.exp(values[:, is_log])
    return pd.DataFrame(values, columns=names)


_SAMPLES = "a DataFrame, a mapping of parameter name to values or a list of mappings of parameter name to value"


def _samples_frame(samples: Any) -> Any:
    """The samples as a DataFrame of floats with one column per parameter, refused unless every
    parameter is named by a string and every value is a number."""
    pd = optional_module("pandas")
    if isinstance(samples, pd.DataFrame):
        frame = samples.reset_index(drop=True)
    elif isinstance(samples, Mapping):
        frame = pd.DataFrame({k: np.atleast_1d(np.asarray(v, dtype=float)) for k, v in samples.items()})
    elif isinstance(samples, (str, bytes)) or not isinstance(samples, Iterable):
        raise TypeError(f"samples must be {_SAMPLES}; got {samples!r} ({type(samples).__name__}).")
    else:
        records = list(samples)
        for i, record in enumerate(records):
            if not isinstance(record, Mapping):
                raise TypeError(f"samples must be {_SAMPLES}; item {i} is {record!r} ({type(record).__name__}).")
        frame = pd.DataFrame(records)
    if frame.empty or frame.shape[1] == 0:
        raise ValueError("Give at least one sample with at least one parameter.")
    names = [c for c in frame.columns if not isinstance(c, str)]
    if names:
        raise TypeError(
            f"samples: parameter names must be strings (the model factory's keyword arguments); got {names}."
        )
    for name in frame.columns:
        try:
            frame[name] = frame[name].astype(float)
        except (TypeError, ValueError) as error:
            raise ValueError(
                f"samples: the values of parameter {name!r} must be numbers; got {frame[name].tolist()[:5]} ({error})."
            ) from None
    return frame.astype(float)


def _figures(outcome: Outcome) -> dict[str, float]:
    figures = dict.fromkeys(FIGURES, math.nan)
    curves = outcome.curves
    if curves is None or len(curves) == 0:
        figures["n_steps_completed"] = 0
        return figures
    q = np.asarray(curves["q"], dtype=float)
    i = int(np.argmax(q))
    figures.update(
        peak_q=float(q[i]),
        axial_strain_at_peak_q=float(curves["axial_strain"].iloc[i]),
        final_q=float(q[-1]),
        final_p=float(curves["p"].iloc[-1]),
        final_volumetric_strain=float(curves["volumetric_strain"].iloc[-1]),
        final_void_ratio=float(curves["void_ratio"].iloc[-1]),
        n_steps_completed=len(curves) - 1,
    )
    return figures


@fill(EXAMPLES)
@dataclass(eq=False)
class StudyResult:
    """Outcome of :func:`study`.

    Parameters
    ----------
    frame : pandas.DataFrame
        One row per sample and test: ``sample``, ``test``, ``kind``, the parameters, the
        figures of :data:`FIGURES`, ``failed`` and ``message``.
    parameters : list of str
        The parameter columns.
    curves : pandas.DataFrame or None
        With ``curves=True``: a long DataFrame of every computed curve with ``sample`` and
        ``test`` columns; else None.

    Two results are equal when their parameters, frames and curves are (NaN equal to NaN).

    Examples
    --------
    Over M alone, the peak deviator stress rises with M, which explains all of its variance:

    {lab_test}
    >>> import abstract_models
    >>> from abstract_lab import ModelFactory
    >>> factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, kappa=0.04, lam=0.2, pc=200.0, preconsolidation='pc')
    >>> from abstract_lab import grid, study
    >>> result = study(factory, grid(M=[0.9, 1.0, 1.1]), [test], progress=False)
    >>> shares = result.sensitivity()
    >>> print(shares.loc[('CIU_100', 'peak_q'), ['M', 'src_M']].round(3).to_dict())
    {'M': 1.0, 'src_M': 1.0}
    """

    frame: Any
    parameters: list[str]
    curves: Any = None

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, StudyResult):
            return NotImplemented
        if list(self.parameters) != list(other.parameters) or not self.frame.equals(other.frame):
            return False
        if self.curves is None or other.curves is None:
            return self.curves is None and other.curves is None
        return bool(self.curves.equals(other.curves))

    __hash__ = None  # type: ignore[assignment]  # mutable, like the DataFrames it holds

    @property
    def failures(self) -> Any:
        """The rows of the samples and tests that failed, with their messages."""
        return self.frame[self.frame["failed"]]

    def sensitivity(self, figures: Sequence[str] = ("peak_q", "final_q", "final_p", "final_void_ratio")) -> Any:
        """The share of each figure's variance that each parameter explains, by test, and the
        direction of its effect.

        Squared standardised regression coefficients of a linear fit of the figure on the
        parameters; failed rows are left out.  Beside each share stands the coefficient
        itself, signed: beta = b std(parameter) / std(figure) for the slope b of the fit, the
        change of the figure in standard deviations per standard deviation of the parameter,
        positive where the figure rises with the parameter; the share is its square.  For a linear, additive response and
        uncorrelated parameters the shares sum to ``R2``, the share the fit explains in all.
        Correlated samples blur the attribution (a share can then exceed 1): the ``note``
        says so when two parameters' sample correlation exceeds 0.1.

        Parameters
        ----------
        figures : sequence of str
            Columns of the frame (see :data:`FIGURES`).

        Returns
        -------
        pandas.DataFrame
            Rows (test, figure); columns the parameters (the shares), ``src_<parameter>``
            for each parameter (the signed coefficient beta), ``R2`` and ``note``: why a row has
            no numbers (no sample succeeded on the test, too few samples, a figure that is
            the same for every sample), that a parameter does not vary (its share is NaN), or
            that the parameters are correlated; empty when there is nothing to say.

        Raises
        ------
        ValueError
            When no sample succeeded on any test, or for an unknown figure.
        """
        pd = optional_module("pandas")
        unknown = [f for f in figures if f not in self.frame.columns or f in self.parameters]
        if unknown:
            raise ValueError(f"Unknown figures {unknown}; expected some of {list(FIGURES)}.")
        done = self.frame[~self.frame["failed"]]
        if done.empty:
            first = self.frame["message"].iloc[0] if len(self.frame) else ""
            raise ValueError(
                f"No sample succeeded on any test ({len(self.frame)} element tests failed), so there is "
                f"no spread to attribute. The first failure: {first}"
            )
        rows = {}
        for test in self.frame["test"].unique():
            part = done[done["test"] == test]
            X = part[self.parameters].to_numpy(dtype=float)
            for figure in figures:
                y = part[figure].to_numpy(dtype=float)
                ok = np.isfinite(y)
                shares = dict.fromkeys(self.parameters, math.nan)
                signed = dict.fromkeys([f"src_{name}" for name in self.parameters], math.nan)
                r2 = math.nan
                notes = []
                Xok, yok = X[ok], y[ok]
                varied = Xok.std(axis=0) > 0.0 if len(Xok) else np.zeros(len(self.parameters), dtype=bool)
                n_varied = int(varied.sum())
                if part.empty:
                    notes.append("no sample succeeded on this test")
                elif ok.sum() < n_varied + 2:
                    notes.append(
                        f"{int(ok.sum())} samples with a value, too few for {n_varied} parameters "
                        f"(at least {n_varied + 2} needed)"
                    )
                elif not yok.std() > 0.0:
                    notes.append(f"{figure} is the same for every sample ({yok[0]:.6g}): no spread to attribute")
                elif n_varied == 0:
                    notes.append("no parameter varies")
                else:
                    Xs = (Xok[:, varied] - Xok[:, varied].mean(axis=0)) / Xok[:, varied].std(axis=0)
                    ys = (yok - yok.mean()) / yok.std()
                    beta, *_ = np.linalg.lstsq(Xs, ys, rcond=None)
                    for name, b in zip([p for p, v in zip(self.parameters, varied) if v], beta):
                        shares[name] = float(b * b)
                        signed[f"src_{name}"] = float(b)
                    r2 = 1.0 - float(np.sum((ys - Xs @ beta) ** 2)) / float(np.sum(ys**2))
                    fixed = [p for p, v in zip(self.parameters, varied) if not v]
                    if fixed:
                        notes.append(f"{fixed} do not vary")
                    if Xs.shape[1] > 1:
                        r = np.corrcoef(Xs, rowvar=False)
                        np.fill_diagonal(r, 0.0)
                        i, j = np.unravel_index(int(np.argmax(np.abs(r))), r.shape)
                        if abs(r[i, j]) > 0.1:
                            names = [p for p, v in zip(self.parameters, varied) if v]
                            notes.append(
                                f"parameters correlated in the samples (r = {r[i, j]:.2f} between "
                                f"{names[i]} and {names[j]}): the shares do not separate their effects and "
                                f"may exceed 1"
                            )
                rows[(test, figure)] = {**shares, **signed, "R2": r2, "note": "; ".join(notes)}
        return pd.DataFrame.from_dict(rows, orient="index").rename_axis(["test", "figure"])

    def plot(self, figures: Sequence[str] = ("peak_q", "final_p", "final_void_ratio"), path: str | None = None) -> Any:
        """Each figure against each parameter, one colour per test (scatter grid); strains in %.

        Parameters
        ----------
        figures : sequence of str
            The figures, one row of panels each.
        path : str, optional
            Save the figure there (PNG).

        Returns
        -------
        matplotlib.figure.Figure
        """
        plt = optional_module("matplotlib.pyplot")

        fig, axes = plt.subplots(
            len(figures), len(self.parameters), squeeze=False, figsize=(2.8 * len(self.parameters), 2.3 * len(figures))
        )
        done = self.frame[~self.frame["failed"]]
        for i, figure in enumerate(figures):
            percent = figure in _STRAIN_FIGURES
            for j, name in enumerate(self.parameters):
                ax = axes[i][j]
                for k, (test, part) in enumerate(done.groupby("test", sort=False)):
                    values = part[figure].to_numpy(dtype=float)
                    ax.plot(
                        part[name],
                        100.0 * values if percent else values,
                        ".",
                        ms=3,
                        alpha=0.6,
                        color=f"C{k % 10}",
                        label=str(test),
                    )
                if i == len(figures) - 1:
                    ax.set_xlabel(name)
                if j == 0:
                    ax.set_ylabel(f"{figure} [%]" if percent else figure)
                ax.grid(alpha=0.3)
        axes[0][0].legend(fontsize=7, markerscale=2)
        fig.tight_layout()
        if path is not None:
            fig.savefig(path, dpi=110)
        return fig

    def __repr__(self) -> str:
        n_failed = int(self.frame["failed"].sum())
        n_samples = int(self.frame["sample"].nunique()) if len(self.frame) else 0
        return (
            f"StudyResult({n_samples} samples x {self.frame['test'].nunique()} tests = {len(self.frame)} element "
            f"tests, {n_failed} failed; parameters {self.parameters})"
        )


@fill(SCALE_OUT, EXAMPLES)
def study(
    model_factory: Callable[[Mapping[str, float], LabTest], Any],
    samples: Any,
    tests: Sequence[LabTest],
    *,
    curves: bool = False,
    n_steps: int | None = None,
    client: Any = None,
    group_size: int | None = None,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    threads: int | None = None,
) -> StudyResult:
    """Run every sample of ``samples`` on every test of ``tests``.

    Parameters
    ----------
    model_factory : callable
        ``model_factory(parameters, test)`` builds the model (see
        :class:`~abstract_lab.scaleout.ModelFactory`); picklable for Dask.
    samples : DataFrame, mapping or list of mappings
        The parameter sets: a DataFrame or mapping of equal-length columns, or a list of
        mappings (see :func:`grid` and :func:`latin_hypercube`).
    tests : sequence of ~abstract_lab.labtests.LabTest
        The tests (measured curves are not needed).
    curves : bool
        Also return every computed curve.
    {n_steps}
    {client}
    group_size : int, optional
        Element tests per Dask task.
    progress : bool or None
        Progress bar (None: on a terminal).
    {subincrement_tolerance}
    {threads}

    Returns
    -------
    StudyResult
        A sample that fails on a test (path not followed, parameters refused) has its message
        in the ``message`` column and ``failed`` True; the rest completes.

    Raises
    ------
    ValueError
        Before any element test runs: for no sample or test, parameter names that clash with
        the study's columns, values that are not numbers, ``n_steps`` below 1 or an unusable
        ``subincrement_tolerance``.
    TypeError
        For samples that are not parameter sets (a list of numbers, say), parameter names that
        are not strings, or an ``n_steps`` that is not an int.

    Examples
    --------
    The peak deviator stress of one test for three slopes of the critical state line:

    {lab_test}
    >>> import abstract_models
    >>> from abstract_lab import ModelFactory, grid, study
    >>> factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, kappa=0.04, lam=0.2, pc=200.0, preconsolidation='pc')
    >>> result = study(factory, grid(M=[0.9, 1.0, 1.1]), [test], progress=False)
    >>> print(result.frame[['M', 'peak_q']].round(2).to_string(index=False))
      M  peak_q
    0.9    90.0
    1.0   100.0
    1.1   110.0
    """
    pd = optional_module("pandas")
    frame = _samples_frame(samples)
    tests = checked_tests(tests)
    n_steps = check_n_steps(n_steps)
    parameters = [str(c) for c in frame.columns]
    clash = [p for p in parameters if p in ("sample", "test", "kind", "failed", "message", *FIGURES)]
    if clash:
        raise ValueError(f"Parameter names {clash} clash with the study's own columns.")
    records = frame.to_dict(orient="records")
    check_subincrement_tolerance(subincrement_tolerance)
    threads = check_threads(threads)
    arguments = [(model_factory, values, test, n_steps, subincrement_tolerance) for values in records for test in tests]
    outcomes = map_element_tests(
        run_lab_test,
        arguments,
        client=client,
        group_size=group_size,
        progress=progress,
        description="study",
        threads=threads,
    )
    rows = []
    curve_parts = []
    for k, outcome in enumerate(outcomes):
        sample, test = divmod(k, len(tests))
        rows.append(
            {
                "sample": sample,
                "test": tests[test].name,
                "kind": tests[test].kind,
                **records[sample],
                **_figures(outcome),
                "failed": outcome.message is not None,
                "message": outcome.message or "",
            }
        )
        if curves and outcome.curves is not None:
            part = outcome.curves.copy()
            part.insert(0, "test", tests[test].name)
            part.insert(0, "sample", sample)
            curve_parts.append(part)
    table = pd.DataFrame(rows)
    table["n_steps_completed"] = table["n_steps_completed"].astype(int)
    all_curves = None
    if curves:
        all_curves = pd.concat(curve_parts, ignore_index=True) if curve_parts else pd.DataFrame()
    return StudyResult(table, parameters, all_curves)
