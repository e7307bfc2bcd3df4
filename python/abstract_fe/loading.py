"""Load control: prescribed displacements and tractions applied in steps, each increment solved
by Newton's method with a line search, with automatic cutting of increments that do not converge.

Each increment starts from the converged unknowns of the last one plus its change scaled to the new
load change (extrapolation; without a last increment, or when the loads turn, from the tangent at
the converged state). Each Newton correction is scaled back (1, 1/2, 1/4, 1/8) until it lowers the
residual forces enough (a backtracking line search on their norm, Armijo's condition; trials where a
material point cannot be integrated are refused like the others; when none is enough, the best
one): near collapse a full correction can overshoot into states far from equilibrium. Convergence: the norm of the residual forces on the free
unknowns over the norm of the reactions (felupe's measure) below ``tol``. A material integrated
with error control (substeps) answers with stresses that are a slightly rough function of the
strains (they jump by about the integration tolerance where a substep is added), and Newton's
method cannot lower the residual below that roughness: an increment whose residual is below
``stall_tol`` and stops halving is accepted as well, and counted in ``LoadHistory.stalled``.

An increment that fails (Newton not converged within ``max_iterations``, a singular stiffness,
no step that can be evaluated) is retried with half the size; after a converged increment the
next one grows again by ``growth`` up to the rest of the step. When the increment would fall below
``min_fraction`` of the step, :class:`StepCutError` names the step. Nothing of a failed attempt is
kept: the unknowns go back to the last converged values, and the items' state variables are
committed (felupe's ``update_statevars``) only when an increment converges.

Each Newton correction solves the free block of the tangent stiffness with SuperLU, in the mode
its values call for (``linear_solver="auto"``): a stiffness symmetric to ``SYMMETRY_TOL``
relative (the elastic, the continuum and the consistent tangent of associated flow; a tangent by
differences is symmetric to its truncation error) is factorised in SuperLU's symmetric mode, the
minimum-degree ordering of K + K^T with diagonal pivots preferred (a diagonal pivot taken while it
is at least ``DIAGONAL_PIVOT`` of its column); an unsymmetric one (non-associated flow) with the
column ordering (COLAMD) and partial pivoting, as ``scipy.sparse.linalg.spsolve``.
"""

from __future__ import annotations

import dataclasses
import time
from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from abstract_lab._docstrings import fill
from abstract_lab.checks import check_flag

from .material import FAILED_STEP, MaterialPointError

__all__ = [
    "StepCutError",
    "LoadHistory",
    "run_steps",
    "dead_pressure",
    "check_run_options",
    "LINEAR_SOLVERS",
    "SYMMETRY_TOL",
    "DIAGONAL_PIVOT",
    "solve_linear",
]

#: The choices of ``run_steps(linear_solver=...)``.
LINEAR_SOLVERS = ("auto", "symmetric", "unsymmetric")
#: Largest ``max abs(K - K.T) / max abs(K)`` of a stiffness that ``"auto"`` solves in symmetric mode.
SYMMETRY_TOL = 1e-2
#: SuperLU's diagonal pivot threshold in symmetric mode.
DIAGONAL_PIVOT = 0.01


@fill(FAILED_STEP)
class StepCutError(RuntimeError):
    """The increment of a load step was cut down to the minimum without converging.

    Parameters
    ----------
    message : str
        What failed.
    step : int
        The step (1-based).
    fraction : float
        Part of the step reached.
    increment : float
        The last increment tried, as a fraction of the step.
    history : LoadHistory
        The converged part.

    Examples
    --------
    Modified Cam Clay at zero stress has no elastic stiffness (it needs an ``initial_stress``),
    so no increment of the first step converges:

    {failed_step}
    >>> print(error.step, error.fraction, error.increment, error.history.load_factor)
    1 0.0 0.001953125 [0.0]
    >>> print(str(error)[:43])
    Step 1 of 1 did not converge: the increment
    """

    def __init__(self, message: str, step: int, fraction: float, increment: float, history: LoadHistory):
        super().__init__(message)
        self.step = step
        self.fraction = fraction
        self.increment = increment
        self.history = history


@dataclasses.dataclass
class LoadHistory:
    """What :func:`run_steps` did.

    Parameters
    ----------
    load_factor : list of float
        The step index reached after each converged increment (2.5 is half way through step 3),
        starting with 0.
    iterations : list of int
        The Newton iterations of each converged increment.
    residuals : list of float
        The final residual norm of each converged increment.
    step_iterations : list of int
        The iterations per step (converged increments only).
    cuts : list of int
        The failed attempts per step.
    records : dict
        The values returned by ``record`` at the start and after each completed step (see
        :meth:`arrays`).
    seconds : float
        Wall time of the run.
    evaluations : int
        Evaluations of the residual forces (the iterations, the extrapolated starts and the
        line-search trials, failed attempts included).
    stalled : int
        Increments accepted below ``stall_tol`` (see the module).
    symmetric_solves, unsymmetric_solves : int
        Newton corrections solved in SuperLU's symmetric and unsymmetric mode (see the module).

    Examples
    --------
    :func:`~abstract_fe.run_steps` returns one; five steps of a perfectly plastic block, with the
    top displacement recorded at the start and after each step:

    >>> import felupe as fem, numpy as np, abstract_fe, abstract_models
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()
    >>> field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    >>> material = abstract_fe.ModelMaterial(lambda: abstract_models.VonMises(E=1e4, nu=0.3, sigma_y=10.0, H=0.0))
    >>> boundaries = {"left": fem.Boundary(field[0], fx=0.0, skip=(0, 1)),
    ...               "bottom": fem.Boundary(field[0], fy=0.0, skip=(1, 0)),
    ...               "top": fem.Boundary(field[0], fy=1.0, skip=(1, 0))}
    >>> top = boundaries['top']
    >>> history = abstract_fe.run_steps(field, [material.solid(field)], boundaries, {top: -0.01 * np.arange(1, 6)},
    ...                                 record=lambda: {"u_top": np.mean(top.value)})
    >>> print(history.load_factor, history.cuts, len(history.iterations))
    [0.0, 1.0, 2.0, 3.0, 4.0, 5.0] [0, 0, 0, 0, 0] 5
    >>> print(history.arrays()['u_top'])
    [ 0.   -0.01 -0.02 -0.03 -0.04 -0.05]
    """

    load_factor: list[float] = dataclasses.field(default_factory=lambda: [0.0])
    iterations: list[int] = dataclasses.field(default_factory=list)
    residuals: list[float] = dataclasses.field(default_factory=list)
    step_iterations: list[int] = dataclasses.field(default_factory=list)
    cuts: list[int] = dataclasses.field(default_factory=list)
    records: dict[str, Any] = dataclasses.field(default_factory=dict)
    seconds: float = 0.0
    evaluations: int = 0
    stalled: int = 0
    symmetric_solves: int = 0
    unsymmetric_solves: int = 0

    def _record(self, values: Mapping[str, Any]) -> None:
        for key, value in values.items():
            self.records.setdefault(key, []).append(np.asarray(value))

    def arrays(self) -> dict[str, NDArray]:
        """The records as arrays.

        Returns
        -------
        dict of str to numpy.ndarray
            One row per completed step, the start first.
        """
        return {key: np.array(values) for key, values in self.records.items()}


def check_run_options(
    *,
    max_iterations: int = 12,
    tol: float = 1e-6,
    stall_tol: float = 1e-4,
    min_fraction: float = 1.0 / 256.0,
    growth: float = 2.0,
    line_search: bool = True,
    extrapolate: bool = True,
    progress: bool = False,
    linear_solver: str = "auto",
) -> None:
    """Refuse options of :func:`run_steps` that cannot work, naming the option, before anything
    runs.

    Parameters
    ----------
    max_iterations, tol, stall_tol, min_fraction, growth, line_search, extrapolate, progress, linear_solver
        The options of :func:`run_steps`.

    Raises
    ------
    TypeError
        An option of the wrong type.
    ValueError
        An option out of its range.
    """

    def number(name, value):
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} must be a number; got {type(value).__name__}.")
        return float(value)

    if isinstance(max_iterations, bool) or not isinstance(max_iterations, (int, np.integer)):
        raise TypeError(f"max_iterations must be a whole number (int); got {type(max_iterations).__name__}.")
    if max_iterations < 1:
        raise ValueError(f"max_iterations must be at least 1; got {max_iterations}.")
    # Residuals relative to the reactions: at 1 or above a state far from equilibrium would pass
    # for converged.
    if not 0.0 < number("tol", tol) < 1.0:
        raise ValueError(
            f"tol must be a number between 0 and 1 (the norm of the residual forces relative to the "
            f"reactions; 1e-6 by default); got {tol!r}."
        )
    if not 0.0 <= number("stall_tol", stall_tol) < 1.0:
        raise ValueError(
            f"stall_tol must be a number in [0, 1) (0: never accept a stalled increment); got {stall_tol!r}."
        )
    if not 0.0 < number("min_fraction", min_fraction) <= 1.0:
        raise ValueError(f"min_fraction must be in (0, 1]; got {min_fraction!r}.")
    if not 1.0 <= number("growth", growth) < np.inf:
        raise ValueError(f"growth must be a finite number of at least 1; got {growth!r}.")
    for name, flag in (("line_search", line_search), ("extrapolate", extrapolate), ("progress", progress)):
        check_flag(flag, name)
    if not isinstance(linear_solver, str) or linear_solver not in LINEAR_SOLVERS:
        raise ValueError(f"linear_solver must be one of {', '.join(map(repr, LINEAR_SOLVERS))}; got {linear_solver!r}.")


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
    stall_tol: float = 1e-4,
    min_fraction: float = 1.0 / 256.0,
    growth: float = 2.0,
    line_search: bool = True,
    extrapolate: bool = True,
    progress: bool = False,
    linear_solver: str = "auto",
) -> LoadHistory:
    """Apply the loads of ``ramp`` step by step (see the module for the method).

    Parameters
    ----------
    field
        The felupe ``FieldContainer`` of the unknowns; updated in place with the converged
        displacements. The items evaluate it (their fields are linked to it).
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
    max_iterations
        Newton iterations allowed per increment (at least 1).
    tol
        Convergence: the norm of the residual forces on the free unknowns relative to the norm
        of the reactions (felupe's measure), between 0 and 1.
    stall_tol
        An increment whose residual is below ``stall_tol`` and stops halving is accepted (0:
        never); see the module.
    min_fraction
        The smallest increment, as a fraction of a step, before :class:`StepCutError`.
    growth
        Factor by which the increment grows after a converged increment.
    line_search
        Scale each Newton correction back until it lowers the residual enough.
    extrapolate
        Start each increment from the change of the last one, scaled to the new load change.
    progress
        Show a progress bar over the steps (tqdm), with the iterations and cuts of the last step.
    linear_solver
        How SuperLU solves each Newton correction: ``"auto"`` (symmetric mode for a stiffness
        symmetric to ``SYMMETRY_TOL``, else unsymmetric; see the module), or always
        ``"symmetric"`` or ``"unsymmetric"``; the counts are in the history.

    Returns
    -------
    LoadHistory

    Raises
    ------
    ValueError, TypeError
        Options or ramps that cannot work, before anything runs.
    StepCutError
        A step that cannot be completed; the converged part is in ``error.history``.

    Examples
    --------
    The block of :class:`ModelMaterial`'s example, its vertical stress recorded at each step: it
    rises elastically, then stays at the plane-strain limit 2 sigma_y / sqrt(3).

    >>> import felupe as fem, numpy as np, abstract_fe, abstract_models
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()           # 4 cells, 8-node quads
    >>> field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    >>> material = abstract_fe.ModelMaterial(lambda: abstract_models.VonMises(E=1e4, nu=0.3, sigma_y=10.0, H=0.0))
    >>> solid = material.solid(field)
    >>> x, y = mesh.points.T
    >>> boundaries = {"left": fem.Boundary(field[0], fx=0.0, skip=(0, 1)),
    ...               "bottom": fem.Boundary(field[0], fy=0.0, skip=(1, 0)),
    ...               "top": fem.Boundary(field[0], fy=1.0, skip=(1, 0))}
    >>> ramp = {boundaries['top']: -0.01 * np.arange(1, 6)}                         # the top down to 5 % strain
    >>> def record():
    ...     force = solid.results.force if solid.results.force is not None else solid.assemble.vector(field)
    ...     top = np.isclose(y, 1.0)
    ...     return {"sigma_v": -float(np.sum(force.toarray().reshape(-1, 2)[top, 1]))}
    >>> history = abstract_fe.run_steps(field, [solid], boundaries, ramp, record=record)
    >>> print(np.round(history.arrays()['sigma_v'], 4) + 0.0, round(2 * 10.0 / np.sqrt(3.0), 4))   # row 0: the start
    [ 0.     11.5446 11.547  11.547  11.547  11.547 ] 11.547
    >>> print(history.step_iterations, history.cuts)
    [4, 3, 2, 2, 1] [0, 0, 0, 0, 0]
    """
    import felupe as fem

    check_run_options(
        max_iterations=max_iterations,
        tol=tol,
        stall_tol=stall_tol,
        min_fraction=min_fraction,
        growth=growth,
        line_search=line_search,
        extrapolate=extrapolate,
        progress=progress,
        linear_solver=linear_solver,
    )
    if not ramp:
        raise ValueError("ramp is empty: give at least one object to load and its values per step.")
    for key in ramp:
        if not hasattr(key, "update"):
            raise TypeError(f"Every key of ramp needs an update(value) method; {type(key).__name__} has none.")
    targets = {key: np.asarray(values, dtype=float) for key, values in ramp.items()}
    lengths = {len(values) for values in targets.values()}
    if len(lengths) != 1:
        raise ValueError(f"All ramps must have the same number of steps; got lengths {sorted(lengths)}.")
    n_steps = lengths.pop()
    for key, values in targets.items():
        if not np.all(np.isfinite(values)):
            raise ValueError(f"ramp values must be finite; those of the {type(key).__name__} are not.")

    def current(key):
        return np.asarray(key.value if hasattr(key, "value") else key.values, dtype=float)

    dof0, dof1 = fem.dof.partition(field, boundaries)
    for item in items:  # the items evaluate the unknowns of ``field`` itself
        if hasattr(item, "field") and item.field is not field and hasattr(item.field, "link"):
            item.field.link(field)
    newton = _Newton(field, list(items), dof0, dof1, max_iterations, tol, stall_tol, line_search, linear_solver)
    history = LoadHistory()
    if record is not None:
        history._record(record())
    started = time.perf_counter()
    bar = None
    if progress:
        from tqdm import tqdm

        bar = tqdm(total=n_steps, desc="load steps", unit="step")
    increment = 1.0
    # The last converged increment: its change of the loads and of the unknowns.
    previous: tuple[NDArray, NDArray] | None = None
    try:
        for step in range(n_steps):
            start = {key: current(key) for key in targets}
            end = {key: targets[key][step] for key in targets}
            done = 0.0
            step_iterations = 0
            cuts = 0
            increment = min(1.0, increment)
            while done < 1.0 - 1e-12:
                t = min(1.0, done + increment)
                # From the converged loads: after a failed attempt the objects hold that attempt's
                # values, and a change measured from there would turn back (no extrapolation).
                load_change = np.concatenate(
                    [
                        np.ravel(_value_at(start[key], end[key], t) - _value_at(start[key], end[key], done))
                        for key in targets
                    ]
                )
                for key in targets:
                    key.update(_value_at(start[key], end[key], t))
                target0 = fem.dof.apply(field, boundaries, dof0=dof0)
                try:
                    iterations = newton.solve(target0, _extrapolated(previous, load_change) if extrapolate else None)
                except _NotConverged as error:
                    cuts += 1
                    increment = (t - done) / 2.0
                    if increment < min_fraction * (1.0 - 1e-12):
                        for key in targets:
                            key.update(_value_at(start[key], end[key], done))
                        newton.reevaluate()
                        history.evaluations = newton.evaluations
                        history.symmetric_solves = newton.solves["symmetric"]
                        history.unsymmetric_solves = newton.solves["unsymmetric"]
                        history.seconds = time.perf_counter() - started
                        raise StepCutError(
                            f"Step {step + 1} of {n_steps} did not converge: the increment was cut to "
                            f"{increment:.3g} of the step (minimum {min_fraction:.3g}) at {done:.4g} of the step. "
                            f"Last failure: {error}",
                            step + 1,
                            done,
                            increment,
                            history,
                        ) from error.__cause__
                    continue
                previous = (load_change, newton.last_change)
                done = t
                history.load_factor.append(step + done)
                history.iterations.append(iterations)
                history.residuals.append(newton.last_residual)
                step_iterations += iterations
                increment = min(1.0, increment * growth)
            history.step_iterations.append(step_iterations)
            history.cuts.append(cuts)
            history.evaluations = newton.evaluations
            history.stalled = newton.stalled
            history.symmetric_solves, history.unsymmetric_solves = (
                newton.solves["symmetric"],
                newton.solves["unsymmetric"],
            )
            if record is not None:
                history._record(record())
            if bar is not None:
                bar.set_postfix(iterations=step_iterations, cuts=cuts, refresh=False)
                bar.update()
    finally:
        if bar is not None:
            bar.close()
    history.seconds = time.perf_counter() - started
    return history


def _extrapolated(previous, load_change):
    """The change of the unknowns expected for ``load_change``: the last converged change
    scaled by the ratio of the load changes, when the loads go on in the same direction."""
    if previous is None:
        return None
    last_load, last_change = previous
    size, last_size = np.linalg.norm(load_change), np.linalg.norm(last_load)
    if size == 0.0 or last_size == 0.0 or load_change @ last_load < 0.99 * size * last_size:
        return None
    return last_change * (size / last_size)


class _NotConverged(Exception):
    """An increment that Newton's method could not complete; the cause is chained."""


class _Newton:
    """Newton's method for the unknowns of a felupe field container under prescribed values,
    with a backtracking line search. The unknowns change in place (the items evaluate ``field``
    itself); on failure they go back to the converged values, and the items' state variables are
    committed only on convergence."""

    def __init__(
        self,
        field,
        items,
        dof0,
        dof1,
        max_iterations: int,
        tol: float,
        stall_tol: float,
        line_search: bool,
        linear_solver: str = "auto",
        c: float = 1e-4,
        max_halvings: int = 5,
    ):
        self.field, self.items, self.dof0, self.dof1 = field, items, dof0, dof1
        self.max_iterations, self.tol, self.stall_tol = max_iterations, tol, stall_tol
        self.line_search, self.c, self.max_halvings = line_search, c, max_halvings
        self.size = int(sum(f.values.size for f in field.fields))
        self.last_change = np.zeros(self.size)
        self.last_residual = 0.0
        self.evaluations = 0
        self.stalled = 0
        self.linear_solver = linear_solver
        self.solves = {"symmetric": 0, "unsymmetric": 0}

    # ------------------------------------------------------------------ unknowns and forces
    def values(self) -> NDArray:
        return np.concatenate([f.values.ravel() for f in self.field.fields])

    def set_values(self, u: NDArray) -> None:
        offset = 0
        for f in self.field.fields:
            f.values[...] = u[offset : offset + f.values.size].reshape(f.values.shape)
            offset += f.values.size

    def residual(self) -> NDArray:
        """The residual forces (internal minus external) at the current unknowns; the items
        keep the trial state of this evaluation."""
        self.evaluations += 1
        r = np.zeros(self.size)
        for item in self.items:
            vector = item.assemble.vector(field=item.field)
            vector = np.asarray(vector.toarray() if hasattr(vector, "toarray") else vector).ravel()
            multiplier = getattr(item.assemble, "multiplier", None)
            if multiplier is not None:
                vector = vector * multiplier
            r[: vector.size] += vector
        return r

    def stiffness(self):
        """The tangent stiffness at the unknowns of the last evaluation."""
        from scipy.sparse import csr_matrix

        K = csr_matrix((self.size, self.size))
        for item in self.items:
            matrix = csr_matrix(item.assemble.matrix())
            multiplier = getattr(item.assemble, "multiplier", None)
            if multiplier is not None:
                matrix = matrix * multiplier
            if matrix.shape != K.shape:
                matrix.resize(K.shape)
            K = K + matrix
        return K

    def norm(self, r: NDArray) -> float:
        """felupe's measure: the residual forces on the free unknowns relative to the reactions."""
        return float(np.linalg.norm(r[self.dof1]) / (1e-3 + np.linalg.norm(r[self.dof0])))

    def reevaluate(self) -> None:
        """Leave the items' results (forces, trial state) at the current unknowns."""
        try:
            self.residual()
        except Exception:  # noqa: BLE001 - evaluated at these unknowns before; nothing to add
            pass

    # ------------------------------------------------------------------------- the method
    def solve(self, target0: NDArray, predicted: NDArray | None) -> int:
        """Solves for the prescribed values ``target0``, starting from the converged unknowns
        plus ``predicted`` (without it: from the tangent at the converged state). Returns the
        iterations; raises _NotConverged with the cause chained, the unknowns unchanged."""
        converged = self.values()
        try:
            iterations = self._iterate(converged, np.asarray(target0, dtype=float).ravel(), predicted)
        except BaseException:
            self.set_values(converged)
            raise
        self.last_change = self.values() - converged
        for item in self.items:
            item.results.update_statevars()
        return iterations

    def _evaluate(self, u: NDArray) -> NDArray | None:
        """The residual at u, or None when a material point cannot be integrated there."""
        self.set_values(u)
        try:
            r = self.residual()
        except MaterialPointError:
            return None
        return r if np.all(np.isfinite(r)) else None

    def _iterate(self, converged: NDArray, target0: NDArray, predicted: NDArray | None) -> int:
        dof0, dof1 = self.dof0, self.dof1
        u, r = converged, None
        if predicted is not None:
            guess = converged + predicted
            guess[dof0] = target0
            r = self._evaluate(guess)
            if r is not None:
                u = guess
                self.last_residual = self.norm(r)
                if self.last_residual < self.tol:
                    return 0
        if r is None:
            # From the converged state: its residual and tangent, and the prescribed change.
            self.set_values(u)
            try:
                r = self.residual()
            except MaterialPointError as error:
                raise _NotConverged(str(error)) from error
        failure = f"not converged in {self.max_iterations} iterations"
        lowest = np.inf
        prescribed = np.abs(target0 - converged[dof0]).max(initial=0.0)
        for iteration in range(1, self.max_iterations + 1):
            try:
                K = self.stiffness()
            except MaterialPointError as error:
                raise _NotConverged(str(error)) from error
            du = np.zeros(self.size)
            du[dof0] = target0 - u[dof0]
            K1 = K[dof1]
            df0 = K1[:, dof0] @ du[dof0]
            du[dof1], mode = solve_linear(K1[:, dof1], -r[dof1] - df0, self.linear_solver)
            self.solves[mode] += 1
            if not np.all(np.isfinite(du)):
                failure = "the tangent stiffness is singular"
                break
            u, r = self._search(u, r, du, df0)
            if r is None:
                failure = "no step along the Newton correction could be evaluated (material points failed)"
                break
            if np.abs(target0 - u[dof0]).max(initial=0.0) > 1e-9 * prescribed:
                continue  # a shortened step: the prescribed values are not reached yet
            norm = self.last_residual = self.norm(r)
            if norm < self.tol:
                return iteration
            if norm < 0.5 * lowest:
                lowest = norm
            elif norm < self.stall_tol:
                self.stalled += 1
                return iteration
        raise _NotConverged(
            f"Newton's method failed: {failure} (residual {self.norm(r) if r is not None else np.nan:.3g}, "
            f"tolerance {self.tol:.3g})"
        )

    def _search(self, u: NDArray, r: NDArray, du: NDArray, df0: NDArray):
        """The step along du: the full step, or, with the line search, the longest of 1, 1/2,
        1/4, 1/8 that lowers the residual enough (the best one tried when none does). Returns
        the new unknowns and their residual, evaluated last (None when no trial could be
        evaluated)."""
        dof1 = self.dof1
        # The part of the prescribed change not yet applied counts with its linearised forces.
        reference = np.linalg.norm(r[dof1] + df0)
        alpha, best = 1.0, None
        for _ in range(self.max_halvings + 1 if self.line_search else 1):
            trial = u + alpha * du
            r_trial = self._evaluate(trial)
            if r_trial is not None:
                if not self.line_search:
                    return trial, r_trial
                merit = np.linalg.norm(r_trial[dof1] + (1.0 - alpha) * df0)
                if merit <= (1.0 - self.c * alpha) * reference or self.norm(r_trial) < self.tol:
                    return trial, r_trial
                if best is None or merit < best[0]:
                    best = (merit, alpha)
            alpha /= 2.0
        if best is None:
            return u, None
        # No step lowered the residual enough: go on from the best one (Newton's method may
        # still converge from there; the iteration limit decides).
        trial = u + best[1] * du
        r_trial = self._evaluate(trial)
        return (trial, r_trial) if r_trial is not None else (u, None)


def solve_linear(K11, b: NDArray, mode: str = "auto") -> tuple[NDArray, str]:
    """Solve K11 x = b with SuperLU in the mode the values of K11 call for (see the module).

    Parameters
    ----------
    K11 : scipy.sparse matrix
        A square sparse matrix (the free block of a tangent stiffness).
    b : numpy.ndarray
        The right-hand side.
    mode : {"auto", "symmetric", "unsymmetric"}
        ``"auto"``: symmetric mode when ``max abs(K11 - K11.T) <= SYMMETRY_TOL * max abs(K11)``.

    Returns
    -------
    x : numpy.ndarray
        The solution; NaN everywhere when K11 is singular.
    mode : str
        ``"symmetric"`` or ``"unsymmetric"``: how it was solved.

    Examples
    --------
    >>> import numpy as np, scipy.sparse, abstract_fe
    >>> K = scipy.sparse.csc_matrix(np.array([[4.0, 1.0], [1.0, 3.0]]))
    >>> x, mode = abstract_fe.solve_linear(K, np.array([1.0, 2.0]))
    >>> print(np.round(x, 6), mode)
    [0.090909 0.636364] symmetric
    >>> print(abstract_fe.solve_linear(K + scipy.sparse.csc_matrix(np.array([[0.0, 1.0], [0.0, 0.0]])),
    ...                                np.array([1.0, 2.0]))[1])
    unsymmetric
    """
    from scipy.sparse.linalg import splu

    K = K11.tocsc()
    if mode == "auto":
        mode = "symmetric" if _asymmetry(K11, K) <= SYMMETRY_TOL else "unsymmetric"
    # Both are LU factorisations with threshold pivoting, exact for any non-singular matrix; the
    # symmetric mode orders for K + K^T and keeps the diagonal pivots, which for a finite-element
    # stiffness (symmetric in structure) costs about half as much.
    options = (
        dict(permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=DIAGONAL_PIVOT, options={"SymmetricMode": True})
        if mode == "symmetric"
        else {}
    )
    try:
        x = splu(K, **options).solve(np.asarray(b, dtype=float))
    except RuntimeError:  # SuperLU: "Factor is exactly singular"
        return np.full(np.shape(b), np.nan), mode
    return np.asarray(x).ravel(), mode


def _asymmetry(K11, K) -> float:
    """max abs(K - K^T) / max abs(K) of the matrix K11, K its CSC form (0 for a zero matrix)."""
    size = float(abs(K.data).max()) if K.nnz else 0.0
    if size == 0.0:
        return 0.0
    R = K11.tocsr()
    R.sort_indices()
    K.sort_indices()
    # With a symmetric pattern (any finite-element stiffness) the CSR arrays of K are the CSC
    # arrays of K^T entry for entry: their data differ by K - K^T, without forming it.
    if np.array_equal(R.indptr, K.indptr) and np.array_equal(R.indices, K.indices):
        return float(np.abs(R.data - K.data).max()) / size
    # A pattern that is not symmetric (an entry that came out exactly zero on one side and was
    # dropped in the assembly): K^T of the CSC form is a CSR matrix without a copy, so that the
    # difference is taken with no conversion of either side.
    difference = R - K.T
    return (float(np.abs(difference.data).max()) if difference.nnz else 0.0) / size


def dead_pressure(field, boundary_region, pressure: float = 1.0):
    """A uniform pressure on a boundary as constant nodal forces, computed once in the reference
    configuration (a dead load, as small-strain analysis assumes).

    Parameters
    ----------
    field : felupe.FieldContainer
        The displacement field.
    boundary_region : felupe region
        A boundary region (e.g. ``RegionQuadraticQuadBoundary``) of the faces loaded; the
        pressure acts against their outward normal.
    pressure : float, optional
        The pressure at the start (default 1).

    Returns
    -------
    object
        An item for the Newton iteration with an ``update(pressure)`` method, so that a ramp
        can step it; ``value`` is the pressure now.

    Examples
    --------
    A confining pressure of 20 on the right side of a square, ready to join the items of
    :func:`run_steps` (a ramp may step it with ``update``):

    >>> import felupe as fem, numpy as np, abstract_fe
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()
    >>> field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    >>> side = fem.RegionQuadraticQuadBoundary(mesh, mask=np.isclose(mesh.points[:, 0], 1.0))
    >>> load = abstract_fe.dead_pressure(field, side, 20.0)
    >>> load.value
    20.0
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
