"""The two reference boundary-value problems, set up and run for any model factory: the
thick-walled cylinder under internal pressure and the rigid strip footing, both in plane
strain. The examples, the tests and the benchmark use them."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Mapping
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike

from .loading import LoadHistory, StepCutError, check_run_options, dead_pressure, run_steps
from .material import ModelMaterial, Tangent
from .meshes import footing_domain, quarter_ring, region_quad8

__all__ = ["Analysis", "thick_cylinder", "strip_footing", "BASES"]

#: The footing bases of :func:`strip_footing`.
BASES = ("smooth", "rough")
Base = Literal["smooth", "rough"]


@dataclasses.dataclass
class Analysis:
    """A finished analysis: the load history (``history.arrays()`` holds the recorded curve),
    the felupe solid body (displacements, state variables), the material (solve counts) and
    the problem as :func:`~abstract_fe.run_steps` ran it: the field, the items, the boundaries,
    the loads and the ramp. ``run_steps(a.field, a.items, a.boundaries, ramp)`` loads the same
    problem further from where it stopped.

    Examples
    --------
    :func:`~abstract_fe.thick_cylinder` returns one; an elastic step of the inner wall, beside
    Lame's closed form, on a coarse mesh:

    >>> import abstract_fe, abstract_models
    >>> run = abstract_fe.thick_cylinder(lambda: abstract_models.VonMises(E=210e3, nu=0.49, sigma_y=240.0, H=0.0),
    ...                                  n_radial=4, n_hoop=3, u_steps=[1e-4])
    >>> closed = abstract_fe.ThickCylinder(1.0, 2.0, 210e3, 0.49, 240.0)
    >>> print(run.failure, sorted(run.curve), sorted(run.boundaries))
    None ['p', 'u_a', 'u_b'] ['inner wall', 'symmetry x', 'symmetry y']
    >>> print(round(float(run.curve['p'][-1]), 2), round(float(closed.pressure_at_displacement(1e-4)), 2))
    10.52 10.52
    """

    history: LoadHistory
    solid: Any
    #: A :class:`ModelMaterial`, or the felupe material the problem was given.
    material: Any
    field: Any
    #: The felupe ``Boundary`` objects by name (fixed and prescribed displacements).
    boundaries: dict
    #: The error that stopped the analysis early (``keep_partial=True``), else None.
    failure: StepCutError | None = None
    #: Everything felupe assembles: the solid and the loads.
    items: list = dataclasses.field(default_factory=list)
    #: The loads by name (pressures: :func:`~abstract_fe.dead_pressure` items; ``load.value``
    #: is the pressure now).
    loads: dict = dataclasses.field(default_factory=dict)
    #: The stepped objects (a boundary or a load) and their values at the end of each step.
    ramp: dict = dataclasses.field(default_factory=dict)

    @property
    def curve(self) -> dict[str, np.ndarray]:
        """The recorded load-displacement curve, one entry per completed step, the start first."""
        return self.history.arrays()


def thick_cylinder(
    factory: Callable,
    *,
    a: float = 1.0,
    b: float = 2.0,
    n_radial: int = 8,
    n_hoop: int = 6,
    u_steps: ArrayLike | None = None,
    pressure_steps: ArrayLike | None = None,
    tangent: Tangent = "consistent",
    initial_stress: ArrayLike | None = None,
    outer_pressure: float | None = None,
    threads: int | None = None,
    record: Callable[[], Mapping[str, Any]] | None = None,
    **options,
) -> Analysis:
    """Quarter of a thick-walled cylinder (radii a, b) in plane strain, symmetry planes on the
    axes, loaded either by the radial displacement of the inner wall (``u_steps``, the values at
    the end of each step) or by an internal pressure (``pressure_steps``, a dead load).

    Parameters
    ----------
    factory
        The model factory of :class:`ModelMaterial`, or a felupe material (an object with
        ``gradient`` and ``hessian``, e.g. felupe's own ``LinearElasticPlasticIsotropicHardening``)
        to compare with; ``tangent``, ``initial_stress`` and ``threads`` are then not used.
    a, b
        Inner and outer radius, 0 < a < b.
    n_radial, n_hoop
        Elements through the wall and around the quarter.
    u_steps, pressure_steps
        Exactly one: the inner-wall displacement or the internal pressure at the end of each step.
    tangent, initial_stress, threads
        As for :class:`ModelMaterial` (``initial_stress`` compression positive).
    outer_pressure
        A constant dead pressure on the outer wall, which keeps an initial isotropic stress in
        equilibrium.
    record
        Called at the start and after each step like the ``record`` of :func:`run_steps`; its
        quantities join the built-in ones (their names must differ).
    **options
        Go to :func:`run_steps` (``max_iterations``, ``tol``, ``line_search``, ``progress``, ...),
        except ``keep_partial=True``: return the converged part when a step cannot be completed,
        with the :class:`StepCutError` in ``Analysis.failure``.

    Returns
    -------
    Analysis
        The records hold ``u_a`` and ``u_b`` (mean radial displacement of the inner and the outer
        wall) and ``p`` (internal pressure: the radial reaction of the inner wall per unit length
        over pi a / 2, or the applied pressure), with the user's records. ``loads`` holds
        ``"inner pressure"`` (pressure control) and ``"outer pressure"`` when given.

    Raises
    ------
    ValueError
        A geometry that is not a ring (a <= 0, b <= a, non-finite radii), element counts below 1,
        both or neither of ``u_steps`` and ``pressure_steps``, steps that are not a non-empty
        sequence of finite numbers, or options that :func:`run_steps` refuses; all before
        anything runs.
    StepCutError
        A step that cannot be completed (unless ``keep_partial``).

    Examples
    --------
    On a coarse mesh, within 1 % of Hill's closed form at each inner-wall displacement:

    >>> import numpy as np, abstract_fe, abstract_models
    >>> run = abstract_fe.thick_cylinder(lambda: abstract_models.VonMises(E=210e3, nu=0.49, sigma_y=240.0, H=0.0),
    ...                                  n_radial=4, n_hoop=3, u_steps=[1e-3, 3e-3, 6e-3])
    >>> closed = abstract_fe.ThickCylinder(1.0, 2.0, 210e3, 0.49, 240.0)
    >>> error = run.curve['p'][1:] / closed.pressure_at_displacement(run.curve['u_a'][1:]) - 1.0   # row 0: the start
    >>> print(bool(np.abs(error).max() < 0.01), round(float(run.curve['p'][-1]), 1), round(closed.limit_pressure, 1))
    True 192.1 192.1
    """
    import felupe as fem

    if (u_steps is None) == (pressure_steps is None):
        raise ValueError("Give exactly one of u_steps (displacement control) and pressure_steps (pressure control).")
    if u_steps is not None:
        u_steps = _check_values("u_steps", u_steps)
    else:
        pressure_steps = _check_values("pressure_steps", pressure_steps)
    for name, value in (("a", a), ("b", b)):
        _check_number(name, value)
    if not 0.0 < a < b:
        raise ValueError(f"The radii must satisfy 0 < a < b; got a = {a!r}, b = {b!r}.")
    _check_count("n_radial", n_radial)
    _check_count("n_hoop", n_hoop)
    check_run_options(**{k: v for k, v in options.items() if k != "keep_partial"})
    mesh = quarter_ring(float(a), float(b), n_radial, n_hoop)
    displacement = fem.FieldPlaneStrain(region_quad8(mesh), dim=2)
    field = fem.FieldContainer([displacement])
    material, solid = _solid(factory, field, tangent=tangent, initial_stress=initial_stress, threads=threads)
    radius = np.hypot(*mesh.points.T)
    inner = np.isclose(radius, a)
    outer_wall = np.isclose(radius, b)
    angle = np.arctan2(mesh.points[inner, 1], mesh.points[inner, 0])
    direction = np.column_stack([np.cos(angle), np.sin(angle)])
    outer_direction = mesh.points[outer_wall] / radius[outer_wall, None]
    boundaries = {
        "symmetry x": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "symmetry y": fem.Boundary(displacement, fy=0.0, skip=(1, 0)),
    }
    items: list[Any] = [solid]
    loads: dict[str, Any] = {}
    if outer_pressure is not None:
        outer = fem.RegionQuadraticQuadBoundary(mesh, mask=outer_wall)
        loads["outer pressure"] = dead_pressure(field, outer, outer_pressure)
        items.append(loads["outer pressure"])
    ramp: dict[Any, Any]
    if u_steps is not None:
        boundaries["inner wall"] = fem.Boundary(displacement, mask=inner, value=0.0)
        ramp = {boundaries["inner wall"]: [u * direction.ravel() for u in np.asarray(u_steps, dtype=float)]}
    else:
        load = loads["inner pressure"] = dead_pressure(field, fem.RegionQuadraticQuadBoundary(mesh, mask=inner), 0.0)
        items.append(load)
        ramp = {load: np.asarray(pressure_steps, dtype=float)}

    def built_in():
        u_a = float(np.mean(np.sum(field[0].values[inner] * direction, axis=1)))
        u_b = float(np.mean(np.sum(field[0].values[outer_wall] * outer_direction, axis=1)))
        if pressure_steps is not None:
            return {"u_a": u_a, "u_b": u_b, "p": load.value}
        force = solid.results.force
        if force is None:  # nothing assembled yet: the internal forces of the initial stress
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[inner]
        return {"u_a": u_a, "u_b": u_b, "p": float(np.sum(f * direction)) / (0.5 * np.pi * a)}

    return _run(field, items, boundaries, ramp, _merged(built_in, record), solid, material, options, loads)


def strip_footing(
    factory: Callable,
    *,
    width: float = 2.0,
    domain_width: float = 10.0,
    domain_depth: float = 5.0,
    n_footing: int = 4,
    n_side: int = 8,
    n_depth: int = 8,
    settlement: float = 0.05,
    steps: int = 10,
    base: Base = "smooth",
    surcharge: float = 0.0,
    unit_weight: float = 0.0,
    K0: float = 1.0,
    tangent: Tangent = "consistent",
    threads: int | None = None,
    record: Callable[[], Mapping[str, Any]] | None = None,
    **options,
) -> Analysis:
    """Rigid strip footing of ``width`` B on the surface of a half domain (symmetry at x = 0,
    rollers on the far side, fixed bottom), pushed down by ``settlement`` in ``steps`` equal
    steps; with a surcharge beside it and the self-weight of the soil, so that the collapse
    pressure q_u = c N_c + q N_q + gamma B N_gamma / 2 tests each bearing capacity factor.

    Parameters
    ----------
    factory
        The model factory of :class:`ModelMaterial`, or a felupe material (see
        :func:`thick_cylinder`).
    width : float, optional
        Width B of the footing.
    domain_width, domain_depth : float, optional
        Extent of the half domain.
    n_footing, n_side, n_depth : int, optional
        Elements under the footing, beside it and down (see :func:`footing_domain`).
    settlement : float, optional
        Settlement of the footing at the end.
    steps : int, optional
        Number of equal steps.
    base : {"smooth", "rough"}, optional
        ``"smooth"``: the footing prescribes the vertical displacement only, the soil slides
        freely under it; ``"rough"``: no slip, the horizontal displacement under it is zero too.
    surcharge : float, optional
        Pressure q on the surface beside the footing (a dead load, there from the start).
    unit_weight : float, optional
        Unit weight gamma of the soil: gravity as a body force (downwards, -y).
    K0 : float, optional
        Coefficient of earth pressure at rest: with a surcharge or a unit weight the points start
        from the geostatic stress sigma'_v = q + gamma z at depth z, sigma'_h = K0 sigma'_v
        (both horizontal components, compression positive), which is in equilibrium with the
        loads, the footing carrying q under it; the settlement then starts from there. Default
        1 (isotropic: inside every surface that contains the hydrostatic axis).
    tangent, threads
        As for :class:`ModelMaterial`.
    record
        Called at the start and after each step like the ``record`` of :func:`run_steps`; its
        quantities join the built-in ones (their names must differ).
    **options
        Go to :func:`run_steps`, except ``keep_partial`` (see :func:`thick_cylinder`).

    Returns
    -------
    Analysis
        The records hold ``settlement`` and ``q`` (bearing pressure: the vertical force of the
        footing on the soil over B/2, the surcharge it carries at the start included), with the
        user's records. ``loads`` holds ``"surcharge"`` and ``"self-weight"`` (felupe's
        ``SolidBodyForce``) when they are given.

    Raises
    ------
    ValueError
        Sizes that are not positive finite numbers, a footing wider than the domain, a
        settlement that is not finite, element or step counts below 1, an unknown base, a
        negative surcharge or unit weight, a K0 that is not a non-negative finite number, a
        surcharge or unit weight with a felupe material (which has no initial stress), or
        options that :func:`run_steps` refuses; before anything runs.
    StepCutError
        A step that cannot be completed (unless ``keep_partial``).

    Notes
    -----
    With Prandtl's N_c = (N_q - 1) cot phi, Reissner's N_q = exp(pi tan phi) tan^2(pi/4 + phi/2)
    (:func:`~abstract_fe.closed_forms.bearing_capacity_factors`) and N_gamma of the method of
    characteristics (Martin 2005: 14.75 rough, 7.65 smooth at phi = 30 degrees), each term is
    checked alone: c > 0 on weightless soil, a surcharge on cohesionless weightless soil, and the
    unit weight on cohesionless soil. The mechanism of a frictional soil reaches far beside the
    footing (about 4.3 B for phi = 30 degrees): the domain must hold it.

    Examples
    --------
    A coarse mesh overestimates the collapse load (Prandtl's 2 + pi times c_u):

    >>> import numpy as np, abstract_fe, abstract_models
    >>> run = abstract_fe.strip_footing(lambda: abstract_models.VonMises(E=1000.0, nu=0.49, sigma_y=np.sqrt(3.0), H=0.0),
    ...                                 n_footing=2, n_side=4, n_depth=4, settlement=0.05, steps=5, keep_partial=True)
    >>> print(round(float(run.curve['q'][-1] / abstract_fe.PRANDTL_NC), 2))   # c_u = 1
    1.29
    """
    import felupe as fem

    for name, value in (("width", width), ("domain_width", domain_width), ("domain_depth", domain_depth)):
        if not _check_number(name, value) > 0.0:
            raise ValueError(f"{name} must be positive; got {value!r}.")
    if not width / 2.0 < domain_width:
        raise ValueError(
            f"The half width of the footing must lie inside the domain (width / 2 < domain_width); "
            f"got width = {width!r}, domain_width = {domain_width!r}."
        )
    _check_number("settlement", settlement)
    for name, value in (("n_footing", n_footing), ("n_side", n_side), ("n_depth", n_depth), ("steps", steps)):
        _check_count(name, value)
    if base not in BASES:
        raise ValueError(f"base must be one of {', '.join(map(repr, BASES))}; got {base!r}.")
    for name, value in (("surcharge", surcharge), ("unit_weight", unit_weight), ("K0", K0)):
        if not _check_number(name, value) >= 0.0:
            raise ValueError(f"{name} must not be negative; got {value!r}.")
    geostatic = surcharge > 0.0 or unit_weight > 0.0
    if geostatic and hasattr(factory, "gradient") and hasattr(factory, "hessian"):
        raise ValueError(
            "A surcharge or a unit weight needs a model factory: the soil starts from its geostatic "
            f"stress, and the felupe material {type(factory).__name__} takes no initial stress."
        )
    check_run_options(**{k: v for k, v in options.items() if k != "keep_partial"})
    mesh = footing_domain(width / 2.0, domain_width, domain_depth, n_footing, n_side, n_depth)
    region = region_quad8(mesh)
    displacement = fem.FieldPlaneStrain(region, dim=2)
    field = fem.FieldContainer([displacement])
    initial_stress = None
    if geostatic:
        # sigma'_v = q + gamma z at the quadrature points (z = -y, the depth); felupe integrates
        # the body force and these stresses on the same points, so the start is in equilibrium
        # to rounding.
        y_q = np.einsum("ca,aqc->qc", mesh.points[mesh.cells, 1], region.h)
        vertical = float(surcharge) - float(unit_weight) * y_q
        initial_stress = np.zeros((6, *vertical.shape))
        initial_stress[[0, 2]] = float(K0) * vertical
        initial_stress[1] = vertical
    material, solid = _solid(factory, field, tangent=tangent, initial_stress=initial_stress, threads=threads)
    x, y = mesh.points.T
    under = np.isclose(y, 0.0) & (x <= width / 2.0 + 1e-12)
    rough = base == "rough"
    boundaries = {
        "symmetry": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "side": fem.Boundary(displacement, fx=domain_width, skip=(0, 1)),
        "bottom": fem.Boundary(displacement, fy=-domain_depth),
        # smooth: only the vertical displacement is prescribed; rough: both (no slip)
        "footing": fem.Boundary(displacement, mask=under, skip=(0, 0) if rough else (1, 0), value=0.0),
    }
    fractions = np.linspace(0.0, 1.0, steps + 1)[1:]
    values = np.outer(fractions, [0.0, -settlement]) if rough else -settlement * fractions
    ramp = {boundaries["footing"]: values}
    items: list[Any] = [solid]
    loads: dict[str, Any] = {}
    if surcharge > 0.0:
        # the faces of the surface beside the footing (all their points beyond its edge)
        beside = np.isclose(y, 0.0) & (x >= width / 2.0 - 1e-12)
        loads["surcharge"] = dead_pressure(field, fem.RegionQuadraticQuadBoundary(mesh, mask=beside), surcharge)
        items.append(loads["surcharge"])
    if unit_weight > 0.0:
        loads["self-weight"] = fem.SolidBodyForce(field, values=[0.0, -float(unit_weight)])
        items.append(loads["self-weight"])

    def built_in():
        force = solid.results.force
        if force is None:
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[under, 1]
        # The force of the footing: the internal forces less the loads on its points (the weight
        # of the soil, the surcharge on its edge point).
        for load in loads.values():
            f = f - np.asarray(load.assemble.vector(field).toarray()).reshape(-1, 2)[under, 1]
        return {"settlement": -float(np.mean(field[0].values[under, 1])), "q": -float(np.sum(f)) / (width / 2.0)}

    return _run(field, items, boundaries, ramp, _merged(built_in, record), solid, material, options, loads)


def _check_count(name: str, value: Any) -> None:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise ValueError(f"{name} must be a whole number of at least 1; got {value!r}.")


def _check_number(name: str, value: Any) -> float:
    """``value`` as a float; ValueError naming ``name`` unless it is a finite number."""
    if (
        isinstance(value, bool)
        or not isinstance(value, (int, float, np.integer, np.floating))
        or not np.isfinite(value)
    ):
        raise ValueError(f"{name} must be a finite number; got {value!r}.")
    return float(value)


def _check_values(name: str, values: ArrayLike) -> np.ndarray:
    """The values at the end of each step as a float vector; ValueError naming ``name`` unless
    they are a non-empty one-dimensional sequence of finite numbers."""
    try:
        array = np.asarray(values, dtype=float)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be a sequence of numbers (one per step); got {values!r}.") from error
    if array.ndim != 1 or array.size == 0:
        raise ValueError(
            f"{name} must be a one-dimensional sequence of at least one value (one per step); "
            f"got an array of shape {array.shape}."
        )
    if not np.all(np.isfinite(array)):
        raise ValueError(
            f"{name} must be finite; entry {int(np.flatnonzero(~np.isfinite(array))[0])} is "
            f"{float(array[~np.isfinite(array)][0])}."
        )
    return array


def _solid(factory, field, **material_options):
    """The material and the felupe solid: a ModelMaterial of the factory, or the felupe
    material itself."""
    import felupe as fem

    if hasattr(factory, "gradient") and hasattr(factory, "hessian"):
        return factory, fem.SolidBody(umat=factory, field=field)
    options = {k: v for k, v in material_options.items() if v is not None or k == "tangent"}
    material = ModelMaterial(factory, **options)
    return material, material.solid(field)


def _merged(built_in: Callable[[], Mapping[str, Any]], record: Callable[[], Mapping[str, Any]] | None):
    """The built-in records with the user's; a name of the user's that is built in is refused."""
    if record is None:
        return built_in
    if not callable(record):
        raise TypeError(f"record must be callable (returning a dict of quantities); got {type(record).__name__}.")

    def merged():
        own = built_in()
        extra = dict(record())
        clash = sorted(set(own) & set(extra))
        if clash:
            raise ValueError(
                f"record returned {', '.join(map(repr, clash))}, which the problem records itself "
                f"({', '.join(map(repr, own))}); give your quantities other names."
            )
        return {**own, **extra}

    return merged


def _run(field, items, boundaries, ramp, record, solid, material, options, loads) -> Analysis:
    # keep_partial: return the converged part of an analysis that a StepCutError stopped (a
    # collapse mechanism the load control cannot follow), with the error in ``failure``.
    keep_partial = options.pop("keep_partial", False)
    problem = dict(items=list(items), loads=loads, ramp=ramp)
    try:
        history = run_steps(field, items, boundaries, ramp, record=record, **options)
    except StepCutError as error:
        if not keep_partial:
            raise
        return Analysis(error.history, solid, material, field, boundaries, error, **problem)
    return Analysis(history, solid, material, field, boundaries, **problem)
