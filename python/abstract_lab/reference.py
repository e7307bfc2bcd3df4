"""Modified Cam Clay and von Mises as in the textbook, written once in Python: the formulas of the
native models of ``abstract_models``, as plain functions and as models (subclasses of
``abstract.Elastoplastic``) that give the native models' numbers.

The functions evaluate the same expressions as the C++ models, operation for operation, so the
Python models below, a NumPy integration built on the functions and the native models agree to
the last bit or to round-off.  The compiled counterparts are in :mod:`abstract_jit.models`.

Conventions: compression positive; Voigt order xx, yy, zz, xy, xz, yz; the shear entries of a
gradient are derivatives with respect to the independent shear stress (twice the tensor
component), the counterpart of engineering shear strains.

The names of the parameters, their defaults, the state variables and the scaling of f are those
of :mod:`abstract_lab.definitions`, which every version of the two models shares.

Modified Cam Clay (state variable p'_c, specific volume v = 1 + e0 held constant, or the void
ratio following the total volumetric strain, state [p'_c, e])::

    p'   = (sigma'_xx + sigma'_yy + sigma'_zz) / 3,      q = sqrt(3 J_2)
    f    = q^2 + M^2 p' (p' - p'_c)                      yield function, associated flow
    dp'_c = p'_c v / (lambda - kappa) deps_vol^p         hardening
    K    = p' (exp(v deps_vol / kappa) - 1) / deps_vol   secant over the increment (v p' / kappa at 0)
    G    = 3 K (1 - 2 nu) / (2 (1 + nu))  or a constant G

Von Mises with linear hardening (state variable sigma_y): f = q - sigma_y, associated flow,
dsigma_y = H deps_eq^p, constant isotropic elasticity from E and nu.

:class:`abstract_lab.models.ModifiedCamClay` is the workbench's model, written with the helpers of
``abstract.Model`` (the void ratio updated with the strain by default); the models here are the
native models' formulas, operation for operation.
"""

from __future__ import annotations

import math
from typing import Any, cast

import numpy as np
from numpy.typing import ArrayLike, NDArray

import abstract
import abstract_records

from ._docstrings import fill
from .definitions import MODIFIED_CAM_CLAY, VON_MISES

__all__ = [
    "voigt_to_tensor",
    "tensor_to_voigt",
    "stress_components",
    "bulk_modulus",
    "yield_function",
    "gradient_and_hardening",
    "ModifiedCamClay",
    "VonMises",
]

FloatArray = NDArray[np.float64]

#: Voigt index of each entry of a symmetric 3x3 tensor (xx, yy, zz, xy, xz, yz).
VOIGT_INDEX = np.array([[0, 3, 4], [3, 1, 5], [4, 5, 2]])


def voigt_to_tensor(v: ArrayLike) -> FloatArray:
    """The symmetric 3x3 tensor of Voigt components, shear entries copied as they are.

    Parameters
    ----------
    v : array_like, shape (6, ...)
        Components xx, yy, zz, xy, xz, yz (further axes are carried along).

    Returns
    -------
    numpy.ndarray, shape (3, 3, ...)
        The tensor (a new array).

    Examples
    --------
    >>> from abstract_lab.reference import voigt_to_tensor
    >>> voigt_to_tensor([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    array([[1., 4., 5.],
           [4., 2., 6.],
           [5., 6., 3.]])
    """
    tensor: FloatArray = np.asarray(v, dtype=float)[VOIGT_INDEX]
    return tensor


def tensor_to_voigt(t: ArrayLike) -> FloatArray:
    """The Voigt components (xx, yy, zz, xy, xz, yz) of a symmetric 3x3 tensor (upper triangle).

    Parameters
    ----------
    t : array_like, shape (3, 3)

    Returns
    -------
    numpy.ndarray, shape (6,)

    Examples
    --------
    >>> from abstract_lab.reference import tensor_to_voigt, voigt_to_tensor
    >>> tensor_to_voigt(voigt_to_tensor([1.0, 2.0, 3.0, 4.0, 5.0, 6.0]))
    array([1., 2., 3., 4., 5., 6.])
    """
    t = np.asarray(t, dtype=float)
    return np.array([t[0, 0], t[1, 1], t[2, 2], t[0, 1], t[0, 2], t[1, 2]])


def stress_components(sigma_prime: FloatArray) -> tuple[float, ...]:
    """(s_xx, s_yy, s_zz, s_xy, s_xz, s_yz, p', q^2) of a symmetric 3x3 stress (upper triangle).

    q^2 = ((s_xx - s_yy)^2 + (s_yy - s_zz)^2 + (s_zz - s_xx)^2) / 2 + 3 (s_xy^2 + s_xz^2 + s_yz^2).

    Parameters
    ----------
    sigma_prime : numpy.ndarray, shape (3, 3)

    Returns
    -------
    tuple of float
    """
    (xx, xy, xz), (_, yy, yz), (_, _, zz) = np.asarray(sigma_prime).tolist()
    p = (xx + yy + zz) / 3.0
    d1, d2, d3 = xx - yy, yy - zz, zz - xx
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz)
    return xx, yy, zz, xy, xz, yz, p, q2


def bulk_modulus(sigma_prime: FloatArray, Delta_epsilon: FloatArray, v: float, kappa: float) -> float:
    """Secant bulk modulus of v dp'/p' = deps_vol / kappa over the increment; tangent v p'/kappa
    when the volumetric strain of the increment is zero.

    Parameters
    ----------
    sigma_prime : numpy.ndarray, shape (3, 3)
        Stress at the start of the increment.
    Delta_epsilon : numpy.ndarray, shape (3, 3)
        Strain increment (only its trace is used).
    v : float
        Specific volume 1 + e.
    kappa : float
        Slope of the unloading-reloading line in v-ln p'.

    Returns
    -------
    float
    """
    p = (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0
    Delta_epsilon_vol = Delta_epsilon[0, 0] + Delta_epsilon[1, 1] + Delta_epsilon[2, 2]
    K: float = (
        p * math.expm1(v * Delta_epsilon_vol / kappa) / Delta_epsilon_vol if Delta_epsilon_vol != 0.0 else v * p / kappa
    )
    return K


def yield_function(sigma_prime: FloatArray, pc: float, M: float) -> float:
    """Modified Cam Clay's f = q^2 + M^2 p' (p' - p'_c).

    Parameters
    ----------
    sigma_prime : numpy.ndarray, shape (3, 3)
    pc : float
        Preconsolidation pressure p'_c.
    M : float
        Slope of the critical state line in p'-q.

    Returns
    -------
    float

    Examples
    --------
    Negative inside the surface, zero on it (here at p' = pc on the hydrostatic axis):

    >>> import numpy as np
    >>> from abstract_lab.reference import yield_function
    >>> print(yield_function(np.diag([100.0, 100.0, 100.0]), 200.0, 1.2), yield_function(np.diag([200.0, 200.0, 200.0]), 200.0, 1.2))
    -14400.0 0.0
    """
    *_, p, q2 = stress_components(sigma_prime)
    return q2 + M * M * p * (p - pc)


def gradient_and_hardening(
    sigma_prime: FloatArray, pc: float, M: float, v: float, lambda_: float, kappa: float
) -> tuple[FloatArray, float, float]:
    """Modified Cam Clay's gradient df/dsigma' (also the flow direction), hardening modulus H and
    state change per unit multiplier B (dp'_c = -delta_lambda B).

    Parameters
    ----------
    sigma_prime : numpy.ndarray, shape (3, 3)
    pc, M, v, lambda_, kappa : float
        p'_c, the critical state slope, the specific volume and the slopes of the normal
        compression and unloading-reloading lines.

    Returns
    -------
    a : numpy.ndarray, shape (3, 3)
        df/dsigma' with shear entries doubled.
    H : float
        df/dp'_c times B.
    B : float
    """
    xx, yy, zz, xy, xz, yz, p, _ = stress_components(sigma_prime)
    df_dp = M * M * (2.0 * p - pc)
    third = df_dp / 3.0
    # df/dsigma' = df/dp' I/3 + df/dq dq/dsigma' = df/dp' I/3 + 3 s, shear entries doubled.
    a = np.array(
        [
            [3.0 * (xx - p) + third, 6.0 * xy, 6.0 * xz],
            [6.0 * xy, 3.0 * (yy - p) + third, 6.0 * yz],
            [6.0 * xz, 6.0 * yz, 3.0 * (zz - p) + third],
        ]
    )
    B = -pc * v / (lambda_ - kappa) * df_dp  # the plastic volumetric strain per unit multiplier is df/dp'
    H = -M * M * p * B  # df/dpc times B
    return a, H, B


@fill(parameters=MODIFIED_CAM_CLAY.docstring())
class ModifiedCamClay(abstract.Elastoplastic):
    """Modified Cam Clay with the native model's formulas (see the module): the parameters, state
    layouts and yield function of :data:`abstract_lab.definitions.MODIFIED_CAM_CLAY`.

    Parameters
    ----------
    {parameters}
    void_ratio : {"fixed", "updated"}, optional
        "fixed" (default): v = 1 + e0 throughout, state [p'_c]. "updated": the void ratio follows
        the total volumetric strain, de = -(1 + e) d eps_vol, state [p'_c, e].

    Raises
    ------
    TypeError
        A parameter given under two of its names, or not exactly one of ``nu`` and ``G``.
    ValueError
        ``void_ratio`` neither "fixed" nor "updated".

    Examples
    --------
    The native model's numbers, whichever names the parameters are given by:

    >>> import numpy as np, abstract_models
    >>> from abstract_lab.reference import ModifiedCamClay
    >>> python = ModifiedCamClay(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=130.0, void_ratio="updated")
    >>> native = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0,
    ...                                          void_ratio="updated")
    >>> path = np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (50, 1))
    >>> for model in (python, native):
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0, 0, 0])
    >>> print(python.state_variable_names, np.array_equal(abstract_models.integrate_path(python, path)[1],
    ...                                                   abstract_models.integrate_path(native, path)[1]))
    ('pc', 'e') True
    """

    def __init__(
        self,
        *,
        M: float,
        lambda_: float | None = None,
        lam: float | None = None,
        kappa: float,
        nu: float | None = None,
        G: float | None = None,
        e0: float,
        pc: float | None = None,
        pc0: float | None = None,
        void_ratio: str = "fixed",
    ) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        given = MODIFIED_CAM_CLAY.keywords(dict(lambda_=lambda_, lam=lam, nu=nu, G=G, pc=pc, pc0=pc0))
        if "pc" not in given:
            raise TypeError("Give exactly one of pc and pc0.")
        if "lambda_" not in given:
            raise TypeError("Give exactly one of lambda_ and lam.")
        if void_ratio not in MODIFIED_CAM_CLAY.state_variables:
            raise ValueError(f'void_ratio must be "fixed" or "updated"; got {void_ratio!r}.')
        self.M = M
        self.lambda_ = float(given["lambda_"])
        self.kappa = kappa
        self.nu = float(given.get("nu", MODIFIED_CAM_CLAY.unset["nu"]))  # unused when G is given
        self.G = cast("float | None", given.get("G"))
        self.e0 = e0
        self.void_ratio = void_ratio
        self.updated = void_ratio == "updated"
        self.state_variable_names = MODIFIED_CAM_CLAY.state_variables[void_ratio]
        self.state_variable_units = MODIFIED_CAM_CLAY.state_variable_units[void_ratio]
        self.e = e0  # the current void ratio (e0 throughout when it is fixed)
        self.v = 1.0 + e0  # specific volume
        self.pc = float(given["pc"])
        self.set_model_name("ModifiedCamClay")
        if self.updated:
            # The core calls compute_total_strain_state twice an increment for a class that defines
            # it: only this subclass does, so that the model with the void ratio fixed (the
            # native model's default) runs without those calls.
            self.__class__ = _UpdatedVoidRatio

    def get_state_variables(self) -> FloatArray:
        return np.array([self.pc, self.e]) if self.updated else np.array([self.pc])

    def set_state_variables(self, state: ArrayLike) -> None:
        state = np.asarray(state, dtype=float)
        self.pc = float(state[0])
        if self.updated:
            self.e = float(state[1])
            self.v = 1.0 + self.e  # the stiffness of the increment being solved uses it (its middle)

    def compute_D_e(self, sigma_prime: Any, Delta_epsilon: Any) -> FloatArray:
        K = bulk_modulus(sigma_prime, Delta_epsilon, self.v, self.kappa)
        G = self.G if self.G is not None else 3.0 * K * (1.0 - 2.0 * self.nu) / (2.0 * (1.0 + self.nu))
        return self.compute_isotropic_linear_elastic_matrix(K, G)

    def compute_f(self, sigma_prime: Any, state: Any) -> float:
        return yield_function(sigma_prime, state[0], self.M)

    def compute_derivatives(self, sigma_prime: Any, state: Any) -> abstract_records.Derivatives:
        # The void ratio of the state handed over (the middle of the increment while solving).
        v = 1.0 + float(state[1]) if self.updated else self.v
        a, H, B = gradient_and_hardening(sigma_prime, float(state[0]), self.M, v, self.lambda_, self.kappa)
        # The void ratio follows the total strain (compute_total_strain_state), not the multiplier.
        zeros = [0.0] if self.updated else []
        return abstract_records.Derivatives(
            df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([H, *zeros]), B_s=np.array([B, *zeros])
        )


class _UpdatedVoidRatio(ModifiedCamClay):
    """:class:`ModifiedCamClay` with ``void_ratio="updated"``: the void ratio follows the total
    volumetric strain."""

    def compute_total_strain_state(
        self, start: Any, state: Any, Delta_epsilon_tilde: Any, fraction: float
    ) -> FloatArray:
        """``state`` with e set to its value after ``fraction`` of the strain increment from
        ``start``, (1 + e_start) exp(-fraction deps_vol) - 1 (dv / v = -d eps_vol integrated
        exactly)."""
        out: FloatArray = np.array(state, dtype=float)
        Delta_epsilon_vol = Delta_epsilon_tilde[0] + Delta_epsilon_tilde[1] + Delta_epsilon_tilde[2]
        out[1] = (1.0 + start[1]) * math.exp(-fraction * Delta_epsilon_vol) - 1.0
        return out


@fill(parameters=VON_MISES.docstring())
class VonMises(abstract.Elastoplastic):
    """Von Mises with linear isotropic hardening and the native model's formulas: the parameters,
    state and yield function of :data:`abstract_lab.definitions.VON_MISES`.

    f = q - sigma_y, associated flow, constant isotropic elasticity, dsigma_y = H deps_eq^p
    (= H delta_lambda). The parameters are taken as given (a softening H < 0 included).

    Parameters
    ----------
    {parameters}
    """

    state_variable_names = VON_MISES.state_variables["hardening"]
    state_variable_units = VON_MISES.state_variable_units["hardening"]

    def __init__(self, *, E: float, nu: float, sigma_y: float, H: float = 0.0) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        self.E, self.nu, self.H = E, nu, H
        self.K = E / (3.0 * (1.0 - 2.0 * nu))
        self.G = E / (2.0 * (1.0 + nu))
        self.sigma_y = sigma_y
        self.set_model_name("VonMises")

    def get_state_variables(self) -> FloatArray:
        return np.array([self.sigma_y])

    def set_state_variables(self, state: ArrayLike) -> None:
        self.sigma_y = float(np.asarray(state)[0])

    def compute_D_e(self, sigma_prime: Any, Delta_epsilon: Any) -> FloatArray:
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime: Any, state: Any) -> float:
        return math.sqrt(stress_components(sigma_prime)[7]) - float(state[0])

    def compute_derivatives(self, sigma_prime: Any, state: Any) -> abstract_records.Derivatives:
        xx, yy, zz, xy, xz, yz, p, q2 = stress_components(sigma_prime)
        q = math.sqrt(q2)
        # dq/dsigma' = 3 s / (2 q), shear entries doubled; taken as zero on the hydrostatic axis.
        a = np.zeros((3, 3))
        if q > 0.0:
            n, t = 1.5 / q, 3.0 / q
            a = np.array(
                [[n * (xx - p), t * xy, t * xz], [t * xy, n * (yy - p), t * yz], [t * xz, t * yz, n * (zz - p)]]
            )
        return abstract_records.Derivatives(
            df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([self.H]), B_s=np.array([-self.H])
        )
