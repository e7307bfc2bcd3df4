"""Plots of element-test results (matplotlib, drawn off-screen with the Agg canvas).

Every function takes one :class:`~abstract_lab.paths.PathResult` or a sequence of them, draws
into a new figure (or into ``ax`` when given), saves it as PNG when ``path`` is given and
returns the figure.  Stresses are labelled in ``stress_unit`` (kPa by default), strains in %.
The pyplot state machine is not used, so plotting works in scripts and test runs without a
display and leaves the caller's matplotlib backend alone.
"""

from __future__ import annotations

import os
from typing import Any, Sequence

import numpy as np
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import LogLocator, NullFormatter, ScalarFormatter

from .paths import PathResult

__all__ = ["stress_path", "q_axial_strain", "e_ln_p", "volumetric_axial_strain", "summary"]

Results = PathResult | Sequence[PathResult]


def _as_list(results: Results) -> list[PathResult]:
    return [results] if isinstance(results, PathResult) else list(results)


def _axes(ax: Axes | None, figsize: tuple[float, float] = (6.0, 4.5)) -> tuple[Figure, Axes]:
    if ax is not None:
        figure = ax.get_figure()
        assert isinstance(figure, Figure)
        return figure, ax
    figure = Figure(figsize=figsize, layout="constrained")
    FigureCanvasAgg(figure)
    return figure, figure.add_subplot()


def _finish(figure: Figure, ax: Axes, path: str | os.PathLike[str] | None, legend: bool) -> Figure:
    if legend and ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize="small")
    ax.grid(True, alpha=0.3)
    if path is not None:
        figure.savefig(path, dpi=120)
    return figure


def stress_path(results: Results, model: Any = None, *, ax: Axes | None = None, stress_unit: str = "kPa",
                path: str | os.PathLike[str] | None = None) -> Figure:
    """Effective stress paths in the p'-q plane.  With a ``model`` that has ``yield_locus_q``
    the initial (dashed) and final (dotted) yield loci of each path are drawn; with one that
    has a critical state slope ``M`` the critical state line q = M p' as well."""
    figure, ax = _axes(ax)
    items = _as_list(results)
    p_max = max(float(np.nanmax(r.p)) for r in items)
    q_max = max(float(np.nanmax(r.q)) for r in items)
    for r in items:
        line, = ax.plot(r.p, r.q, label=r.name)
        ax.plot(r.p[:1], r.q[:1], "o", color=line.get_color(), markersize=4)
        locus = getattr(model, "yield_locus_q", None)
        if callable(locus):
            for row, style in ((0, "--"), (-1, ":")):
                extent = 1.1 * p_max
                if "pc" in r.state_variable_names:  # a closed locus reaches p' = pc
                    extent = max(extent, float(r.state[row, r.state_variable_names.index("pc")]))
                p = np.linspace(0.0, extent, 400)
                ax.plot(p, locus(p, r.state[row]), style, color=line.get_color(), linewidth=0.9)
    if callable(getattr(model, "yield_locus_q", None)):
        ax.plot([], [], "k--", linewidth=0.9, label="initial yield locus")
        ax.plot([], [], "k:", linewidth=0.9, label="final yield locus")
    M = getattr(model, "M", None)
    if isinstance(M, float):
        p = np.array([0.0, 1.1 * p_max])
        ax.plot(p, M * p, "k-.", linewidth=0.9, label="critical state line")
    ax.set_xlim(left=0.0)
    ax.set_ylim(bottom=min(0.0, float(min(np.nanmin(r.q) for r in items))), top=1.15 * q_max if q_max > 0 else None)
    ax.set_xlabel(f"p' ({stress_unit})")
    ax.set_ylabel(f"q ({stress_unit})")
    ax.set_title("Effective stress path")
    return _finish(figure, ax, path, True)


def q_axial_strain(results: Results, *, ax: Axes | None = None, stress_unit: str = "kPa",
                   path: str | os.PathLike[str] | None = None) -> Figure:
    """Deviatoric stress q against axial strain eps_a."""
    figure, ax = _axes(ax)
    for r in _as_list(results):
        ax.plot(100.0 * r.axial_strain, r.q, label=r.name)
    ax.set_xlabel("axial strain ε_a (%)")
    ax.set_ylabel(f"q ({stress_unit})")
    ax.set_title("Deviatoric stress")
    return _finish(figure, ax, path, True)


def e_ln_p(results: Results, *, ax: Axes | None = None, stress_unit: str = "kPa",
           path: str | os.PathLike[str] | None = None) -> Figure:
    """Void ratio against p' on a logarithmic axis (results without a void ratio are skipped)."""
    figure, ax = _axes(ax)
    for r in _as_list(results):
        e = r.void_ratio
        if e is not None:
            ax.plot(r.p, e, label=r.name)
    ax.set_xscale("log")
    ax.xaxis.set_major_locator(LogLocator(base=10.0, subs=(1.0, 2.0, 5.0)))
    ax.xaxis.set_major_formatter(ScalarFormatter())
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.set_xlabel(f"p' ({stress_unit}, log scale)")
    ax.set_ylabel("void ratio e (-)")
    ax.set_title("Compression")
    return _finish(figure, ax, path, True)


def volumetric_axial_strain(results: Results, *, ax: Axes | None = None,
                            path: str | os.PathLike[str] | None = None) -> Figure:
    """Volumetric strain against axial strain (compression positive: contraction up)."""
    figure, ax = _axes(ax)
    for r in _as_list(results):
        ax.plot(100.0 * r.axial_strain, 100.0 * r.volumetric_strain, label=r.name)
    ax.set_xlabel("axial strain ε_a (%)")
    ax.set_ylabel("volumetric strain ε_v (%)")
    ax.set_title("Volume change")
    return _finish(figure, ax, path, True)


def summary(results: Results, model: Any = None, *, stress_unit: str = "kPa", title: str | None = None,
            path: str | os.PathLike[str] | None = None) -> Figure:
    """The four plots above on one 2x2 figure."""
    figure = Figure(figsize=(11.0, 8.5), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(2, 2)
    stress_path(results, model, ax=axes[0, 0], stress_unit=stress_unit)
    q_axial_strain(results, ax=axes[0, 1], stress_unit=stress_unit)
    e_ln_p(results, ax=axes[1, 0], stress_unit=stress_unit)
    volumetric_axial_strain(results, ax=axes[1, 1])
    if title:
        figure.suptitle(title)
    if path is not None:
        figure.savefig(path, dpi=120)
    return figure
