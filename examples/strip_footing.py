"""Strip footing on undrained clay
===============================

Rigid smooth strip footing on undrained clay: von Mises in plane strain with
c_u = sigma_y / sqrt(3), solved with felupe and the native von Mises model of abstract_models.

Half the domain (symmetry at x = 0): the footing, of width B, is pushed down in displacement
steps; the bearing pressure is the vertical reaction under it over B/2. Its collapse value over
c_u approaches Prandtl's 2 + pi as the mesh is refined. Prints a mesh-refinement table and
writes to examples/output/: strip_footing.png (load-settlement curves), strip_footing_fields.png
(p', q and the plastic zone at collapse on the finest mesh) and strip_footing.vtu. ::

    python examples/strip_footing.py [output directory] [--quick]

``--quick`` runs the two coarser meshes only.
"""

import sys
from pathlib import Path

import numpy as np

import abstract_fe
import abstract_models

B = 2.0  # footing width
C_U = 1.0  # undrained shear strength
SIGMA_Y = np.sqrt(3.0) * C_U
E, NU = 1000.0 * C_U, 0.49  # undrained: nearly incompressible

# elements under the half footing, beside it, down
MESHES = {"coarse": (4, 8, 8), "medium": (8, 12, 12), "fine": (12, 18, 18)}


def factory():
    return abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0)


def main(output, meshes=MESHES):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    output.mkdir(parents=True, exist_ok=True)
    print(
        f"Rigid smooth strip footing, B = {B}, c_u = {C_U}, E = {E:g}, nu = {NU}; Prandtl: 2 + pi = "
        f"{abstract_fe.PRANDTL_NC:.4f}"
    )
    print(
        f"{'mesh':>8} {'cells':>6} {'points':>6} {'q_u/c_u':>8} {'error':>7} {'Newton/step':>11} "
        f"{'cuts':>4} {'solves/s':>9} {'seconds':>7}"
    )
    figure, ax = plt.subplots(figsize=(6, 4.5), constrained_layout=True)
    rows = []
    for name, (n_footing, n_side, n_depth) in meshes.items():
        run = abstract_fe.strip_footing(
            factory,
            width=B,
            n_footing=n_footing,
            n_side=n_side,
            n_depth=n_depth,
            settlement=0.025 * B,
            steps=10,
            progress=sys.stderr.isatty(),
            max_iterations=25,
            min_fraction=1 / 1024,
            keep_partial=True,
        )
        # Past collapse the mechanism can stop the load control: the last converged load is
        # then the collapse load of the mesh.
        stopped = (
            "" if run.failure is None else f" (stopped in step {run.failure.step}: {run.failure.fraction:.2f} of it)"
        )
        collapse = run.curve["q"][-1] / C_U
        error = collapse / abstract_fe.PRANDTL_NC - 1.0
        cells = run.solid.field[0].region.mesh.ncells
        rows.append((name, cells, collapse, error))
        print(
            f"{name:>8} {cells:6d} {4 * cells:6d} {collapse:8.4f} {error:+7.2%} "
            f"{np.mean(run.history.step_iterations):11.1f} {sum(run.history.cuts):4d} "
            f"{run.material.solves / run.material.solve_time:9.0f} {run.history.seconds:7.1f}{stopped}"
        )
        ax.plot(run.curve["settlement"] / B, run.curve["q"] / C_U, "o-", ms=3, label=f"{name} ({cells} cells)")
    ax.axhline(abstract_fe.PRANDTL_NC, ls=":", color="k", label="2 + pi (Prandtl)")
    ax.set_xlabel("settlement / B")
    ax.set_ylabel("bearing pressure / c_u")
    ax.legend(loc="lower right")
    figure.savefig(output / "strip_footing.png", dpi=120)
    abstract_fe.contour_plots(
        run.solid,
        output / "strip_footing_fields.png",
        title=f"strip footing at collapse, {name} mesh (stresses compression positive)",
    )
    abstract_fe.write_vtk(output / "strip_footing.vtu", run.solid)
    print(
        f"wrote {output / 'strip_footing.png'}, {output / 'strip_footing_fields.png'}, {output / 'strip_footing.vtu'}"
    )
    return rows


if __name__ == "__main__":  # the script's folder from argv: the docs gallery runs it without __file__
    arguments = [a for a in sys.argv[1:] if not a.startswith("--")]
    chosen = {k: MESHES[k] for k in ("coarse", "medium")} if "--quick" in sys.argv else MESHES
    main(Path(arguments[0]) if arguments else Path(sys.argv[0]).resolve().parent / "output", chosen)
