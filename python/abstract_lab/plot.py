"""Plots of element-test results (matplotlib, drawn off-screen with the Agg canvas).

Every function takes one :class:`~abstract_lab.elementtests.standard.PathResult` or a sequence of them, draws
into a new figure (or into ``ax`` when given), saves it as PNG when ``path`` is given and
returns the figure.  ``kinds`` (where offered) limits the drawing to results of those kinds of
test (``PathResult.kind``).  Stresses are drawn in ``stress_unit`` (kPa by default, converted as the exports convert), strains in %.
The i-th result of a sequence has the i-th colour of matplotlib's colour cycle in every plot,
so the curves of one test keep their colour from panel to panel.  Triaxial results are drawn
with the signed deviator q = sigma'_a - sigma'_r (extension below the axis).

The workbench expects compression positive: linear axes follow the data wherever it lies, and
the logarithmic stress axes (e-ln p', oedometer) raise ValueError for a non-positive stress,
saying so.  The pyplot state machine is not used, so plotting works in scripts and test runs
without a display and leaves the caller's matplotlib backend alone.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Collection, Sequence
from typing import Any

from ._optional import optional_module

optional_module("matplotlib")  # an ImportError that names the extra to install, before the imports below
import matplotlib as mpl  # noqa: E402
import numpy as np
from matplotlib.axes import Axes
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.ticker import LogLocator, NullFormatter, ScalarFormatter

from ._docstrings import EXAMPLES, fill, joined
from ._units import STRESS_UNITS, factor
from .elementtests.results import PathResult

__all__ = [
    "stress_path",
    "q_axial_strain",
    "e_ln_p",
    "volumetric_axial_strain",
    "excess_pore_pressure",
    "shear_stress_strain",
    "shear_stress_vertical_stress",
    "oedometer_compression",
    "summary",
    "panels",
]

Results = PathResult | Sequence[PathResult]


# The parameters that the plots share; "parameters" is the whole list of a plot that takes them all.
_PLOT = {
    "results": """
        results : ~abstract_lab.elementtests.standard.PathResult or sequence of ~abstract_lab.elementtests.standard.PathResult
            The element tests; the i-th has the i-th colour of the colour cycle.
        """,
    "ax": """
        ax : matplotlib.axes.Axes, optional
            Draw into these axes; a new figure otherwise.
        """,
    "stress_unit": """
        stress_unit : str
            Unit of the stress axes: ``"kPa"`` (the results' own), ``"MPa"`` or ``"Pa"``; the
            stresses are converted to it, as the exports do.
        """,
    "path": """
        path : str or PathLike, optional
            Save the figure there (PNG).
        """,
    "kinds": """
        kinds : collection of str, optional
            Draw only the results of these kinds (``PathResult.kind``).
        """,
    "returns_figure": """
        Returns
        -------
        matplotlib.figure.Figure
        """,
    "raises_log_axis": """
        Raises
        ------
        ValueError
            For a non-positive stress on the logarithmic axis (the workbench expects compression
            positive).
        """,
}
_PLOT["parameters"] = joined(_PLOT, "results", "ax", "stress_unit", "path", "kinds")


def _as_list(results: Results) -> list[PathResult]:
    return [results] if isinstance(results, PathResult) else list(results)


def _selected(results: Results, kinds: Collection[str] | None) -> list[tuple[int, PathResult]]:
    """The results to draw with their position (which picks the colour): those of the given
    kinds, or all."""
    return [(i, r) for i, r in enumerate(_as_list(results)) if kinds is None or r.kind in kinds]


def _color(i: int) -> Any:
    cycle = mpl.rcParams["axes.prop_cycle"].by_key().get("color", ["C0"])
    return cycle[i % len(cycle)]


def _axes(ax: Axes | None, figsize: tuple[float, float] = (6.0, 4.5)) -> tuple[Figure, Axes]:
    if ax is not None:
        figure = ax.get_figure()
        assert isinstance(figure, Figure)
        return figure, ax
    figure = Figure(figsize=figsize, layout="constrained")
    FigureCanvasAgg(figure)
    return figure, figure.add_subplot()


def _finish(
    figure: Figure, ax: Axes, path: str | os.PathLike[str] | None, xlabel: str, ylabel: str, title: str
) -> Figure:
    """The plot's labels, legend (when a curve has a label) and grid; the figure saved to ``path``."""
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    if ax.get_legend_handles_labels()[0]:
        ax.legend(fontsize="small")
    ax.grid(True, alpha=0.3)
    if path is not None:
        figure.savefig(path, dpi=120)
    return figure


def _curves(
    results: Results,
    kinds: Collection[str] | None,
    ax: Axes | None,
    path: str | os.PathLike[str] | None,
    x: Callable[[PathResult], np.ndarray],
    y: Callable[[PathResult], np.ndarray],
    zero_line: bool,
    xlabel: str,
    ylabel: str,
    title: str,
) -> Figure:
    """A plot of one curve per result of ``kinds``, ``y(result)`` against ``x(result)``, with the
    line q = 0 (say) when ``zero_line``."""
    figure, ax = _axes(ax)
    for i, r in _selected(results, kinds):
        ax.plot(x(r), y(r), color=_color(i), label=r.name)
    if zero_line:
        ax.axhline(0.0, color="0.5", linewidth=0.6)
    return _finish(figure, ax, path, xlabel, ylabel, title)


def _stress_scale(stress_unit: str) -> float:
    """The factor that turns the results' kPa into ``stress_unit`` (ValueError for an unknown unit)."""
    return 1.0 / factor(stress_unit, STRESS_UNITS, "stress")


def _signed_q(r: PathResult) -> np.ndarray:
    return r.deviator if r.kind == "triaxial" else r.q


def _log_stress_axis(ax: Axes, values: np.ndarray, what: str, r: PathResult) -> None:
    """Check that a stress drawn on a log axis is positive (compression positive)."""
    finite = values[np.isfinite(values)]
    if finite.size and float(np.min(finite)) <= 0.0:
        raise ValueError(
            f"{what} must be positive to be drawn on a logarithmic axis, but {r.name!r} reaches "
            f"{float(np.min(finite)):.6g}: the workbench expects compression positive stresses "
            "(a tension-positive model gives negative values; write it compression positive or "
            "change the sign of its stresses before plotting)."
        )


def _set_log_axis(ax: Axes, values: list[np.ndarray]) -> None:
    finite = np.concatenate([v[np.isfinite(v)] for v in values]) if values else np.zeros(0)
    if finite.size:  # limits from the data: a narrow range would otherwise give a singular axis
        ax.set_xlim(0.9 * float(np.min(finite)), 1.1 * float(np.max(finite)))
    ax.set_xscale("log")
    ax.xaxis.set_major_locator(LogLocator(base=10.0, subs=(1.0, 2.0, 5.0)))
    ax.xaxis.set_major_formatter(ScalarFormatter())
    ax.xaxis.set_minor_formatter(NullFormatter())


@fill(_PLOT, EXAMPLES)
def stress_path(
    results: Results,
    model: Any = None,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
) -> Figure:
    """Effective stress paths in the p'-q plane (q signed for triaxial results: negative in
    extension).  With a ``model`` that has ``yield_locus_q`` the initial (dashed) and final
    (dotted) yield loci of each path are drawn; with one that has a critical state slope ``M``
    the critical state line q = M p' as well (and q = -M p' when a path goes into extension).

    Parameters
    ----------
    {results}
    model : object, optional
        The model the results came from (see the description).
    {ax}
    {stress_unit}
    {path}

    {returns_figure}

    Examples
    --------
    The p'-q path with the model's yield locus and critical state line:

    {clay}
    >>> from abstract_lab import undrained_triaxial, plot
    >>> figure = plot.stress_path(undrained_triaxial(clay(), 0.1, 20), clay())
    >>> print(figure.axes[0].get_xlabel(), '|', figure.axes[0].get_ylabel())
    p' (kPa) | q (kPa)
    """
    scale = _stress_scale(stress_unit)
    figure, ax = _axes(ax)
    items = _as_list(results)
    p_max = max(float(np.nanmax(r.p)) for r in items)
    p_min = min(float(np.nanmin(r.p)) for r in items)
    q_max = max(float(np.nanmax(_signed_q(r))) for r in items)
    q_min = min(float(np.nanmin(_signed_q(r))) for r in items)
    extension = q_min < -1e-9 * max(abs(q_max), abs(q_min), 1e-300)
    locus = getattr(model, "yield_locus_q", None)
    for i, r in enumerate(items):
        color = _color(i)
        ax.plot(scale * r.p, scale * _signed_q(r), color=color, label=r.name)
        ax.plot(scale * r.p[:1], scale * _signed_q(r)[:1], "o", color=color, markersize=4)
        if callable(locus) and p_max > 0.0:
            for row, style in ((0, "--"), (-1, ":")):
                extent = 1.1 * p_max
                if "pc" in r.state_variable_names:  # a closed locus reaches p' = pc
                    extent = max(extent, float(r.state[row, r.state_variable_names.index("pc")]))
                p = np.linspace(0.0, extent, 400)
                q = locus(p, r.state[row])
                ax.plot(scale * p, scale * q, style, color=color, linewidth=0.9)
                if extension:
                    ax.plot(scale * p, -scale * q, style, color=color, linewidth=0.9)
    if callable(locus) and p_max > 0.0:
        ax.plot([], [], "k--", linewidth=0.9, label="initial yield locus")
        ax.plot([], [], "k:", linewidth=0.9, label="final yield locus")
    M = getattr(model, "M", None)
    if isinstance(M, float) and p_max > 0.0:
        p = np.array([0.0, 1.1 * p_max])
        ax.plot(scale * p, scale * M * p, "k-.", linewidth=0.9, label="critical state line")
        if extension:
            ax.plot(scale * p, -scale * M * p, "k-.", linewidth=0.9)
    # Axes follow the data: from zero (or the most negative value) to beyond the largest.
    ax.set_xlim(left=min(0.0, 1.1 * scale * p_min), right=max(0.0, 1.1 * scale * p_max) if p_max > 0.0 else 0.0)
    top = 1.15 * scale * q_max if q_max > 0 else 0.0
    bottom = 1.15 * scale * q_min if q_min < 0 else 0.0
    if top > bottom:
        ax.set_ylim(bottom=bottom, top=top)
    ax.axhline(0.0, color="0.5", linewidth=0.6)
    return _finish(figure, ax, path, f"p' ({stress_unit})", f"q ({stress_unit})", "Effective stress path")


@fill(_PLOT)
def q_axial_strain(
    results: Results,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Deviatoric stress against axial strain eps_a; signed (q = sigma'_a - sigma'_r) for
    triaxial results, so extension and cyclic loading show below the axis.

    Parameters
    ----------
    {parameters}

    {returns_figure}
    """
    scale = _stress_scale(stress_unit)
    return _curves(
        results,
        kinds,
        ax,
        path,
        lambda r: 100.0 * r.axial_strain,
        lambda r: scale * _signed_q(r),
        True,
        "axial strain ε_a (%)",
        f"q ({stress_unit})",
        "Deviatoric stress",
    )


@fill(_PLOT)
def e_ln_p(
    results: Results,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Void ratio against p' on a logarithmic axis (results without a void ratio are skipped).

    Parameters
    ----------
    {parameters}

    {returns_figure}

    {raises_log_axis}
    """
    scale = _stress_scale(stress_unit)
    figure, ax = _axes(ax)
    drawn: list[np.ndarray] = []
    for i, r in _selected(results, kinds):
        e = r.void_ratio
        if e is not None:
            _log_stress_axis(ax, r.p, "p'", r)
            ax.plot(scale * r.p, e, color=_color(i), label=r.name)
            drawn.append(scale * r.p)
    _set_log_axis(ax, drawn)
    return _finish(figure, ax, path, f"p' ({stress_unit}, log scale)", "void ratio e (-)", "Compression")


@fill(_PLOT)
def volumetric_axial_strain(
    results: Results,
    *,
    ax: Axes | None = None,
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Volumetric strain against axial strain (compression positive: contraction up).

    Parameters
    ----------
    {results}
    {ax}
    {path}
    {kinds}

    {returns_figure}
    """
    return _curves(
        results,
        kinds,
        ax,
        path,
        lambda r: 100.0 * r.axial_strain,
        lambda r: 100.0 * r.volumetric_strain,
        False,
        "axial strain ε_a (%)",
        "volumetric strain ε_v (%)",
        "Volume change",
    )


@fill(_PLOT)
def excess_pore_pressure(
    results: Results, *, ax: Axes | None = None, stress_unit: str = "kPa", path: str | os.PathLike[str] | None = None
) -> Figure:
    """Excess pore pressure of undrained results against their strain (eps_a in triaxial
    tests, gamma in simple shear); drained results are skipped.

    Parameters
    ----------
    {results}
    {ax}
    {stress_unit}
    {path}

    {returns_figure}
    """
    scale = _stress_scale(stress_unit)
    figure, ax = _axes(ax)
    shear_kinds = set()
    for i, r in enumerate(_as_list(results)):
        u = r.excess_pore_pressure
        if u is None:
            continue
        shear = r.kind == "simple shear"
        shear_kinds.add(shear)
        ax.plot(100.0 * (r.shear_strain if shear else r.axial_strain), scale * u, color=_color(i), label=r.name)
    ax.axhline(0.0, color="0.5", linewidth=0.6)
    xlabel = {frozenset({True}): "shear strain γ (%)", frozenset({True, False}): "ε_a or γ (%)"}.get(
        frozenset(shear_kinds), "axial strain ε_a (%)"
    )
    return _finish(figure, ax, path, xlabel, f"excess pore pressure Δu ({stress_unit})", "Excess pore pressure")


@fill(_PLOT)
def shear_stress_strain(
    results: Results,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Shear stress tau = sigma'_xy against engineering shear strain gamma_xy (simple shear).

    Parameters
    ----------
    {parameters}

    {returns_figure}
    """
    scale = _stress_scale(stress_unit)
    return _curves(
        results,
        kinds,
        ax,
        path,
        lambda r: 100.0 * r.shear_strain,
        lambda r: scale * r.shear_stress,
        True,
        "shear strain γ (%)",
        f"shear stress τ ({stress_unit})",
        "Shear stress",
    )


@fill(_PLOT)
def shear_stress_vertical_stress(
    results: Results,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Shear stress tau against the vertical effective stress sigma'_v (simple shear stress path).

    Parameters
    ----------
    {parameters}

    {returns_figure}
    """
    scale = _stress_scale(stress_unit)
    figure, ax = _axes(ax)
    items = [r for _, r in _selected(results, kinds)]
    for i, r in _selected(results, kinds):
        ax.plot(scale * r.vertical_stress, scale * r.shear_stress, color=_color(i), label=r.name)
        ax.plot(scale * r.vertical_stress[:1], scale * r.shear_stress[:1], "o", color=_color(i), markersize=4)
    low = min(float(np.nanmin(scale * r.vertical_stress)) for r in items)
    high = max(float(np.nanmax(scale * r.vertical_stress)) for r in items)
    ax.set_xlim(left=min(0.0, 1.1 * low), right=max(0.0, 1.1 * high))
    ax.axhline(0.0, color="0.5", linewidth=0.6)
    return _finish(
        figure,
        ax,
        path,
        f"vertical effective stress σ'_v ({stress_unit})",
        f"shear stress τ ({stress_unit})",
        "Simple shear stress path",
    )


@fill(_PLOT)
def oedometer_compression(
    results: Results,
    *,
    ax: Axes | None = None,
    stress_unit: str = "kPa",
    path: str | os.PathLike[str] | None = None,
    kinds: Collection[str] | None = None,
) -> Figure:
    """Oedometer curve: void ratio (or, without one, vertical strain in %) against the vertical
    effective stress sigma'_v on a logarithmic axis.

    Parameters
    ----------
    {parameters}

    {returns_figure}

    {raises_log_axis}
    """
    scale = _stress_scale(stress_unit)
    figure, ax = _axes(ax)
    items = [r for _, r in _selected(results, kinds)]
    with_e = any(r.void_ratio is not None for r in items)
    drawn: list[np.ndarray] = []
    for i, r in _selected(results, kinds):
        y = r.void_ratio if with_e else 100.0 * r.vertical_strain
        if y is None:
            continue
        _log_stress_axis(ax, r.vertical_stress, "sigma'_v", r)
        ax.plot(scale * r.vertical_stress, y, color=_color(i), label=r.name)
        drawn.append(scale * r.vertical_stress)
    _set_log_axis(ax, drawn)
    if not with_e:
        ax.invert_yaxis()  # settlement downwards
    return _finish(
        figure,
        ax,
        path,
        f"σ'_v ({stress_unit}, log scale)",
        "void ratio e (-)" if with_e else "vertical strain ε_v (%)",
        "Oedometer compression",
    )


Panel = Callable[[list[PathResult], Axes], Any]


def panels(results: Results, model: Any = None, *, stress_unit: str = "kPa") -> list[tuple[str, Panel]]:
    """The panels :func:`summary` draws for these results.

    Parameters
    ----------
    results : ~abstract_lab.elementtests.standard.PathResult or sequence of ~abstract_lab.elementtests.standard.PathResult
        The element tests.
    model : object, optional
        Passed to :func:`stress_path` (see :func:`summary`).
    stress_unit : str
        Unit of the stress axes (the stresses are converted to it).

    Returns
    -------
    list of (str, callable)
        (name, draw(results, ax)) pairs, only those with data: no e-ln p' without a void
        ratio, no volume change in undrained tests, simple shear and oedometer plots for
        those tests.
    """
    items = _as_list(results)
    present = {r.kind for r in items}
    axial = ("triaxial", "general", "isotropic")
    shear = ("simple shear",)
    compression = tuple(k for k in present if k != "oedometer")
    out: list[tuple[str, Panel]] = [
        ("stress path", lambda rs, ax: stress_path(rs, model, ax=ax, stress_unit=stress_unit))
    ]
    if present & set(axial):
        out.append(("q-axial strain", lambda rs, ax: q_axial_strain(rs, ax=ax, stress_unit=stress_unit, kinds=axial)))
    if "simple shear" in present:
        out.append(("tau-gamma", lambda rs, ax: shear_stress_strain(rs, ax=ax, stress_unit=stress_unit, kinds=shear)))
        out.append(
            (
                "tau-sigma'_v",
                lambda rs, ax: shear_stress_vertical_stress(rs, ax=ax, stress_unit=stress_unit, kinds=shear),
            )
        )
    if "oedometer" in present:
        out.append(
            (
                "oedometer",
                lambda rs, ax: oedometer_compression(rs, ax=ax, stress_unit=stress_unit, kinds=("oedometer",)),
            )
        )
    if any(r.void_ratio is not None and r.kind in compression for r in items):
        out.append(("e-ln p'", lambda rs, ax: e_ln_p(rs, ax=ax, stress_unit=stress_unit, kinds=compression)))
    if any(r.excess_pore_pressure is not None for r in items):
        out.append(("excess pore pressure", lambda rs, ax: excess_pore_pressure(rs, ax=ax, stress_unit=stress_unit)))
    if any(r.kind in axial and float(np.max(np.abs(r.volumetric_strain))) > 0.0 for r in items):
        out.append(("volume change", lambda rs, ax: volumetric_axial_strain(rs, ax=ax, kinds=axial)))
    return out


@fill(_PLOT, EXAMPLES)
def summary(
    results: Results,
    model: Any = None,
    *,
    stress_unit: str = "kPa",
    title: str | None = None,
    path: str | os.PathLike[str] | None = None,
) -> Figure:
    """The plots that suit the results on one figure (see :func:`panels`), two per row.

    Parameters
    ----------
    results : ~abstract_lab.elementtests.standard.PathResult or sequence of ~abstract_lab.elementtests.standard.PathResult
        The element tests; the i-th has the i-th colour in every panel.
    model : object, optional
        The model the results came from, for the p'-q panel (:func:`stress_path`): with a
        ``yield_locus_q(p, state)`` method (the workbench's Modified Cam Clay has one) the
        initial and final yield loci of each path are drawn, with a float attribute ``M``
        the critical state line.  Its state is not used or changed: the loci are drawn from
        the states stored in the results.
    {stress_unit}
    title : str, optional
        Title of the figure.
    {path}

    {returns_figure}

    Examples
    --------
    {clay}
    >>> import tempfile, pathlib
    >>> from abstract_lab import drained_triaxial, undrained_triaxial, plot
    >>> results = [drained_triaxial(clay(), 0.1, 20), undrained_triaxial(clay(), 0.1, 20)]
    >>> figure = plot.summary(results, clay(), path=pathlib.Path(tempfile.mkdtemp()) / 'summary.png')
    >>> print(len(figure.axes), [ax.get_title() for ax in figure.axes][:2])
    5 ['Effective stress path', 'Deviatoric stress']
    """
    items = _as_list(results)
    chosen = panels(items, model, stress_unit=stress_unit)
    columns = 1 if len(chosen) == 1 else 2
    rows = (len(chosen) + columns - 1) // columns
    figure = Figure(figsize=(5.5 * columns, 4.25 * rows), layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(rows, columns, squeeze=False).ravel()
    for (_, draw), ax in zip(chosen, axes):
        draw(items, ax)
    for ax in axes[len(chosen) :]:
        figure.delaxes(ax)
    if title:
        figure.suptitle(title)
    if path is not None:
        figure.savefig(path, dpi=120)
    return figure
