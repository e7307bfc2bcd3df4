"""An ``abstract.Elastoplastic`` model as the small-strain material of felupe: one model object
per quadrature point, trial solves from the last converged stress and state, and the stiffness
the global Newton iteration needs. Native and compiled models are solved for all points in one
native call (:class:`abstract_models.MaterialPointBatch`), on threads; models whose functions are
Python methods go through the same call with the interpreter held, through their overrides (those
of ``solve`` and of setting the increment and the stress among them).

Sign convention. felupe, like every finite-element code, counts tension positive; the models of
this project count compression positive. The material therefore hands the model the negated
strain increment and returns the negated stress: ``sigma_fe = -sigma_model``,
``Delta_epsilon_model = -Delta_epsilon_fe``. The tangent d sigma / d epsilon is the same in both
conventions (two sign changes). Stresses kept in the state variables and returned by
:meth:`ModelMaterial.stress` are in the model's convention (compression positive).

Voigt order xx, yy, zz, xy, xz, yz with engineering shear strains and tensor shear stresses, as
everywhere in this project. With engineering shear strains, the entry D[I, J] of the 6x6 tangent
is exactly the component C_ijkl of the fourth-order tangent for every (ij) of I and (kl) of J.
"""

from __future__ import annotations

import time
from collections.abc import Callable
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike, NDArray

import abstract
import abstract_models
import abstract_records  # noqa: F401  (registers Derivatives, returned by compute_derivatives)
from abstract_lab._docstrings import fill
from abstract_lab.checks import check_threads
from abstract_lab.reference import VOIGT_INDEX as _VOIGT

__all__ = ["ModelMaterial", "MaterialPointError", "TANGENTS", "Tangent"]

#: The stiffness choices of :class:`ModelMaterial`.
TANGENTS = ("consistent", "continuum", "elastic")
Tangent = Literal["consistent", "continuum", "elastic", "returned"]

#: The entry of a flattened 6x6 Voigt stiffness for each of the 81 entries of the fourth-order tensor.
_TENSOR_ENTRIES = (_VOIGT[:, :, None, None] * 6 + _VOIGT[None, None, :, :]).ravel()


# The arguments that felupe passes to the material and to its post-processing.
_FELUPE = {
    "x": """
        x : list
            felupe's ``[displacement gradient, state variables]``.
        """,
    "statevars": """
        statevars : numpy.ndarray
            felupe's state-variable array of the solid (``solid.results.statevars``).
        """,
}


# A step whose points all fail, met in the examples of MaterialPointError and StepCutError: Modified
# Cam Clay at zero stress (no initial_stress) has no elastic stiffness.
FAILED_STEP = {
    "failed_step": """
    >>> import felupe as fem, numpy as np, abstract_fe, abstract_models
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()
    >>> field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    >>> clay = abstract_fe.ModelMaterial(
    ...     lambda: abstract_models.ModifiedCamClay(M=1.0, lambda_=0.2, kappa=0.05, nu=0.3, e0=1.5, pc=100.0))
    >>> boundaries = {"left": fem.Boundary(field[0], fx=0.0, skip=(0, 1)),
    ...               "bottom": fem.Boundary(field[0], fy=0.0, skip=(1, 0)),
    ...               "top": fem.Boundary(field[0], fy=1.0, skip=(1, 0))}
    >>> try:
    ...     abstract_fe.run_steps(field, [clay.solid(field)], boundaries, {boundaries['top']: [-0.01]})
    ... except abstract_fe.StepCutError as cut:
    ...     error = cut
        """,
}


@fill(FAILED_STEP)
class MaterialPointError(ValueError):
    """A material-point solve failed (the model raised, or returned a non-finite stress or
    state); the load control treats it like a Newton iteration that did not converge.

    Parameters
    ----------
    message : str
        What failed, naming the cell, the quadrature point and the strain increment.
    cell, point : int
        The cell and the quadrature point.

    Examples
    --------
    Met as the cause of the :class:`~abstract_fe.StepCutError` of a step whose points all fail:
    Modified Cam Clay at zero stress (no ``initial_stress``) has no elastic stiffness.

    {failed_step}
    >>> failure = error.__cause__
    >>> print(type(failure).__name__, failure.cell, failure.point, isinstance(failure, ValueError))
    MaterialPointError 0 0 True
    >>> print(str(failure).split(": ")[-1])
    Invalid elastic parameters.
    """

    def __init__(self, message: str, cell: int, point: int):
        super().__init__(message)
        self.cell = cell
        self.point = point


class ModelMaterial:
    """felupe material (``umat``) whose stress update is a model of this project.

    Parameters
    ----------
    factory
        Called without arguments once per quadrature point; returns a fresh
        ``abstract.Elastoplastic`` (a Python subclass, a native model of ``abstract_models``
        or a compiled model). Parameters and the initial state variables come from it.
    initial_stress
        Initial effective stress, compression positive, Voigt order: shape (6,) for a uniform
        field or (6, points per cell, cells). Default zero.
    tangent
        ``"consistent"``: the algorithmic tangent of the integrated increment: the exact tangent
        of the solve for a model whose settings name the implicit solver
        (``Elastoplastic.consistent_tangent``, no further solves), otherwise by forward
        differences of extra solves with the strain increment perturbed (one per active strain
        component); ``"continuum"``: the elastoplastic tangent D_e - D_e b a^T D_e /
        (a^T D_e b + H) at the end of the increment; ``"elastic"``: D_e everywhere. Points
        whose increment was wholly elastic get D_e (with the implicit solver and
        ``"consistent"``: the derivative of their elastic increment, D_e for a constant
        stiffness). ``"returned"``: the tangent the model's own solve returns, at every point:
        a library model's (:class:`abstract_models.LibraryModel`) or that of the implicit
        solver, natively only.
    plane_strain
        Perturb only the in-plane components xx, yy and xy (the others stay zero in plane
        strain). Default None: decided from the field given to :meth:`solid` or
        :meth:`initial_statevars` (two-dimensional: plane strain), else from the strains.
    perturbation
        Relative size of the strain perturbation of the consistent tangent:
        ``h = perturbation * (max(abs(Delta_epsilon)) + 1e-7)``.
    threads
        The most threads that solve the points of native and compiled models (None: one per
        CPU this process may run on, its affinity). Models whose functions are Python methods
        run on one thread.

    Raises
    ------
    TypeError
        The factory is not callable or does not return an ``abstract.Elastoplastic``;
        ``threads`` is not an int.
    ValueError
        A factory that returns the same model on every call, an unknown tangent, a perturbation
        or ``threads`` out of range, an initial stress of the wrong shape or not finite.

    Notes
    -----
    Every call of the model's ``solve`` is counted in :attr:`solves`; :attr:`solve_time` holds
    the CPU seconds spent solving the points (solves, elastic stiffnesses, tangents; all threads
    counted), so that ``solves / solve_time`` is the rate of material-point solves. CPU time,
    not wall time: on a shared machine it does not count the time the process waits for a
    core. :attr:`native` says whether the points are solved natively (see the module).

    A point whose model fails (raises ``ValueError``, ``ArithmeticError`` or ``RuntimeError``,
    or returns a non-finite stress or state) raises :class:`MaterialPointError` naming the cell
    and the quadrature point; the load control of :func:`~abstract_fe.run_steps` then cuts the
    increment. Nothing is committed: felupe keeps the converged state.

    Examples
    --------
    A block of von Mises material pressed between smooth platens, in plane strain: every point
    yields, at q = sigma_y.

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
    >>> history = abstract_fe.run_steps(field, [solid], boundaries, ramp)
    >>> p, q = material.p_q(solid.results.statevars)
    >>> print(np.round([q.min(), q.max()], 6), bool(material.yielding(solid.results.statevars).all()))
    [10. 10.] True
    """

    def __init__(
        self,
        factory: Callable[[], abstract.Elastoplastic],
        *,
        initial_stress: ArrayLike | None = None,
        tangent: Tangent = "consistent",
        plane_strain: bool | None = None,
        perturbation: float = 1e-6,
        threads: int | None = None,
    ):
        if tangent not in (*TANGENTS, "returned"):
            raise ValueError(
                f"tangent must be one of {', '.join(map(repr, (*TANGENTS, 'returned')))}; got {tangent!r}."
            )
        if not (perturbation > 0.0 and np.isfinite(perturbation)):
            raise ValueError(f"perturbation must be a positive finite number; got {perturbation!r}.")
        if threads is not None:
            threads = check_threads(threads)
        if not callable(factory):
            raise TypeError(
                f"factory must be callable (called without arguments, it returns a fresh model per "
                f"point); got {factory!r} ({type(factory).__name__})."
            )
        probe = factory()
        if not isinstance(probe, abstract.Elastoplastic):
            raise TypeError(
                f"The factory must return an abstract.Elastoplastic model; it returned {type(probe).__name__}."
            )
        # Every point integrates its own model: a factory that hands out one shared model would
        # have the points overwrite each other's stress and state.
        if factory() is probe:
            raise ValueError(
                "The factory returned the same model object twice; it must build a new model on every "
                "call (one per quadrature point), e.g. lambda: VonMises(...) rather than "
                "lambda: model."
            )
        self.factory = factory
        self.threads = threads
        self.tangent = tangent
        self.plane_strain = plane_strain
        self.perturbation = float(perturbation)
        self.initial_state = np.array(probe.get_state_variables(), dtype=float)
        self.n_state = self.initial_state.size
        stress = np.zeros(6) if initial_stress is None else np.asarray(initial_stress, dtype=float)
        if stress.shape[:1] != (6,) or stress.ndim not in (1, 3):
            raise ValueError(f"initial_stress must have shape (6,) or (6, points per cell, cells); got {stress.shape}.")
        if not np.all(np.isfinite(stress)):
            raise ValueError("initial_stress must be finite.")
        self.initial_stress = stress
        # The stubs of abstract declare the base classes only; the models' own methods
        # (compute_D_e, compute_derivatives) are reached through Any.
        self.models: list[Any] = []
        self._batch: Any = None
        # Layout of the state-variable vector of a point: the model's state, the stress
        # (model convention), the total strain (Voigt, engineering shear, finite-element
        # convention), the flag of a plastic last increment, the flag of past yielding and the
        # strain increment of the last converged increment (model convention).
        m = self.n_state
        self._stress = slice(m, m + 6)
        self._strain = slice(m + 6, m + 12)
        self._yielding = m + 12
        self._yielded = m + 13
        self._last = slice(m + 14, m + 20)
        self.x = [np.eye(3), np.zeros(m + 20)]
        self._cache: dict | None = None
        # The output arrays of the batch, reused by every solve of the same points (see
        # _outputs).
        self._output_arrays: tuple[NDArray[Any], ...] | None = None
        self.solves = 0
        self.solve_time = 0.0

    # ---------------------------------------------------------------------------- set-up
    def initial_statevars(self, field) -> NDArray[np.float64]:
        """The state-variable array of felupe's ``SolidBody`` at the start: model state from
        the factory, the initial stress, zero strain and no yielding.

        Parameters
        ----------
        field : felupe.FieldContainer or felupe.Field
            The displacement field (its region gives the points).

        Returns
        -------
        numpy.ndarray, shape (n, points per cell, cells)
        """
        region = field.region if hasattr(field, "region") else field[0].region
        if self.plane_strain is None:
            self.plane_strain = region.mesh.dim == 2
        shape = (region.quadrature.npoints, region.mesh.ncells)
        statevars = np.zeros((self.x[1].size, *shape))
        statevars[: self.n_state] = self.initial_state.reshape(-1, 1, 1)
        stress = self.initial_stress
        statevars[self._stress] = stress.reshape(6, 1, 1) if stress.ndim == 1 else stress
        if statevars[self._stress].shape != (6, *shape):
            raise ValueError(f"initial_stress has shape {stress.shape}; the mesh needs (6, {shape[0]}, {shape[1]}).")
        return statevars

    def solid(self, field):
        """A felupe ``SolidBody`` of this material on ``field`` with the initial state.

        Parameters
        ----------
        field : felupe.FieldContainer
            The displacement field.

        Returns
        -------
        felupe.SolidBody
        """
        import felupe as fem

        return fem.SolidBody(umat=self, field=field, statevars=self.initial_statevars(field))

    # ------------------------------------------------------------------- felupe interface
    @fill(_FELUPE)
    def gradient(self, x):
        """felupe's material interface: the (tension-positive) stress tensor and the trial state
        variables.

        Parameters
        ----------
        {x}

        Returns
        -------
        list of numpy.ndarray
            ``[stress (3, 3, points, cells), trial state variables]``.

        Raises
        ------
        MaterialPointError
            A point whose increment cannot be integrated (naming the cell and the point).
        """
        result = self._evaluate(x, tangent=False)
        return [result["stress_fe"], result["statevars"]]

    @fill(_FELUPE)
    def hessian(self, x):
        """felupe's material interface: the fourth-order tangent d sigma / d epsilon.

        Parameters
        ----------
        {x}

        Returns
        -------
        list of numpy.ndarray
            ``[tangent (3, 3, 3, 3, points, cells)]``.

        Raises
        ------
        MaterialPointError
            A point whose increment cannot be integrated.
        """
        result = self._evaluate(x, tangent=True)
        return [result["C4"]]

    # --------------------------------------------------------------------- post-processing
    @fill(_FELUPE)
    def stress(self, statevars: NDArray) -> NDArray[np.float64]:
        """Effective stresses, compression positive.

        Parameters
        ----------
        {statevars}

        Returns
        -------
        numpy.ndarray, shape (6, points per cell, cells)
        """
        return np.array(statevars[self._stress])

    @fill(_FELUPE)
    def state_variables(self, statevars: NDArray) -> NDArray[np.float64]:
        """The model's state variables.

        Parameters
        ----------
        {statevars}

        Returns
        -------
        numpy.ndarray, shape (n_state, points per cell, cells)
        """
        return np.array(statevars[: self.n_state])

    @fill(_FELUPE)
    def p_q(self, statevars: NDArray) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """Mean effective stress p' and deviator stress q per point (compression positive).

        Parameters
        ----------
        {statevars}

        Returns
        -------
        p, q : numpy.ndarray, shape (points per cell, cells)
        """
        s = statevars[self._stress]
        p = (s[0] + s[1] + s[2]) / 3.0
        q = np.sqrt(
            0.5 * ((s[0] - s[1]) ** 2 + (s[1] - s[2]) ** 2 + (s[2] - s[0]) ** 2)
            + 3.0 * (s[3] ** 2 + s[4] ** 2 + s[5] ** 2)
        )
        return p, q

    @fill(_FELUPE)
    def yielding(self, statevars: NDArray) -> NDArray[np.bool_]:
        """Points whose last converged increment was plastic.

        Parameters
        ----------
        {statevars}

        Returns
        -------
        numpy.ndarray of bool, shape (points per cell, cells)
        """
        return statevars[self._yielding] > 0.5

    @fill(_FELUPE)
    def yielded(self, statevars: NDArray) -> NDArray[np.bool_]:
        """Points that have yielded at any converged increment so far.

        Parameters
        ----------
        {statevars}

        Returns
        -------
        numpy.ndarray of bool, shape (points per cell, cells)
        """
        return statevars[self._yielded] > 0.5

    @property
    def native(self) -> bool | None:
        """True when the points are solved in one native call without the interpreter lock
        (native and compiled models), False when they need it, None before the first solve."""
        return None if self._batch is None else bool(self._batch.native)

    # --------------------------------------------------------------------------- internals
    @property
    def _active(self) -> NDArray[np.int64]:
        # the strain components perturbed for the consistent tangent
        return np.array([0, 1, 3]) if self.plane_strain else np.arange(6)

    def _models_for(self, n: int) -> list[Any]:
        if len(self.models) != n:
            self.models = [self.factory() for _ in range(n)]
            self._batch = None
            self._output_arrays = None
            self._batch = abstract_models.MaterialPointBatch(self.models, threads=self.threads)
        return self.models

    def _evaluate(self, x, tangent: bool) -> dict:
        F, statevars = x
        if self.plane_strain is None:
            self.plane_strain = bool(
                np.all(F[2] == np.array([0.0, 0.0, 1.0]).reshape(3, 1, 1)) and not np.any(F[:2, 2])
            )
        # felupe evaluates the stress and then the tangent at the same unknowns: the second call
        # reuses the solves of the first.
        cache = self._cache
        if not (
            cache is not None and np.array_equal(cache["F"], F) and np.array_equal(cache["statevars_in"], statevars)
        ):
            self._cache = None
            cache = self._cache = self._solve_all(F, statevars)
        if tangent and "C4" not in cache:
            cache["C4"] = self._tangents(cache)
        return cache

    def _solve_all(self, F: NDArray, statevars: NDArray) -> dict:
        F = np.asarray(F, dtype=float)
        statevars = np.asarray(statevars, dtype=float)
        if F.ndim != 4 or F.shape[:2] != (3, 3):
            raise ValueError(f"F must have shape (3, 3, points per cell, cells); got {F.shape}.")
        nq, nc = F.shape[-2:]
        if statevars.shape != (self.x[1].size, nq, nc):
            raise ValueError(
                f"statevars must have shape ({self.x[1].size}, {nq}, {nc}) for F of shape {F.shape}; "
                f"got {statevars.shape}."
            )
        for name, value in (("F", F), ("statevars", statevars)):
            if not np.isfinite(value).all():
                raise ValueError(
                    f"{name} must be finite; it has {np.size(value) - np.isfinite(value).sum()} non-finite entries."
                )
        n = nq * nc
        # Point k is quadrature point k // nc of cell k % nc (felupe's (point, cell) layout);
        # the batch takes one row per point. The trial state variables start as a copy of the
        # converged ones and take the new strain straight away: xx, yy, zz are F_ii - 1 and the
        # engineering shears F_ij + F_ji, the small-strain tensor (F + F^T) / 2 - I in Voigt form.
        # The cache keeps copies of the inputs: felupe refills its arrays in place.
        statevars_in = statevars.copy()
        old = statevars_in.reshape(statevars.shape[0], n)
        new = old.copy()
        G = F.reshape(9, n)
        strain = new[self._strain]
        for k, i in enumerate((0, 4, 8)):
            np.subtract(G[i], 1.0, out=strain[k])
        for k, (i, j) in enumerate(((1, 3), (2, 6), (5, 7)), start=3):
            np.add(G[i], G[j], out=strain[k])
        sigma_old = np.ascontiguousarray(old[self._stress].T)
        state_old = np.ascontiguousarray(old[: self.n_state].T)
        # Compression positive for the model.
        d_eps = np.empty((n, 6))
        np.subtract(strain, old[self._strain], out=d_eps.T)
        np.negative(d_eps, out=d_eps)
        self._models_for(n)
        batch = self._batch
        assert batch is not None
        outputs = self._outputs(n)
        timer = time.process_time()
        before = batch.solves
        try:
            sigma_new, state_new, plastic, D_e, path = batch.solve(sigma_old, state_old, d_eps, out=outputs[:5])
        except Exception as error:
            raise self._point_error(error, sigma_old, d_eps, nc) from error
        finally:
            self.solves += batch.solves - before
            self.solve_time += time.process_time() - timer
        new[: self.n_state] = state_new.T
        new[self._stress] = sigma_new.T
        # A trial with no increment at all (the start of a step) keeps the last increment and
        # its plastic flag.
        moved = d_eps.any(axis=1)
        np.copyto(new[self._last], d_eps.T, where=moved)
        np.copyto(new[self._yielding], plastic, where=moved)
        np.maximum(new[self._yielded], plastic, out=new[self._yielded])
        # The tensor of each point's stress, tension positive: entry (i, j) is the Voigt
        # component _VOIGT[i, j].
        stress_fe = np.take(sigma_new.T, _VOIGT.ravel(), axis=0)
        np.negative(stress_fe, out=stress_fe)
        return {
            "F": F.copy(),
            "statevars_in": statevars_in,
            "shape": (nq, nc),
            "stress_fe": stress_fe.reshape(3, 3, nq, nc),
            "statevars": new.reshape(statevars.shape),
            "sigma_old": sigma_old,
            "state_old": state_old,
            "d_eps": d_eps,
            "sigma_new": sigma_new,
            "state_new": state_new,
            "plastic": plastic,
            "D_e": D_e,
            "path": path,
            "yielding_old": old[self._yielding],
            "last_old": old[self._last],
            "tangent_out": outputs[5],
        }

    def _outputs(self, n: int) -> tuple[NDArray[Any], ...]:
        """The arrays the batch writes a solve and its tangents to: kept between calls, since
        fresh results of a few hundred kB each are mapped and unmapped by the allocator on every
        call (page faults that contend between threads). Only the cache of the current solve
        reads them (a new solve drops the cache before it writes them); nothing returned to
        felupe is a view of them."""
        if self._output_arrays is None:
            self._output_arrays = (
                np.empty((n, 6)),
                np.empty((n, self.n_state)),
                np.empty(n, dtype=bool),
                np.empty((n, 6, 6)),
                np.empty((n, 3), dtype=np.int32),
                np.empty((n, 6, 6)),
            )
        return self._output_arrays

    def _point_error(self, error: Exception, sigma_old: NDArray, d_eps: NDArray, nc: int) -> Exception:
        """The exception to raise for an error of the batch: a MaterialPointError for a point
        that failed, the error itself otherwise."""
        k = getattr(error, "point", None)
        if k is None or not isinstance(error, (ValueError, ArithmeticError, RuntimeError)):
            return error
        return MaterialPointError(
            f"The model failed at cell {k % nc}, quadrature point {k // nc} with the strain increment "
            f"{d_eps[k].tolist()} (compression positive) from the stress {sigma_old[k].tolist()}: {error}",
            k % nc,
            k // nc,
        )

    def _tangents(self, cache: dict) -> NDArray[np.float64]:
        nq, nc = cache["shape"]
        batch = self._batch
        assert batch is not None
        was_yielding = cache["yielding_old"] > 0.5
        last = np.ascontiguousarray(cache["last_old"].T)
        timer = time.process_time()
        before = batch.solves
        try:
            D = batch.tangent(
                self.tangent,
                self.perturbation,
                self._active.tolist(),
                cache["sigma_old"],
                cache["state_old"],
                cache["d_eps"],
                cache["sigma_new"],
                cache["state_new"],
                cache["plastic"],
                cache["D_e"],
                cache["path"],
                was_yielding,
                last,
                out=cache["tangent_out"],
            )
        except Exception as error:
            # A point at rest that was yielding got the tangent of its last increment
            # repeated: that is the increment whose solve failed.
            repeated = ~np.any(cache["d_eps"], axis=1) & was_yielding & (self.tangent != "elastic")
            increments = np.where(repeated[:, None], last, cache["d_eps"])
            raise self._point_error(error, cache["sigma_old"], increments, nc) from error
        finally:
            self.solves += batch.solves - before
            self.solve_time += time.process_time() - timer
        # (n, 6, 6) Voigt stiffnesses to (3, 3, 3, 3, points per cell, cells) tensors: entry
        # (i, j, k, l) is D[_VOIGT[i, j], _VOIGT[k, l]], taken as rows of the (36, n) view.
        C4: NDArray[np.float64] = np.take(D.reshape(-1, 36).T, _TENSOR_ENTRIES, axis=0)
        return C4.reshape(3, 3, 3, 3, nq, nc)
