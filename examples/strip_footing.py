"""Rigid smooth strip footing on undrained clay: von Mises in plane strain with
c_u = sigma_y / sqrt(3), solved with felupe and the native von Mises model of abstract_models.

Half the domain (symmetry at x = 0): the footing, of width B, is pushed down in displacement
steps; the bearing pressure is the vertical reaction under it over B/2. Its collapse value over
c_u approaches Prandtl's 2 + pi as the mesh is refined. Prints a mesh-refinement table and
writes examples/output/strip_footing.png (load-settlement curves, p', q and the plastic zone at
collapse on the finest mesh) and examples/output/strip_footing.vtu.

    python examples/strip_footing.py [output directory] [--quick]

``--quick`` runs the two coarser meshes only.
"""

import sys
from pathlib import Path

import numpy as np

import abstract_fe
import abstract_models

B = 2.0  # footing width (half width 1)
C_U = 1.0  # undrained shear strength
SIGMA_Y = np.sqrt(3.0) * C_U
E, NU = 1000.0 * C_U, 0.49  # undrained: nearly incompressible
WIDTH, DEPTH = 5.0 * B, 2.5 * B  # half domain

# (elements under the half footing, beside it, down)
MESHES = {"coarse": (4, 8, 8), "medium": (8, 12, 12), "fine": (12, 18, 18)}


def footing(factory, n_footing, n_side, n_depth, *, tangent="consistent", settlement=0.025 * B, steps=10):
    """Set up and run the half domain; returns (history, solid, material). The records hold the
    settlement and the bearing pressure over c_u."""
    import felupe as fem

    mesh = abstract_fe.footing_domain(B / 2, WIDTH, DEPTH, n_footing, n_side, n_depth)
    region = abstract_fe.region_quad8(mesh)
    displacement = fem.FieldPlaneStrain(region, dim=2)
    field = fem.FieldContainer([displacement])
    material = abstract_fe.ModelMaterial(factory, tangent=tangent)
    solid = material.solid(field)
    x, y = mesh.points.T
    under = np.isclose(y, 0.0) & (x <= B / 2 + 1e-12)
    boundaries = {
        "symmetry": fem.Boundary(displacement, fx=0.0, skip=(0, 1)),
        "side": fem.Boundary(displacement, fx=WIDTH, skip=(0, 1)),
        "bottom": fem.Boundary(displacement, fy=-DEPTH),
        # smooth footing: only the vertical displacement is prescribed
        "footing": fem.Boundary(displacement, mask=under, skip=(1, 0), value=0.0),
    }
    ramp = {boundaries["footing"]: -settlement * np.linspace(0.0, 1.0, steps + 1)[1:]}

    def record():
        force = solid.results.force
        if force is None:
            force = solid.assemble.vector(field)
        f = force.toarray().reshape(-1, 2)[under]
        return {"settlement": -float(boundaries["footing"].value),
                "q_over_cu": -float(np.sum(f[:, 1])) / (B / 2) / C_U}

    history = abstract_fe.run_steps(field, [solid], boundaries, ramp, record=record)
    return history, solid, material


def main(output, meshes=MESHES):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    output.mkdir(parents=True, exist_ok=True)

    def factory():
        return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)

    print(f"Rigid smooth strip footing, B = {B}, c_u = {C_U}, E = {E:g}, nu = {NU}; Prandtl: 2 + pi = "
          f"{abstract_fe.PRANDTL_NC:.4f}")
    print(f"{'mesh':>8} {'cells':>6} {'points':>6} {'q_u/c_u':>8} {'error':>7} {'Newton/step':>11} "
          f"{'cuts':>4} {'solves/s':>9} {'seconds':>7}")
    figure, axes = plt.subplots(figsize=(6, 4.5), constrained_layout=True)
    last = None
    rows = []
    for name, sizes in meshes.items():
        history, solid, material = footing(factory, *sizes)
        records = history.arrays()
        collapse = records["q_over_cu"][-1]
        error = collapse / abstract_fe.PRANDTL_NC - 1.0
        n_cells = solid.field[0].region.mesh.ncells
        rows.append((name, collapse, error))
        print(f"{name:>8} {n_cells:6d} {n_cells * 4:6d} {collapse:8.4f} {error:+7.2%} "
              f"{np.mean(history.step_iterations):11.1f} {sum(history.cuts):4d} "
              f"{material.solves / material.solve_time:9.0f} {history.seconds:7.1f}")
        axes.plot(records["settlement"] / B, records["q_over_cu"], "o-", ms=3, label=f"{name} ({n_cells} cells)")
        last = solid
    axes.axhline(abstract_fe.PRANDTL_NC, ls=":", color="k", label="2 + pi (Prandtl)")
    axes.set_xlabel("settlement / B")
    axes.set_ylabel("bearing pressure / c_u")
    axes.legend()
    figure.savefig(output / "strip_footing.png", dpi=120)
    abstract_fe.contour_plots(last, output / "strip_footing_fields.png",
                              title="strip footing at collapse, finest mesh (compression positive)")
    abstract_fe.write_vtk(output / "strip_footing.vtu", last)
    print(f"wrote {output / 'strip_footing.png'}, {output / 'strip_footing_fields.png'}, "
          f"{output / 'strip_footing.vtu'}")
    return rows


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    chosen = {k: MESHES[k] for k in ("coarse", "medium")} if "--quick" in sys.argv else MESHES
    main(Path(arguments[0]) if arguments else Path(__file__).parent / "output", chosen)
