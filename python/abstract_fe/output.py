"""Fields of a finished analysis: p', q and the plastic zone at the points of the mesh, contour
plots of them (matplotlib) and a VTK file for ParaView (meshio)."""

from __future__ import annotations

from pathlib import Path

import numpy as np
from numpy.typing import NDArray

from abstract_lab._docstrings import fill

__all__ = ["point_fields", "cell_fields", "contour_plots", "write_vtk", "to_points"]


# The solid that the post-processing functions take.
_SOLID = {
    "solid": """
        solid : felupe.SolidBody
            A solid whose material is a :class:`~abstract_fe.ModelMaterial`.
        """,
}

# The examples' block: perfectly plastic von Mises pressed down to 5 % vertical strain in five
# steps (see run_steps), a solid whose every point has yielded.
_BLOCK = {
    "block": """
    >>> import felupe as fem, numpy as np, abstract_fe, abstract_models
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()           # 4 cells, 8-node quads
    >>> field = fem.FieldContainer([fem.FieldPlaneStrain(abstract_fe.region_quad8(mesh), dim=2)])
    >>> material = abstract_fe.ModelMaterial(lambda: abstract_models.VonMises(E=1e4, nu=0.3, sigma_y=10.0, H=0.0))
    >>> solid = material.solid(field)
    >>> boundaries = {"left": fem.Boundary(field[0], fx=0.0, skip=(0, 1)),
    ...               "bottom": fem.Boundary(field[0], fy=0.0, skip=(1, 0)),
    ...               "top": fem.Boundary(field[0], fy=1.0, skip=(1, 0))}
    >>> ramp = {boundaries['top']: -0.01 * np.arange(1, 6)}                         # the top down to 5 % strain
    >>> history = abstract_fe.run_steps(field, [solid], boundaries, ramp)
        """,
}


@fill(_SOLID, _BLOCK)
def cell_fields(solid) -> dict[str, NDArray[np.float64]]:
    """Per-cell means over the quadrature points.

    Parameters
    ----------
    {solid}

    Returns
    -------
    dict of str to numpy.ndarray
        p', q, the six stresses (compression positive), the model's state variables and the
        fractions of points that are yielding now and that have yielded, one value per cell.

    Examples
    --------
    {block}
    >>> fields = abstract_fe.cell_fields(solid)
    >>> print(sorted(fields), fields['q'].shape)
    ['p_prime', 'q', 'sigma_prime_xx', 'sigma_prime_xy', 'sigma_prime_xz', 'sigma_prime_yy', 'sigma_prime_yz', 'sigma_prime_zz', 'state_0', 'yielded', 'yielding'] (4,)
    """
    material = solid.umat
    statevars = solid.results.statevars
    p, q = material.p_q(statevars)
    fields = {
        "p_prime": p.mean(axis=0),
        "q": q.mean(axis=0),
        "yielding": material.yielding(statevars).mean(axis=0),
        "yielded": material.yielded(statevars).mean(axis=0),
    }
    stress = material.stress(statevars).mean(axis=1)
    for name, row in zip(("xx", "yy", "zz", "xy", "xz", "yz"), stress):
        fields[f"sigma_prime_{name}"] = row
    for i, row in enumerate(material.state_variables(statevars).mean(axis=1)):
        fields[f"state_{i}"] = row
    return fields


def to_points(values: NDArray, region) -> NDArray[np.float64]:
    """Values at the quadrature points to the mesh points, averaged over the cells that share a
    point.

    On quadrilaterals with 2 x 2 Gauss points the bilinear interpolant through the four points
    is evaluated at the corners (mid-side nodes of 8-node quads take the mean of their two
    corners); other elements take the cell mean.

    Parameters
    ----------
    values : numpy.ndarray, shape (points per cell, cells)
        Values at the quadrature points.
    region : felupe.Region
        The region they belong to.

    Returns
    -------
    numpy.ndarray, shape (mesh points,)

    Examples
    --------
    A field linear in x, known at the Gauss points, comes back exactly at every node:

    >>> import felupe as fem, numpy as np, abstract_fe
    >>> mesh = fem.Rectangle(b=(1.0, 1.0), n=(3, 3)).add_midpoints_edges()           # 4 cells, 8-node quads
    >>> region = abstract_fe.region_quad8(mesh)
    >>> x_at_gauss_points = fem.Field(region, values=mesh.points[:, 0].copy()).interpolate()
    >>> x_at_nodes = abstract_fe.to_points(x_at_gauss_points, region)
    >>> print(x_at_gauss_points.shape, x_at_nodes.shape, bool(np.allclose(x_at_nodes, mesh.points[:, 0])))
    (4, 4) (21,) True
    """
    mesh = region.mesh
    values = np.asarray(values, dtype=float)
    nq, nc = values.shape
    gauss = np.asarray(region.quadrature.points)
    if nq == 4 and mesh.cells.shape[1] in (4, 8) and gauss.shape == (4, 2):
        corners = np.asarray(region.element.points)[:4]
        g = np.abs(gauss).max()
        # N_j(corner) = (1 + xi xi_j / g^2)(1 + eta eta_j / g^2) / 4 with (xi_j, eta_j) = gauss[j]
        M = (
            (1.0 + np.outer(corners[:, 0], gauss[:, 0]) / g**2)
            * (1.0 + np.outer(corners[:, 1], gauss[:, 1]) / g**2)
            / 4.0
        )
        at_nodes = M @ values  # (4 corners, cells)
        if mesh.cells.shape[1] == 8:
            mid = 0.5 * (at_nodes + np.roll(at_nodes, -1, axis=0))
            at_nodes = np.vstack([at_nodes, mid])
    else:
        at_nodes = np.broadcast_to(values.mean(axis=0), mesh.cells.shape[::-1])
    total = np.zeros(mesh.npoints)
    count = np.zeros(mesh.npoints)
    np.add.at(total, mesh.cells.T, at_nodes)
    np.add.at(count, mesh.cells.T, 1.0)
    return total / np.maximum(count, 1.0)


@fill(_SOLID, _BLOCK)
def point_fields(solid) -> dict[str, NDArray[np.float64]]:
    """p', q and the yielded fraction at the mesh points (see :func:`to_points`).

    Parameters
    ----------
    {solid}

    Returns
    -------
    dict of str to numpy.ndarray
        "p_prime", "q" and "yielded", one value per mesh point.

    Examples
    --------
    The block of :func:`abstract_fe.run_steps`'s example, perfectly plastic: q is the yield
    stress at every node.

    {block}
    >>> fields = abstract_fe.point_fields(solid)
    >>> print(sorted(fields), fields['q'].shape)
    ['p_prime', 'q', 'yielded'] (21,)
    >>> print(round(float(fields['q'].min()), 6), round(float(fields['q'].max()), 6), fields['yielded'].min())
    10.0 10.0 1.0
    """
    material = solid.umat
    statevars = solid.results.statevars
    region = solid.field[0].region
    p, q = material.p_q(statevars)
    return {
        "p_prime": to_points(p, region),
        "q": to_points(q, region),
        "yielded": to_points(material.yielded(statevars).astype(float), region),
    }


def _triangles(mesh):
    # Corner nodes of each 4- or 8-node quadrilateral, split along one diagonal.
    quads = mesh.cells[:, :4]
    return np.vstack([quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])


@fill(_SOLID, _BLOCK)
def contour_plots(solid, path: str | Path | None = None, *, title: str = "", scale: float = 0.0):
    """Three contour plots side by side: p', q (both compression positive) and the plastic zone
    (points that have yielded in grey, those yielding in the last increment in red).

    Parameters
    ----------
    {solid}
    path : str or pathlib.Path, optional
        Where to save the figure (its folder is created).
    title : str, optional
        Title of the figure.
    scale : float, optional
        Magnification of the displacements for the deformed shape (default 0: undeformed).

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    p', q and the plastic zone of the block of :func:`abstract_fe.run_steps`'s example:

    {block}
    >>> figure = abstract_fe.contour_plots(solid, title='block at 5 % vertical strain')
    >>> print([ax.get_title() for ax in figure.axes[:3]])
    ["p' (compression positive)", 'q', 'plastic zone (grey: yielded)']
    """
    import matplotlib

    if path is not None:
        matplotlib.use("Agg", force=False)
    import matplotlib.pyplot as plt
    import matplotlib.tri as mtri

    mesh = solid.field[0].region.mesh
    xy = mesh.points + scale * solid.field[0].values
    triangulation = mtri.Triangulation(xy[:, 0], xy[:, 1], _triangles(mesh))
    fields = point_fields(solid)
    figure, axes = plt.subplots(1, 3, figsize=(15, 4.6), constrained_layout=True)
    for ax, key, label in zip(axes[:2], ("p_prime", "q"), ("p' (compression positive)", "q")):
        shown = ax.tricontourf(triangulation, fields[key], levels=20, cmap="viridis")
        figure.colorbar(shown, ax=ax, label=label)
        ax.set_title(label)
    ax = axes[2]
    ax.tricontourf(triangulation, fields["yielded"], levels=[0.5, 1.01], colors=["0.25"])
    material = solid.umat
    statevars = solid.results.statevars
    region = solid.field[0].region
    # Quadrature points in the (deformed) mesh: interpolate the point coordinates.
    x_q = np.einsum("ca...,aqc->...qc", xy[mesh.cells], region.h)
    now = material.yielding(statevars)
    ax.scatter(x_q[0][now], x_q[1][now], s=4, c="tab:red", label="yielding in the last increment")
    ax.triplot(triangulation, lw=0.1, color="0.6")
    ax.set_title("plastic zone (grey: yielded)")
    if now.any():
        ax.legend(loc="lower right", fontsize=8)
    for ax in axes:
        ax.set_aspect("equal")
        ax.set_xlabel("x")
        ax.set_ylabel("y")
    if title:
        figure.suptitle(title)
    if path is not None:
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        figure.savefig(path, dpi=120)
    return figure


@fill(_SOLID, _BLOCK)
def write_vtk(path: str | Path, solid) -> Path:
    """Write the mesh with the displacements, the point fields (p', q, yielded) and the cell
    fields of :func:`cell_fields` to a VTK unstructured-grid file (.vtu) for ParaView.

    Parameters
    ----------
    path : str or pathlib.Path
        The file (its folder is created).
    {solid}

    Returns
    -------
    pathlib.Path
        The file written.

    Examples
    --------
    {block}
    >>> import tempfile, pathlib
    >>> path = abstract_fe.write_vtk(pathlib.Path(tempfile.mkdtemp()) / 'block.vtu', solid)
    >>> print(path.name, path.stat().st_size > 0)
    block.vtu True
    """
    import meshio

    mesh = solid.field[0].region.mesh
    displacement = solid.field[0].values
    if displacement.shape[1] == 2:
        displacement = np.hstack([displacement, np.zeros((len(displacement), 1))])
    points = mesh.points if mesh.points.shape[1] == 3 else np.hstack([mesh.points, np.zeros((mesh.npoints, 1))])
    point_data = {"displacement": displacement, **point_fields(solid)}
    cell_data = {key: [value] for key, value in cell_fields(solid).items()}
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    meshio.Mesh(points, [(mesh.cell_type, mesh.cells)], point_data=point_data, cell_data=cell_data).write(path)
    return path
