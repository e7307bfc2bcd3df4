"""Thick-walled cylinder under internal pressure, plane strain, von Mises elastic-perfectly
plastic, solved with felupe and the native von Mises model of abstract_models as the material.

The inner wall is pushed outwards in displacement steps (a quarter of the cylinder, symmetry
planes on the axes); the internal pressure is the radial reaction of the inner wall per unit
length. The curve is compared at every step with Hill's closed-form elastic-plastic solution and
the last pressure with the limit pressure (2/sqrt 3) sigma_y ln(b/a). Writes
examples/output/thick_cylinder.png (pressure-displacement curve, p', q and the plastic zone)
and examples/output/thick_cylinder.vtu (fields for ParaView).

    python examples/thick_cylinder.py [output directory] [--tangent consistent|continuum|elastic]
"""

import sys
from pathlib import Path

import numpy as np

import abstract_fe
import abstract_models

A, B = 1.0, 2.0  # inner and outer radius
E, NU, SIGMA_Y = 210e3, 0.49, 240.0  # MPa; nu near 1/2, as the closed form assumes


def cylinder(factory, *, n_radial=8, n_hoop=6, tangent="consistent", initial_stress=None, outer_pressure=None,
             u_max=None, steps=16):
    """Set up and run the quarter cylinder; returns (history, solid, material).

    ``outer_pressure``: a constant pressure on the outer wall (a dead load), needed to keep an
    initial isotropic stress in equilibrium. ``u_max``: final inner-wall displacement (default
    1.5 times the displacement at which the closed form reaches the limit pressure)."""
    import felupe as fem

    mesh = abstract_fe.quarter_ring(A, B, n_radial, n_hoop)
    region = abstract_fe.region_quad8(mesh)
    displacement = fem.FieldPlaneStrain(region, dim=2)
    field = fem.FieldContainer([displacement])
    material = abstract_fe.ModelMaterial(factory, tangent=tangent, initial_stress=initial_stress)
    solid = material.solid(field)

    radius = np.hypot(*mesh.points.T)
    inner = np.isclose(radius, A)
    angle = np.arctan2(mesh.points[inner, 1], mesh.points[inner, 0])
    direction = np.column_stack([np.cos(angle), np.sin(angle)])
    boundaries = {
        "symmetry x": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "symmetry y": fem.Boundary(displacement, fy=0.0, skip=(1, 0)),
        "inner wall": fem.Boundary(displacement, mask=inner, value=0.0),
    }
    items = [solid]
    if outer_pressure is not None:
        outer = fem.RegionQuadraticQuadBoundary(mesh, mask=np.isclose(radius, B))
        items.append(abstract_fe.dead_pressure(field, outer, outer_pressure))
    if u_max is None:
        u_max = 1.5 * float(abstract_fe.ThickCylinder(A, B, E, NU, SIGMA_Y).inner_displacement(B))
    u_steps = u_max * np.linspace(0.0, 1.0, steps + 1)[1:]
    ramp = {boundaries["inner wall"]: [u * direction.ravel() for u in u_steps]}

    def record():
        force = solid.results.force
        if force is None:  # nothing assembled yet: the internal forces of the initial stress
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[inner]
        u = np.reshape(boundaries["inner wall"].value, (-1, 2))[0]
        return {"u_a": float(np.hypot(*u)), "p": float(np.sum(f * direction)) / (0.5 * np.pi * A)}

    history = abstract_fe.run_steps(field, items, boundaries, ramp, record=record)
    return history, solid, material


def main(output, tangent="consistent"):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    output.mkdir(parents=True, exist_ok=True)
    reference = abstract_fe.ThickCylinder(A, B, E, NU, SIGMA_Y)

    def factory():
        return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)

    history, solid, material = cylinder(factory, tangent=tangent)
    records = history.arrays()
    u_a, p = records["u_a"][1:], records["p"][1:]
    closed = reference.pressure_at_displacement(u_a)
    error = np.abs(p / closed - 1.0)
    print(f"Thick cylinder a = {A}, b = {B}, E = {E:g}, nu = {NU}, sigma_y = {SIGMA_Y} ({tangent} tangent)")
    print(f"{'step':>4} {'u_a':>10} {'p FE':>9} {'p closed':>9} {'error':>8} {'Newton':>6}")
    for i, (u, pf, pc, e) in enumerate(zip(u_a, p, closed, error)):
        print(f"{i + 1:4d} {u:10.3e} {pf:9.3f} {pc:9.3f} {e:8.2e} {history.step_iterations[i]:6d}")
    print(f"limit pressure: FE {p[-1]:.3f}, closed form {reference.limit_pressure:.3f} "
          f"({abs(p[-1] / reference.limit_pressure - 1):.2e} relative)")
    print(f"largest error against the closed form: {error.max():.2e}")
    print(f"material-point solves: {material.solves} in {material.solve_time:.2f} s "
          f"({material.solves / material.solve_time:.0f} per second); whole analysis {history.seconds:.1f} s")

    figure, ax = plt.subplots(figsize=(6, 4.5), constrained_layout=True)
    c = np.linspace(A, B, 200)
    u_closed = np.concatenate([[0.0], reference.inner_displacement(c)])
    p_closed = np.concatenate([[0.0], reference.pressure(c)])
    ax.plot(np.append(u_closed, u_a[-1]), np.append(p_closed, reference.limit_pressure), "k-",
            label="closed form (Hill)")
    ax.plot(u_a, p, "o", color="tab:red", label="felupe + abstract_models.VonMises")
    ax.axhline(reference.limit_pressure, ls=":", color="0.5", label="limit pressure")
    ax.set_xlabel("inner-wall displacement u_a")
    ax.set_ylabel("internal pressure p")
    ax.legend()
    figure.savefig(output / "thick_cylinder.png", dpi=120)
    abstract_fe.contour_plots(solid, output / "thick_cylinder_fields.png",
                              title="thick cylinder at the last step (compression positive)")
    abstract_fe.write_vtk(output / "thick_cylinder.vtu", solid)
    print(f"wrote {output / 'thick_cylinder.png'}, {output / 'thick_cylinder_fields.png'}, "
          f"{output / 'thick_cylinder.vtu'}")
    return error.max()


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    tangent = "consistent"
    if "--tangent" in sys.argv:
        tangent = sys.argv[sys.argv.index("--tangent") + 1]
        arguments.remove(tangent)
    main(Path(arguments[0]) if arguments else Path(__file__).parent / "output", tangent)
