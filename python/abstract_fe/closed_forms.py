"""Closed-form solutions of the two boundary-value problems of the examples, to check the finite
element results against: the thick-walled cylinder under internal pressure and the rigid strip
footing (Prandtl's N_c on undrained clay; the bearing capacity factors of a frictional soil).

Pressures and stresses in the usual engineering sense (a positive internal pressure pushes the
wall outwards); displacements positive outwards.

This module was called ``abstract_fe.reference``; the old name imports for one release, with a
DeprecationWarning.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

from abstract_lab._docstrings import fill

__all__ = ["ThickCylinder", "PRANDTL_NC", "bearing_capacity_factors"]

#: Bearing capacity factor of a rigid strip footing on weightless undrained clay (Prandtl).
PRANDTL_NC = 2.0 + math.pi


def bearing_capacity_factors(phi: float) -> tuple[float, float]:
    """N_c and N_q of a strip footing on a weightless Mohr-Coulomb soil of friction angle phi,
    rough or smooth base alike (exact for associated flow): Reissner's
    N_q = exp(pi tan phi) tan^2(pi/4 + phi/2) and Prandtl's N_c = (N_q - 1) cot phi, which
    tends to 2 + pi as phi tends to 0.

    Parameters
    ----------
    phi : float
        Friction angle in degrees, 0 <= phi < 90.

    Returns
    -------
    N_c, N_q : float

    Raises
    ------
    ValueError
        A friction angle outside [0, 90) or not finite.

    Examples
    --------
    The tabulated values at 30 degrees:

    >>> import abstract_fe
    >>> N_c, N_q = abstract_fe.bearing_capacity_factors(30.0)
    >>> print(f"{N_c:.2f} {N_q:.2f}")
    30.14 18.40
    """
    if not (isinstance(phi, (int, float, np.integer, np.floating)) and 0.0 <= phi < 90.0):
        raise ValueError(f"phi must be a friction angle in degrees, 0 <= phi < 90; got {phi!r}.")
    if phi == 0.0:
        return PRANDTL_NC, 1.0
    t = math.tan(math.radians(phi))
    N_q = math.exp(math.pi * t) * math.tan(math.pi / 4.0 + math.radians(phi) / 2.0) ** 2
    return (N_q - 1.0) / t, N_q


# The argument and result of the closed forms along the expansion of the plastic zone.
_PLASTIC_ZONE = {
    "c": """
        c : array_like
            Radius of the plastic zone, a <= c <= b.

        Returns
        -------
        numpy.ndarray
        """,
}


class ThickCylinder:
    """Elastic-perfectly plastic thick-walled cylinder in plane strain under internal pressure
    (Hill, The Mathematical Theory of Plasticity, ch. V).

    In the plastic zone a <= r <= c the axial stress is taken as the mean of the radial and
    hoop stresses, which is exact for nu = 1/2 and very close to the von Mises solution for nu
    near it; the elastic ring c <= r <= b follows Lame's solution.

    Parameters
    ----------
    a, b : float
        Inner and outer radius, 0 < a < b.
    E, nu : float
        Young's modulus and Poisson's ratio.
    sigma_y : float
        Von Mises yield stress (shear yield stress k = sigma_y / sqrt(3)).

    Raises
    ------
    ValueError
        Unless 0 < a < b.

    Examples
    --------
    The limit pressure (2/sqrt 3) sigma_y ln(b/a), and the pressure at which the plastic zone
    reaches radius c:

    >>> import numpy as np, abstract_fe
    >>> cylinder = abstract_fe.ThickCylinder(1.0, 2.0, E=210e3, nu=0.49, sigma_y=240.0)
    >>> print(round(cylinder.limit_pressure, 3), round(2 / np.sqrt(3) * 240.0 * np.log(2.0), 3))
    192.091 192.091
    >>> print(np.round(cylinder.pressure([1.0, 1.5, 2.0]), 3))
    [103.923 172.988 192.091]
    """

    def __init__(self, a: float, b: float, E: float, nu: float, sigma_y: float):
        if not 0.0 < a < b:
            raise ValueError(f"Need 0 < a < b; got a = {a}, b = {b}.")
        self.a, self.b, self.E, self.nu, self.sigma_y = a, b, E, nu, sigma_y
        self.k = sigma_y / math.sqrt(3.0)

    @property
    def yield_pressure(self) -> float:
        """Internal pressure at first yield of the inner wall, k (1 - a^2/b^2)."""
        return self.k * (1.0 - self.a**2 / self.b**2)

    @property
    def limit_pressure(self) -> float:
        """Collapse pressure, (2/sqrt 3) sigma_y ln(b/a)."""
        return 2.0 * self.k * math.log(self.b / self.a)

    @fill(_PLASTIC_ZONE)
    def pressure(self, c: ArrayLike) -> NDArray[np.float64]:
        """Internal pressure with the plastic zone reaching radius c.

        Parameters
        ----------
        {c}
        """
        c = np.asarray(c, dtype=float)
        return self.k * (2.0 * np.log(c / self.a) + 1.0 - c**2 / self.b**2)

    @fill(_PLASTIC_ZONE)
    def inner_displacement(self, c: ArrayLike) -> NDArray[np.float64]:
        """Radial displacement of the inner wall with the plastic zone reaching radius c.

        Parameters
        ----------
        {c}
        """
        a, b, E, nu, k = self.a, self.b, self.E, self.nu, self.k
        c = np.asarray(c, dtype=float)
        # Elastic ring c..b with yield at its inner face: sigma_r = A - B/r^2, B = k c^2, A = B/b^2.
        B = k * c**2
        A = B / b**2
        u_c = (1.0 + nu) / E * ((1.0 - 2.0 * nu) * A * c + B / c)
        # Plastic zone: (1/r) d(r u)/dr = (1 + nu)(1 - 2 nu)/E (sigma_r + sigma_theta), with
        # sigma_r = -p + 2 k ln(r/a) and sigma_theta = sigma_r + 2 k; integrated from a to c.
        p = self.pressure(c)
        integral = 2.0 * k * c**2 * np.log(c / a) - p * (c**2 - a**2)
        return (c * u_c - (1.0 + nu) * (1.0 - 2.0 * nu) / E * integral) / a

    def elastic_inner_displacement(self, p: ArrayLike) -> NDArray[np.float64]:
        """Radial displacement of the inner wall of the elastic cylinder (Lame, plane strain).

        Parameters
        ----------
        p : array_like
            Internal pressure.

        Returns
        -------
        numpy.ndarray
        """
        a, b, E, nu = self.a, self.b, self.E, self.nu
        p = np.asarray(p, dtype=float)
        A = p * a**2 / (b**2 - a**2)
        B = A * b**2
        return (1.0 + nu) / E * ((1.0 - 2.0 * nu) * A * a + B / a)

    def pressure_at_displacement(self, u_a: ArrayLike) -> NDArray[np.float64]:
        """Internal pressure for a given inner-wall displacement.

        Elastic below first yield, then the plastic radius c solved from
        ``inner_displacement(c) = u_a`` (it grows monotonically with c), up to the limit
        pressure when the whole wall is plastic.  Needs SciPy.

        Parameters
        ----------
        u_a : array_like
            Radial displacement of the inner wall.

        Returns
        -------
        numpy.ndarray
            Of the shape of ``u_a``.
        """
        from scipy.optimize import brentq

        u = np.atleast_1d(np.asarray(u_a, dtype=float))
        u_yield = float(self.elastic_inner_displacement(self.yield_pressure))
        u_limit = float(self.inner_displacement(self.b))
        out = np.empty_like(u)
        for i, value in enumerate(u):
            if value <= u_yield:
                out[i] = self.yield_pressure * value / u_yield
            elif value >= u_limit:
                out[i] = self.limit_pressure
            else:
                c = brentq(lambda r: float(self.inner_displacement(r)) - value, self.a, self.b, xtol=1e-14, rtol=1e-14)
                out[i] = float(self.pressure(c))
        return out.reshape(np.shape(u_a))
