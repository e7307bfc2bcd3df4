"""Load control: prescribed displacements and tractions applied in steps, each solved by felupe's
Newton-Raphson method, with automatic cutting of steps that do not converge.

A step that fails (Newton not converged within ``max_iterations``, or a material point that
cannot be integrated) is retried with half the increment; after a converged increment the next
one grows again by ``growth`` up to the rest of the step. When the increment would fall below
``min_fraction`` of the step, :class:`StepCutError` names the step. Nothing of a failed
attempt is kept: the displacements and the state variables stay at the last converged values,
which felupe commits only when an increment converges.
"""

from __future__ import annotations

import dataclasses
import time
from typing import Any, Callable, Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .material import MaterialPointError

__all__ = ["StepCutError", "LoadHistory", "run_steps", "dead_pressure", "check_run_options"]


class StepCutError(RuntimeError):
    """The increment of a load step was cut down to the minimum without converging.

    Attributes: ``step`` (1-based), ``fraction`` (part of the step reached), ``increment``
    (the last increment tried, as a fraction of the step), ``history`` (the converged part).
    """

    def __init__(self, message: str, step: int, fraction: float, increment: float, history: "LoadHistory"):
        super().__init__(message)
        self.step = step
        self.fraction = fraction
        self.increment = increment
        self.history = history


@dataclasses.dataclass
class LoadHistory:
    """What :func:`run_steps` did.

    ``load_factor`` holds the step index reached after each converged increment (2.5 is half way
    through step 3), starting with 0; ``iterations`` the Newton iterations of each converged
    increment; ``step_iterations`` the iterations per step (converged increments only),
    ``cuts`` the failed attempts per step, ``records`` the values returned by ``record`` at
    the start and after each completed step, stacked into arrays.
    """

    load_factor: list[float] = dataclasses.field(default_factory=lambda: [0.0])
    iterations: list[int] = dataclasses.field(default_factory=list)
    step_iterations: list[int] = dataclasses.field(default_factory=list)
    cuts: list[int] = dataclasses.field(default_factory=list)
    records: dict[str, Any] = dataclasses.field(default_factory=dict)
    seconds: float = 0.0

    def _record(self, values: Mapping[str, Any]) -> None:
        for key, value in values.items():
            self.records.setdefault(key, []).append(np.asarray(value))

    def arrays(self) -> dict[str, NDArray]:
        """The records as arrays (one row per completed step, the start first)."""
        return {key: np.array(values) for key, values in self.records.items()}


def check_run_options(*, max_iterations: int = 12, tol: float = 1e-6, min_fraction: float = 1.0 / 256.0,
                      growth: float = 2.0, line_search: bool = True, progress: bool = False) -> None:
    """Refuse options of :func:`run_steps` that cannot work, with a ValueError (TypeError for a
    wrong type) naming the option, before anything runs."""

    def number(name, value):
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} must be a number; got {type(value).__name__}.")
        return float(value)

    if isinstance(max_iterations, bool) or not isinstance(max_iterations, (int, np.integer)):
        raise TypeError(f"max_iterations must be a whole number (int); got {type(max_iterations).__name__}.")
    if max_iterations < 1:
        raise ValueError(f"max_iterations must be at least 1; got {max_iterations}.")
    # The residual relative to the reactions: at 1 or above a state far from equilibrium would
    # pass for converged.
    if not 0.0 < number("tol", tol) < 1.0:
        raise ValueError(f"tol must be a number between 0 and 1 (the norm of the residual forces relative to the "
                         f"reactions; 1e-6 by default); got {tol!r}.")
    if not 0.0 < number("min_fraction", min_fraction) <= 1.0:
        raise ValueError(f"min_fraction must be in (0, 1]; got {min_fraction!r}.")
    if not 1.0 <= number("growth", growth) < np.inf:
        raise ValueError(f"growth must be a finite number of at least 1; got {growth!r}.")
    for name, flag in (("line_search", line_search), ("progress", progress)):
        if not isinstance(flag, (bool, np.bool_)):
            raise TypeError(f"{name} must be True or False; got {flag!r}.")


def _value_at(start, end, t):
    return np.asarray(start) + t * (np.asarray(end) - np.asarray(start))


def run_steps(
    field,
    items: Sequence[Any],
    boundaries: Mapping[str, Any],
    ramp: Mapping[Any, ArrayLike],
    *,
    record: Callable[[], Mapping[str, Any]] | None = None,
    max_iterations: int = 12,
    tol: float = 1e-6,
    min_fraction: float = 1.0 / 256.0,
    growth: float = 2.0,
    line_search: bool = True,
    progress: bool = False,
) -> LoadHistory:
    """Apply the loads of ``ramp`` step by step.

    Parameters
    ----------
    field
        The felupe ``FieldContainer`` of the unknowns; updated in place with the converged
        displacements.
    items
        The felupe items (``SolidBody`` of a :class:`~abstract_fe.ModelMaterial`, point loads).
    boundaries
        The felupe ``Boundary`` objects (dict), prescribed and fixed displacements.
    ramp
        For each loaded object with an ``update(value)`` method (a ``Boundary``, a
        ``PointLoad``), the sequence of its values at the end of steps 1, 2, ...; all sequences
        have the same length. The values at the start are the objects' current ones.
    record
        Called at the start and after each step; returns a dict of quantities to keep (e.g. a
        displacement and a reaction force). Stacked in ``history.records``.
    max_iterations, tol
        Newton iterations allowed per increment (at least 1), and felupe's tolerance on the norm
        of the residual forces relative to the reaction forces (between 0 and 1).
    min_fraction
        The smallest increment, as a fraction of a step, before :class:`StepCutError`.
    growth
        Factor by which the increment grows after a converged increment.
    line_search
        Scale each Newton correction back when it does not reduce the residual (see the module).
    progress
        Show a progress bar over the steps (tqdm) with the increments, iterations and cuts.

    Returns
    -------
    LoadHistory

    Raises
    ------
    ValueError, TypeError
        Options or ramps that cannot work, before anything runs.
    StepCutError
        A step that cannot be completed; the converged part is in ``error.history``.
    """
    import felupe as fem

    check_run_options(max_iterations=max_iterations, tol=tol, min_fraction=min_fraction, growth=growth,
                      line_search=line_search, progress=progress)
    if not ramp:
        raise ValueError("ramp is empty: give at least one object to load and its values per step.")
    targets = {key: np.asarray(values, dtype=float) for key, values in ramp.items()}
    lengths = {len(values) for values in targets.values()}
    if len(lengths) != 1:
        raise ValueError(f"All ramps must have the same number of steps; got lengths {sorted(lengths)}.")
    n_steps = lengths.pop()
    for key, values in targets.items():
        if not np.all(np.isfinite(values)):
            raise ValueError(f"ramp values must be finite; those of the {type(key).__name__} are not.")
    for key in targets:
        if not hasattr(key, "update"):
            raise TypeError(f"Every key of ramp needs an update(value) method; {type(key).__name__} has none.")

    def current(key):
        return np.asarray(key.value if hasattr(key, "value") else key.values, dtype=float)

    dof0, dof1 = fem.dof.partition(field, boundaries)
    history = LoadHistory()
    if record is not None:
        history._record(record())
    started = time.perf_counter()
    steps = range(n_steps)
    if progress:
        from tqdm import tqdm

        steps = tqdm(steps, desc="load steps", unit="step")
    increment = 1.0
    for step in steps:
        start = {key: current(key) for key in targets}
        end = {key: targets[key][step] for key in targets}
        done = 0.0
        step_iterations = 0
        cuts = 0
        increment = min(1.0, increment)
        while done < 1.0 - 1e-12:
            t = min(1.0, done + increment)
            for key in targets:
                key.update(_value_at(start[key], end[key], t))
            ext0 = fem.dof.apply(field, boundaries, dof0=dof0)
            # felupe links the items' fields to its trial unknowns (shared arrays): keep the
            # converged values to go back to.
            converged = [np.array(f.values) for f in field.fields]
            try:
                result = fem.newtonraphson(
                    field, items=list(items), dof1=dof1, dof0=dof0, ext0=ext0, maxiter=max_iterations, tol=tol,
                    verbose=0)
            except (fem.tools.NewtonConvergenceError, MaterialPointError, np.linalg.LinAlgError) as error:
                for f, values in zip(field.fields, converged):
                    f.values = values
                _relink(items, field)
                cuts += 1
                increment = (t - done) / 2.0
                if increment < min_fraction * (1.0 - 1e-12):
                    for key in targets:
                        key.update(_value_at(start[key], end[key], done))
                    _reevaluate(items, field)
                    history.seconds = time.perf_counter() - started
                    raise StepCutError(
                        f"Step {step + 1} of {n_steps} did not converge: the increment was cut to {increment:.3g} of "
                        f"the step (minimum {min_fraction:.3g}) at {done:.4g} of the step. Last failure: {error}",
                        step + 1, done, increment, history) from error
                continue
            for own, new in zip(field.fields, result.x.fields):
                own.values = np.array(new.values)
            _relink(items, field)
            done = t
            history.load_factor.append(step + done)
            history.iterations.append(result.iterations)
            step_iterations += result.iterations
            increment = min(1.0, increment * growth)
        history.step_iterations.append(step_iterations)
        history.cuts.append(cuts)
        if record is not None:
            history._record(record())
    history.seconds = time.perf_counter() - started
    return history


def _reevaluate(items, field):
    # Leave the items' results (forces, trial state) at the converged state, not at the last
    # failed trial.
    for item in items:
        try:
            item.assemble.vector(field=item.field)
        except Exception:  # noqa: BLE001 - the converged state evaluated before; nothing to add
            pass


def _relink(items, field):
    # felupe's Newton works on copies of the unknowns; point the items back to ``field``.
    for item in items:
        if hasattr(item, "field"):
            item.field.link(field)


def dead_pressure(field, boundary_region, pressure: float = 1.0):
    """A uniform pressure on a boundary as constant nodal forces, computed once in the reference
    configuration (a dead load, as small-strain analysis assumes).

    ``boundary_region`` is a felupe boundary region (e.g. ``RegionQuadraticQuadBoundary``) of
    the faces loaded; the pressure acts against their outward normal. Returns an item for the
    Newton iteration with an ``update(pressure)`` method, so that a ramp can step it.
    """
    dim = field[0].dim
    region = boundary_region
    # f_a = -p sum_q N_a(x_q) n dA_q over the loaded faces (dA: outward normal times area).
    h = np.broadcast_to(region.h, (region.h.shape[0], region.h.shape[1], region.mesh.ncells))
    local = -np.einsum("aqc,iqc->aci", h, np.asarray(region.dA)[:dim])
    unit = np.zeros((field[0].region.mesh.npoints, dim))
    np.add.at(unit, region.mesh.cells.T, local)
    points = np.flatnonzero(np.any(np.abs(unit) > 1e-14 * np.abs(unit).max(), axis=1))
    return _PressureLoad(field, points, unit[points], pressure)


class _PressureLoad:
    """A felupe ``PointLoad`` whose nodal forces are those of a unit pressure times the value
    given to ``update``."""

    def __init__(self, field, points, unit_forces, pressure):
        import felupe as fem

        self.points = points
        self.unit_forces = unit_forces
        self.value = float(pressure)
        self._load = fem.PointLoad(field, points, values=unit_forces * self.value)
        self.field = self._load.field
        self.results = self._load.results
        self.assemble = self._load.assemble

    def update(self, value):
        self.value = float(value)
        self._load.update(self.unit_forces * self.value)
