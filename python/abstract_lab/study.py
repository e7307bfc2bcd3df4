"""Parameter studies: many parameter sets times a set of lab tests, summarised in a DataFrame.

:func:`study` runs every sample (a parameter set) on every test and returns a
:class:`StudyResult` whose ``frame`` has one row per sample and test: the parameters, summary
figures of the computed curves (peak q and the axial strain at it, q, p', volumetric strain
and void ratio at the end) and the failure message of a sample that failed.  Samples come
from :func:`grid`, :func:`latin_hypercube` (``scipy.stats.qmc``) or any list of mappings /
DataFrame.  :meth:`StudyResult.sensitivity` tells how much of each figure's spread each
parameter explains.
"""

from __future__ import annotations

import itertools
import math
from dataclasses import dataclass
from typing import Any, Callable, Mapping, Sequence

import numpy as np

from ._optional import optional_module
from .labtests import LabTest
from .scaleout import Outcome, checked_tests, map_element_tests, run_element_test

__all__ = ["FIGURES", "StudyResult", "grid", "latin_hypercube", "study"]

#: The summary figures of one element test, in the order of the study's columns.
FIGURES = ("peak_q", "axial_strain_at_peak_q", "final_q", "final_p", "final_volumetric_strain", "final_void_ratio",
           "n_steps_completed")


def grid(**values: Sequence[float]) -> Any:
    """Every combination of the given values, as a DataFrame of samples (first name slowest)."""
    pd = optional_module("pandas")
    if not values:
        raise ValueError("Give at least one parameter with its values.")
    names = list(values)
    rows = list(itertools.product(*(list(np.atleast_1d(np.asarray(v, dtype=float))) for v in values.values())))
    return pd.DataFrame(rows, columns=names, dtype=float)


def latin_hypercube(bounds: Mapping[str, tuple[float, float]], n: int, *, seed: int | None = 0,
                    log: Sequence[str] = ()) -> Any:
    """``n`` samples of a Latin hypercube within ``bounds`` (name -> (lower, upper)); names in
    ``log`` are sampled uniformly in log scale.  Seeded, hence reproducible."""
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
    unit = qmc.LatinHypercube(d=len(names), seed=seed).random(int(n))
    values = qmc.scale(unit, lo_t, hi_t)
    values[:, is_log] = np.exp(values[:, is_log])
    return pd.DataFrame(values, columns=names)


def _samples_frame(samples: Any) -> Any:
    pd = optional_module("pandas")
    if isinstance(samples, pd.DataFrame):
        frame = samples.reset_index(drop=True)
    elif isinstance(samples, Mapping):
        frame = pd.DataFrame({k: np.atleast_1d(np.asarray(v, dtype=float)) for k, v in samples.items()})
    else:
        frame = pd.DataFrame(list(samples))
    if frame.empty or frame.shape[1] == 0:
        raise ValueError("Give at least one sample with at least one parameter.")
    return frame.astype(float)


def _figures(outcome: Outcome) -> dict[str, float]:
    figures = dict.fromkeys(FIGURES, math.nan)
    curves = outcome.curves
    if curves is None or len(curves) == 0:
        figures["n_steps_completed"] = 0
        return figures
    q = np.asarray(curves["q"], dtype=float)
    i = int(np.argmax(q))
    figures.update(peak_q=float(q[i]), axial_strain_at_peak_q=float(curves["axial_strain"].iloc[i]),
                   final_q=float(q[-1]), final_p=float(curves["p"].iloc[-1]),
                   final_volumetric_strain=float(curves["volumetric_strain"].iloc[-1]),
                   final_void_ratio=float(curves["void_ratio"].iloc[-1]), n_steps_completed=len(curves) - 1)
    return figures


@dataclass
class StudyResult:
    """Outcome of :func:`study`: ``frame`` (one row per sample and test), ``parameters`` (the
    parameter columns), ``curves`` (with ``curves=True``: a long DataFrame of every computed
    curve with ``sample`` and ``test`` columns; else None)."""

    frame: Any
    parameters: list[str]
    curves: Any = None

    @property
    def failures(self) -> Any:
        """The rows of the samples and tests that failed, with their messages."""
        return self.frame[self.frame["failed"]]

    def sensitivity(self, figures: Sequence[str] = ("peak_q", "final_q", "final_p", "final_void_ratio")) -> Any:
        """The share of each figure's variance that each parameter explains, by test: squared
        standardised regression coefficients of a linear fit of the figure on the parameters
        (rows: test and figure; columns: parameters, and ``R2`` the share the fit explains in
        all; a linear, additive response gives shares summing to R2).  Failed rows are left out."""
        pd = optional_module("pandas")
        rows = {}
        done = self.frame[~self.frame["failed"]]
        for test, part in done.groupby("test", sort=False):
            X = part[self.parameters].to_numpy(dtype=float)
            X_sd = X.std(axis=0)
            for figure in figures:
                y = part[figure].to_numpy(dtype=float)
                ok = np.isfinite(y)
                shares = dict.fromkeys(self.parameters, math.nan)
                r2 = math.nan
                if ok.sum() > len(self.parameters) + 1 and y[ok].std() > 0.0:
                    Xs = np.where(X_sd > 0.0, (X[ok] - X[ok].mean(axis=0)) / np.where(X_sd > 0.0, X_sd, 1.0), 0.0)
                    ys = (y[ok] - y[ok].mean()) / y[ok].std()
                    beta, *_ = np.linalg.lstsq(Xs, ys, rcond=None)
                    shares = {name: float(b * b) for name, b in zip(self.parameters, beta)}
                    r2 = 1.0 - float(np.sum((ys - Xs @ beta) ** 2)) / float(np.sum(ys ** 2))
                rows[(test, figure)] = {**shares, "R2": r2}
        return pd.DataFrame.from_dict(rows, orient="index").rename_axis(["test", "figure"])

    def plot(self, figures: Sequence[str] = ("peak_q", "final_p", "final_void_ratio"), path: str | None = None) -> Any:
        """Each figure against each parameter, one colour per test (scatter grid).  Returns the
        matplotlib Figure; saves it when ``path`` is given."""
        import matplotlib.pyplot as plt

        fig, axes = plt.subplots(len(figures), len(self.parameters), squeeze=False,
                                 figsize=(2.8 * len(self.parameters), 2.3 * len(figures)))
        done = self.frame[~self.frame["failed"]]
        for i, figure in enumerate(figures):
            for j, name in enumerate(self.parameters):
                ax = axes[i][j]
                for k, (test, part) in enumerate(done.groupby("test", sort=False)):
                    ax.plot(part[name], part[figure], ".", ms=3, alpha=0.6, color=f"C{k % 10}", label=str(test))
                if i == len(figures) - 1:
                    ax.set_xlabel(name)
                if j == 0:
                    ax.set_ylabel(figure)
                ax.grid(alpha=0.3)
        axes[0][0].legend(fontsize=7, markerscale=2)
        fig.tight_layout()
        if path is not None:
            fig.savefig(path, dpi=110)
        return fig

    def __repr__(self) -> str:
        n_failed = int(self.frame["failed"].sum())
        n_samples = int(self.frame["sample"].nunique()) if len(self.frame) else 0
        return (f"StudyResult({n_samples} samples x {self.frame['test'].nunique()} tests = {len(self.frame)} element "
                f"tests, {n_failed} failed; parameters {self.parameters})")


def study(model_factory: Callable[[Mapping[str, float], LabTest], Any], samples: Any, tests: Sequence[LabTest], *,
          curves: bool = False, n_steps: int | None = None, client: Any = None, group_size: int | None = None,
          progress: bool | None = None) -> StudyResult:
    """Run every sample of ``samples`` on every test of ``tests``.

    ``samples``: a DataFrame or mapping of equal-length columns, or a list of mappings (see
    :func:`grid` and :func:`latin_hypercube`).  ``model_factory(parameters, test)`` builds the
    model.  A sample that fails on a test (path not followed, parameters refused) gets its
    message in the ``message`` column and ``failed`` True; the rest completes.  ``client``: a
    ``dask.distributed.Client`` to run the element tests on, ``group_size`` element tests per
    task.  ``curves=True`` also returns every computed curve.
    """
    pd = optional_module("pandas")
    frame = _samples_frame(samples)
    tests = checked_tests(tests)
    parameters = [str(c) for c in frame.columns]
    clash = [p for p in parameters if p in ("sample", "test", "kind", "failed", "message", *FIGURES)]
    if clash:
        raise ValueError(f"Parameter names {clash} clash with the study's own columns.")
    records = frame.to_dict(orient="records")
    arguments = [(model_factory, values, test, n_steps) for values in records for test in tests]
    outcomes = map_element_tests(run_element_test, arguments, client=client, group_size=group_size,
                                 progress=progress, description="study")
    rows = []
    curve_parts = []
    for k, outcome in enumerate(outcomes):
        sample, test = divmod(k, len(tests))
        rows.append({"sample": sample, "test": tests[test].name, "kind": tests[test].kind, **records[sample],
                     **_figures(outcome), "failed": outcome.message is not None, "message": outcome.message or ""})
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
