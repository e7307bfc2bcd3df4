"""The two reference boundary-value problems, set up and run for any model factory: the
thick-walled cylinder under internal pressure and the rigid strip footing, both in plane
strain. The examples, the tests and the benchmark use them."""

from __future__ import annotations

import dataclasses
from typing import Any, Callable

import numpy as np
from numpy.typing import ArrayLike

from .loading import LoadHistory, StepCutError, dead_pressure, run_steps
from .material import ModelMaterial, Tangent
from .meshes import footing_domain, quarter_ring, region_quad8

__all__ = ["Analysis", "thick_cylinder", "strip_footing"]


@dataclasses.dataclass
class Analysis:
    """A finished analysis: the load history (``history.arrays()`` holds the recorded curve),
    the felupe solid body (displacements, state variables) and the material (solve counts)."""

    history: LoadHistory
    solid: Any
    material: ModelMaterial
    field: Any
    boundaries: dict
    #: The error that stopped the analysis early (``keep_partial=True``), else None.
    failure: StepCutError | None = None

    @property
    def curve(self) -> dict[str, np.ndarray]:
        """The recorded load-displacement curve, one entry per completed step, the start first."""
        return self.history.arrays()


def thick_cylinder(factory: Callable, *, a: float = 1.0, b: float = 2.0, n_radial: int = 8, n_hoop: int = 6,
                   u_steps: ArrayLike | None = None, pressure_steps: ArrayLike | None = None,
                   tangent: Tangent = "consistent", initial_stress: ArrayLike | None = None,
                   outer_pressure: float | None = None, **options) -> Analysis:
    """Quarter of a thick-walled cylinder (radii a, b) in plane strain, symmetry planes on the
    axes, loaded either by the radial displacement of the inner wall (``u_steps``, the values at
    the end of each step) or by an internal pressure (``pressure_steps``, a dead load).

    ``outer_pressure``: a constant dead pressure on the outer wall, which keeps an initial
    isotropic stress (``initial_stress``, compression positive) in equilibrium. The records
    hold ``u_a`` (inner-wall displacement) and ``p`` (internal pressure: the radial reaction of
    the inner wall per unit length over pi a / 2, or the applied pressure). ``options`` go to
    :func:`run_steps`, except ``keep_partial=True``: return the converged part when a step cannot
    be completed, with the :class:`StepCutError` in ``Analysis.failure``.
    """
    import felupe as fem

    if (u_steps is None) == (pressure_steps is None):
        raise ValueError("Give exactly one of u_steps (displacement control) and pressure_steps (pressure control).")
    mesh = quarter_ring(a, b, n_radial, n_hoop)
    displacement = fem.FieldPlaneStrain(region_quad8(mesh), dim=2)
    field = fem.FieldContainer([displacement])
    material = ModelMaterial(factory, tangent=tangent, initial_stress=initial_stress)
    solid = material.solid(field)
    radius = np.hypot(*mesh.points.T)
    inner = np.isclose(radius, a)
    angle = np.arctan2(mesh.points[inner, 1], mesh.points[inner, 0])
    direction = np.column_stack([np.cos(angle), np.sin(angle)])
    boundaries = {
        "symmetry x": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "symmetry y": fem.Boundary(displacement, fy=0.0, skip=(1, 0)),
    }
    items: list[Any] = [solid]
    if outer_pressure is not None:
        outer = fem.RegionQuadraticQuadBoundary(mesh, mask=np.isclose(radius, b))
        items.append(dead_pressure(field, outer, outer_pressure))
    ramp: dict[Any, Any]
    if u_steps is not None:
        boundaries["inner wall"] = fem.Boundary(displacement, mask=inner, value=0.0)
        ramp = {boundaries["inner wall"]: [u * direction.ravel() for u in np.asarray(u_steps, dtype=float)]}
    else:
        load = dead_pressure(field, fem.RegionQuadraticQuadBoundary(mesh, mask=inner), 0.0)
        items.append(load)
        ramp = {load: np.asarray(pressure_steps, dtype=float)}

    def record():
        u = field[0].values[inner]
        u_a = float(np.mean(np.sum(u * direction, axis=1)))
        if pressure_steps is not None:
            return {"u_a": u_a, "p": load.value}
        force = solid.results.force
        if force is None:  # nothing assembled yet: the internal forces of the initial stress
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[inner]
        return {"u_a": u_a, "p": float(np.sum(f * direction)) / (0.5 * np.pi * a)}

    return _run(field, items, boundaries, ramp, record, solid, material, options)


def strip_footing(factory: Callable, *, width: float = 2.0, domain_width: float = 10.0, domain_depth: float = 5.0,
                  n_footing: int = 4, n_side: int = 8, n_depth: int = 8, settlement: float = 0.05, steps: int = 10,
                  tangent: Tangent = "consistent", **options) -> Analysis:
    """Rigid smooth strip footing of ``width`` B on the surface of a half domain (symmetry at
    x = 0, rollers on the far side, fixed bottom), pushed down by ``settlement`` in ``steps``
    equal steps. The records hold ``settlement`` and ``q`` (bearing pressure: the vertical
    reaction under the footing over B/2). ``options`` go to :func:`run_steps`, except
    ``keep_partial`` (see :func:`thick_cylinder`)."""
    import felupe as fem

    mesh = footing_domain(width / 2.0, domain_width, domain_depth, n_footing, n_side, n_depth)
    displacement = fem.FieldPlaneStrain(region_quad8(mesh), dim=2)
    field = fem.FieldContainer([displacement])
    material = ModelMaterial(factory, tangent=tangent)
    solid = material.solid(field)
    x, y = mesh.points.T
    under = np.isclose(y, 0.0) & (x <= width / 2.0 + 1e-12)
    boundaries = {
        "symmetry": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "side": fem.Boundary(displacement, fx=domain_width, skip=(0, 1)),
        "bottom": fem.Boundary(displacement, fy=-domain_depth),
        # smooth footing: only the vertical displacement is prescribed
        "footing": fem.Boundary(displacement, mask=under, skip=(1, 0), value=0.0),
    }
    ramp = {boundaries["footing"]: -settlement * np.linspace(0.0, 1.0, steps + 1)[1:]}

    def record():
        force = solid.results.force
        if force is None:
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[under]
        return {"settlement": -float(np.mean(field[0].values[under, 1])),
                "q": -float(np.sum(f[:, 1])) / (width / 2.0)}

    return _run(field, [solid], boundaries, ramp, record, solid, material, options)


def _run(field, items, boundaries, ramp, record, solid, material, options) -> Analysis:
    # keep_partial: return the converged part of an analysis that a StepCutError stopped (a
    # collapse mechanism the load control cannot follow), with the error in ``failure``.
    keep_partial = options.pop("keep_partial", False)
    try:
        history = run_steps(field, items, boundaries, ramp, record=record, **options)
    except StepCutError as error:
        if not keep_partial:
            raise
        return Analysis(error.history, solid, material, field, boundaries, error)
    return Analysis(history, solid, material, field, boundaries)
