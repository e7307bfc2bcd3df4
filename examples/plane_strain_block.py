"""A boundary-value problem of your own
====================================

A boundary-value problem of your own with abstract_fe: a block of von Mises material in plane
strain, held by a confining pressure p0 on its side and pressed down between smooth rigid platens.

Everything a problem needs, step by step: the mesh and the field (felupe), the boundaries (felupe
Boundary objects), a load (a dead pressure), the material (abstract_fe.ModelMaterial with a model
factory and the initial stress), the load steps (abstract_fe.run_steps with a ramp and a record).

The block deforms uniformly, so the answer is known: the vertical stress rises elastically and
then tends to p0 + 2 sigma_y / sqrt(3), where the plastic flow (deviatoric, no strain out of the
plane) has brought the out-of-plane stress to the mean of the in-plane ones. ::

    python examples/plane_strain_block.py
"""

import felupe as fem
import numpy as np

import abstract_fe
import abstract_models

WIDTH, HEIGHT = 1.0, 2.0
E, NU, SIGMA_Y = 10_000.0, 0.3, 10.0
P0 = 20.0  # confining pressure, compression positive as in the models


def main():
    # 1. Mesh, region and field: 8-node quadrilaterals with 2 x 2 Gauss points, plane strain.
    mesh = fem.Rectangle(b=(WIDTH, HEIGHT), n=(4, 7)).add_midpoints_edges()
    field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    x, y = mesh.points.T

    # 2. Boundaries: symmetry on the left, smooth platens at the bottom and the top (only the
    #    vertical displacement is held); the top platen moves down.
    boundaries = {
        "left": fem.Boundary(field[0], fx=0.0, skip=(0, 1)),
        "bottom": fem.Boundary(field[0], fy=0.0, skip=(1, 0)),
        "top": fem.Boundary(field[0], fy=HEIGHT, skip=(1, 0), value=0.0),
    }

    # 3. Loads: the confining pressure on the right side, a dead load that keeps the initial
    #    stress in equilibrium.
    side = fem.RegionQuadraticQuadBoundary(mesh, mask=np.isclose(x, WIDTH))
    confinement = abstract_fe.dead_pressure(field, side, P0)

    # 4. Material: one model per quadrature point from the factory, from an isotropic stress p0.
    material = abstract_fe.ModelMaterial(
        lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), initial_stress=[P0, P0, P0, 0.0, 0.0, 0.0]
    )
    solid = material.solid(field)

    # 5. Load steps: the platen to 2 % vertical strain in 10 steps; record the vertical stress
    #    (the platen's reaction over the width; felupe's forces are tension positive).
    top = np.isclose(y, HEIGHT)
    ramp = {boundaries["top"]: -0.02 * HEIGHT * np.linspace(0.0, 1.0, 11)[1:]}

    def record():
        force = solid.results.force if solid.results.force is not None else solid.assemble.vector(field)
        return {
            "strain": -float(np.mean(field[0].values[top, 1])) / HEIGHT,
            "sigma_v": -float(np.sum(force.toarray().reshape(-1, 2)[top, 1])) / WIDTH,
        }

    history = abstract_fe.run_steps(field, [solid, confinement], boundaries, ramp, record=record)

    curve = history.arrays()
    limit = P0 + 2.0 * SIGMA_Y / np.sqrt(3.0)
    print(
        f"plane-strain block, E = {E:g}, nu = {NU}, sigma_y = {SIGMA_Y}, p0 = {P0}; "
        f"limit p0 + 2 sigma_y / sqrt(3) = {limit:.4f}"
    )
    print(f"{'step':>4} {'strain':>8} {'sigma_v':>9} {'Newton':>6}")
    for i, (strain, sigma_v) in enumerate(zip(curve["strain"], curve["sigma_v"])):
        print(f"{i:4d} {strain:8.4f} {sigma_v:9.4f} {history.step_iterations[i - 1] if i else 0:6d}")
    error = curve["sigma_v"][-1] / limit - 1.0
    print(f"vertical stress at the end {curve['sigma_v'][-1]:.4f}: {error:+.2e} relative to the limit")
    p, q = material.p_q(solid.results.statevars)
    print(
        f"every point yielding: {bool(material.yielding(solid.results.statevars).all())}, "
        f"q = {q.min():.4f} .. {q.max():.4f} (sigma_y = {SIGMA_Y})"
    )
    return error


if __name__ == "__main__":
    main()
