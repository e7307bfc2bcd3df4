"""Thick-walled cylinder under internal pressure
=============================================

Thick-walled cylinder under internal pressure, plane strain, von Mises elastic-perfectly
plastic, solved with felupe and the native von Mises model of abstract_models as the material.

The inner wall is pushed outwards in displacement steps (a quarter of the cylinder, symmetry
planes on the axes); the internal pressure is the radial reaction of the inner wall per unit
length. The curve is compared at every step with Hill's closed-form elastic-plastic solution and
the last pressure with the limit pressure (2/sqrt 3) sigma_y ln(b/a). Writes to
examples/output/: thick_cylinder.png (pressure against displacement),
thick_cylinder_fields.png (p', q and the plastic zone once it has reached r = 1.5 a) and
thick_cylinder.vtu (the same fields for ParaView). ::

    python examples/thick_cylinder.py [output directory] [--tangent consistent|continuum|elastic]
"""

import sys
from pathlib import Path

import numpy as np

import abstract_fe
import abstract_models

A, B = 1.0, 2.0  # inner and outer radius
E, NU, SIGMA_Y = 210e3, 0.49, 240.0  # MPa; nu near 1/2, as the closed form assumes
STEPS = 16


def factory():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)


def main(output, tangent="consistent"):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    output.mkdir(parents=True, exist_ok=True)
    reference = abstract_fe.ThickCylinder(A, B, E, NU, SIGMA_Y)
    # On to 1.5 times the displacement at which the whole wall is plastic.
    u_end = 1.5 * float(reference.inner_displacement(B))
    run = abstract_fe.thick_cylinder(factory, a=A, b=B, tangent=tangent, u_steps=np.linspace(0, u_end, STEPS + 1)[1:])
    u_a, p = run.curve["u_a"][1:], run.curve["p"][1:]
    closed = reference.pressure_at_displacement(u_a)
    error = np.abs(p / closed - 1.0)
    print(
        f"Thick cylinder a = {A}, b = {B}, E = {E:g}, nu = {NU}, sigma_y = {SIGMA_Y}; {tangent} tangent, "
        f"{run.solid.field[0].region.mesh.ncells} cells"
    )
    print(f"{'step':>4} {'u_a':>10} {'p FE':>9} {'p closed':>9} {'error':>8} {'Newton':>6}")
    for i, (u, pf, pc, e) in enumerate(zip(u_a, p, closed, error)):
        print(f"{i + 1:4d} {u:10.3e} {pf:9.3f} {pc:9.3f} {e:8.2e} {run.history.step_iterations[i]:6d}")
    print(
        f"limit pressure: FE {p[-1]:.3f}, closed form {reference.limit_pressure:.3f} "
        f"({abs(p[-1] / reference.limit_pressure - 1):.2e} relative); largest error on the curve {error.max():.2e}"
    )
    material = run.material
    print(
        f"material-point solves: {material.solves} in {material.solve_time:.2f} CPU s "
        f"({material.solves / material.solve_time:.0f} per second); analysis {run.history.seconds:.1f} s"
    )

    figure, ax = plt.subplots(figsize=(6, 4.5), constrained_layout=True)
    c = np.linspace(A, B, 200)
    u_closed = np.concatenate([[0.0], reference.inner_displacement(c), [u_end]])
    p_closed = np.concatenate([[0.0], reference.pressure(c), [reference.limit_pressure]])
    ax.plot(u_closed, p_closed, "k-", label="closed form (Hill)")
    ax.plot(u_a, p, "o", color="tab:red", label="felupe + abstract_models.VonMises")
    ax.axhline(reference.limit_pressure, ls=":", color="0.5", label="limit pressure (2/sqrt 3) sigma_y ln(b/a)")
    ax.set_xlabel("inner-wall displacement u_a")
    ax.set_ylabel("internal pressure p")
    ax.legend(loc="lower right")
    figure.savefig(output / "thick_cylinder.png", dpi=120)

    # The fields while the plastic zone is half way through the wall.
    u_mid = float(reference.inner_displacement(1.5 * A))
    mid = abstract_fe.thick_cylinder(factory, a=A, b=B, tangent=tangent, u_steps=np.linspace(0, u_mid, 7)[1:])
    abstract_fe.contour_plots(
        mid.solid,
        output / "thick_cylinder_fields.png",
        title="thick cylinder, plastic zone at r = 1.5 a (stresses compression positive)",
    )
    abstract_fe.write_vtk(output / "thick_cylinder.vtu", mid.solid)
    print(
        f"wrote {output / 'thick_cylinder.png'}, {output / 'thick_cylinder_fields.png'}, "
        f"{output / 'thick_cylinder.vtu'}"
    )
    return error.max()


if __name__ == "__main__":  # the script's folder from argv: the docs gallery runs it without __file__
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    tangent = "consistent"
    if "--tangent" in sys.argv:
        tangent = sys.argv[sys.argv.index("--tangent") + 1]
        arguments.remove(tangent)
    main(Path(arguments[0]) if arguments else Path(sys.argv[0]).resolve().parent / "output", tangent)
