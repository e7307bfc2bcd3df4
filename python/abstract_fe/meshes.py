"""Plane-strain meshes of 8-node quadrilaterals (felupe) for the two reference problems: a quarter
of a thick-walled cylinder and the half domain under a strip footing, graded towards where the
stresses change fastest."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

__all__ = ["quarter_ring", "footing_domain", "graded", "region_quad8"]


def graded(start: float, stop: float, n: int, ratio: float = 1.0) -> NDArray[np.float64]:
    """n + 1 coordinates from start to stop whose spacing grows geometrically from one element to
    the next.

    Parameters
    ----------
    start, stop : float
        The first and the last coordinate.
    n : int
        Number of elements, at least 1.
    ratio : float, optional
        Width of an element over that of the one before (default 1: uniform).

    Returns
    -------
    numpy.ndarray, shape (n + 1,)

    Raises
    ------
    ValueError
        When n < 1.

    Examples
    --------
    Three elements, each twice as wide as the one before:

    >>> import abstract_fe
    >>> abstract_fe.graded(0.0, 7.0, 3, ratio=2.0)
    array([0., 1., 3., 7.])
    """
    if n < 1:
        raise ValueError(f"Need at least one element; got n = {n}.")
    widths = ratio ** np.arange(n)
    x = np.concatenate([[0.0], np.cumsum(widths)]) / widths.sum()
    return start + (stop - start) * x


def _quad8(mesh):
    return mesh.add_midpoints_edges()


def quarter_ring(a: float, b: float, n_radial: int, n_hoop: int, ratio: float = 1.0):
    """Quarter of the ring a <= r <= b in the first quadrant, 8-node quads; the nodes lie on
    the exact circles (mid-side nodes included).

    Parameters
    ----------
    a, b : float
        Inner and outer radius.
    n_radial, n_hoop : int
        Elements through the wall and around the quarter.
    ratio : float, optional
        Grading of the radial elements (see :func:`graded`; default 1: uniform).

    Returns
    -------
    felupe.Mesh

    Examples
    --------
    >>> import numpy as np, abstract_fe
    >>> mesh = abstract_fe.quarter_ring(1.0, 2.0, n_radial=4, n_hoop=3)
    >>> r = np.hypot(*mesh.points.T)
    >>> print(mesh.ncells, mesh.cell_type, round(float(r.min()), 12), round(float(r.max()), 12))
    12 quad8 1.0 2.0
    """
    import felupe as fem

    r = graded(a, b, n_radial, ratio)
    theta = np.linspace(0.0, np.pi / 2.0, n_hoop + 1)
    mesh = _quad8(fem.mesh.Grid(r, theta))
    rr, tt = mesh.points[:, 0].copy(), mesh.points[:, 1].copy()
    mesh.points[:, 0] = rr * np.cos(tt)
    mesh.points[:, 1] = rr * np.sin(tt)
    # Clean zeros on the symmetry axes (cos(pi/2) is 6e-17).
    mesh.points[np.isclose(tt, np.pi / 2.0), 0] = 0.0
    return mesh


def footing_domain(
    half_width: float,
    width: float,
    depth: float,
    n_footing: int,
    n_side: int,
    n_depth: int,
    ratio_side: float = 1.2,
    ratio_depth: float = 1.2,
    ratio_footing: float = 1.15,
):
    """Half domain 0 <= x <= width, -depth <= y <= 0 under a strip footing at the surface, 8-node
    quads growing away from the edge of the footing (where the stresses are singular).

    Parameters
    ----------
    half_width : float
        Half width of the footing.
    width, depth : float
        Extent of the domain.
    n_footing, n_side, n_depth : int
        Elements under the footing, beside it and down.
    ratio_side, ratio_depth, ratio_footing : float, optional
        Their gradings (see :func:`graded`).

    Returns
    -------
    felupe.Mesh

    Examples
    --------
    >>> import abstract_fe
    >>> mesh = abstract_fe.footing_domain(1.0, 10.0, 5.0, n_footing=4, n_side=8, n_depth=8)
    >>> print(mesh.ncells, mesh.points.min(axis=0), mesh.points.max(axis=0))
    96 [ 0. -5.] [10.  0.]
    """
    import felupe as fem

    under = half_width - graded(0.0, half_width, n_footing, ratio_footing)[::-1]
    x = np.concatenate([under, graded(half_width, width, n_side, ratio_side)[1:]])
    y = -graded(0.0, depth, n_depth, ratio_depth)[::-1]
    return _quad8(fem.mesh.Grid(x, y))


def region_quad8(mesh):
    """felupe region of 8-node quads with 2 x 2 Gauss points (reduced integration), which keeps
    the elements free of locking in nearly incompressible plastic flow.

    Parameters
    ----------
    mesh : felupe.Mesh
        A mesh of 8-node quadrilaterals.

    Returns
    -------
    felupe.RegionQuadraticQuad

    Examples
    --------
    Four points per cell:

    >>> import felupe as fem, abstract_fe
    >>> region = abstract_fe.region_quad8(fem.Rectangle(n=(3, 3)).add_midpoints_edges())
    >>> print(region.mesh.ncells, region.quadrature.npoints)
    4 4
    """
    import felupe as fem

    return fem.RegionQuadraticQuad(mesh, quadrature=fem.GaussLegendre(order=1, dim=2))
