"""Modified Cam Clay and von Mises as compiled model definitions: the formulas of the native
models of ``abstract_models`` (see :mod:`abstract_lab.reference` for them written out), as
functions for :func:`abstract_jit.compile_model` with the same operations in the same order, so
that they give the native models' numbers to the last bit.

:func:`modified_cam_clay` and :func:`von_mises` return the definitions; the functions they compile
are public, to be reused or checked one by one.  Compression is positive; shear entries of the
derivative tensors are derivatives with respect to the independent shear stress (twice the tensor
component), the counterpart of engineering shear strains. The names of the parameters, their
defaults, the state variables and the scaling of f are those the native models hold
(``abstract_models.ModifiedCamClay.definition()``, :mod:`abstract_lab.definitions`), which every
version of the two models shares.

This module was called ``abstract_jit.reference``; the old name imports for one release, with a
DeprecationWarning.
"""

import math
from typing import Any

import abstract_models

from .compile import ModelDefinition, compile_model
from .formulas import isotropic_stiffness, stress_components

__all__ = [
    "modified_cam_clay",
    "von_mises",
    "mcc_yield_function",
    "mcc_derivatives",
    "mcc_elastic_stiffness",
    "vm_yield_function",
    "vm_derivatives",
    "vm_elastic_stiffness",
]


# --- Modified Cam Clay: f = q^2 + M^2 p' (p' - p'_c); parameters M, lambda_, kappa, nu, G, e0 ---
def mcc_yield_function(sigma_prime, state, p):
    _, _, _, _, _, _, p_mean, q2 = stress_components(sigma_prime)
    return q2 + p.M * p.M * p_mean * (p_mean - state[0])


def mcc_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    pc = state[0]
    xx, yy, zz, xy, xz, yz, p_mean, _ = stress_components(sigma_prime)
    v = 1.0 + p.e0
    df_dp = p.M * p.M * (2.0 * p_mean - pc)
    third = df_dp / 3.0
    # df/dsigma' = df/dp' I/3 + 3 s, shear entries doubled; associated flow.
    a = df_dsigma_prime
    a[0, 0] = 3.0 * (xx - p_mean) + third
    a[1, 1] = 3.0 * (yy - p_mean) + third
    a[2, 2] = 3.0 * (zz - p_mean) + third
    a[0, 1] = a[1, 0] = 6.0 * xy
    a[0, 2] = a[2, 0] = 6.0 * xz
    a[1, 2] = a[2, 1] = 6.0 * yz
    for i in range(3):
        for j in range(3):
            dg_dsigma_prime[i, j] = a[i, j]
    B = -pc * v / (p.lambda_ - p.kappa) * df_dp  # plastic volumetric strain per unit multiplier is df/dp'
    B_s[0] = B
    H_s[0] = -p.M * p.M * p_mean * B  # df/dpc times B_s


def mcc_elastic_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    p_mean = (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0
    Delta_epsilon_vol = Delta_epsilon[0, 0] + Delta_epsilon[1, 1] + Delta_epsilon[2, 2]
    v = 1.0 + p.e0
    # Secant bulk modulus of v dp'/p' = d eps_vol / kappa over the increment; tangent when it vanishes.
    if Delta_epsilon_vol != 0.0:
        K = p_mean * math.expm1(v * Delta_epsilon_vol / p.kappa) / Delta_epsilon_vol
    else:
        K = v * p_mean / p.kappa
    G = p.G if p.G > 0.0 else 3.0 * K * (1.0 - 2.0 * p.nu) / (2.0 * (1.0 + p.nu))
    return isotropic_stiffness(K, G, D_e)


def _compile(native: Any, layout: str, **functions_and_options: Any) -> ModelDefinition:
    """The compiled version of a native model: its parameters in order (the start values of the
    state variables left out), each that may be left out at its default or at the number that
    stands for "not given", its other names and the state variables of one layout."""
    table = native.definition()
    state = table["state_variables"][layout]
    parameters = {
        name: table["defaults"].get(name, table["unset"].get(name)) for name in table["parameters"] if name not in state
    }
    return compile_model(
        native.__name__, parameters=parameters, state_variables=state, aliases=table["aliases"], **functions_and_options
    )


def modified_cam_clay(**options: Any) -> ModelDefinition:
    """The compiled Modified Cam Clay: parameters ``M``, ``lambda_``, ``kappa``, ``nu``, ``G`` (0, the
    default, takes G from nu) and ``e0``; state variable ``pc``, with the void ratio fixed. The
    names ``lam`` and ``pc0`` are accepted for ``lambda_`` and ``pc``, as by the native model.

    Parameters
    ----------
    **options
        Passed on to :func:`abstract_jit.compile_model` (``boundscheck``, ...).

    Returns
    -------
    ModelDefinition
        Called with parameter values and ``pc``, it gives a model.

    Examples
    --------
    The same numbers as the native model:

    >>> import numpy as np, abstract_jit.models, abstract_models
    >>> ModifiedCamClay = abstract_jit.models.modified_cam_clay()
    >>> compiled = ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
    >>> native = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
    >>> for model in (compiled, native):
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    >>> path = np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (50, 1))   # undrained triaxial compression
    >>> a, b = abstract_models.integrate_path(compiled, path)[0], abstract_models.integrate_path(native, path)[0]
    >>> print(float(np.abs(a - b).max() / np.abs(b).max()) < 1e-12)
    True
    """
    return _compile(
        abstract_models.ModifiedCamClay,
        "fixed",
        yield_function=mcc_yield_function,
        derivatives=mcc_derivatives,
        elastic_stiffness=mcc_elastic_stiffness,
        **options,
    )


# --- von Mises with linear hardening: f = q - sigma_y; parameters E, nu, H ---
def vm_yield_function(sigma_prime, state, p):
    return math.sqrt(stress_components(sigma_prime)[7]) - state[0]


def vm_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    xx, yy, zz, xy, xz, yz, p_mean, q2 = stress_components(sigma_prime)
    q = math.sqrt(q2)
    # dq/dsigma' = 3 s / (2 q), shear entries doubled; taken as zero on the hydrostatic axis.
    if q > 0.0:
        n = 1.5 / q
        t = 3.0 / q
        a = df_dsigma_prime
        a[0, 0] = n * (xx - p_mean)
        a[1, 1] = n * (yy - p_mean)
        a[2, 2] = n * (zz - p_mean)
        a[0, 1] = a[1, 0] = t * xy
        a[0, 2] = a[2, 0] = t * xz
        a[1, 2] = a[2, 1] = t * yz
        for i in range(3):
            for j in range(3):
                dg_dsigma_prime[i, j] = a[i, j]
    B_s[0] = -p.H  # Delta sigma_y = -delta_lambda B_s = H delta_lambda
    H_s[0] = p.H  # df/dsigma_y times B_s


def vm_elastic_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    K = p.E / (3.0 * (1.0 - 2.0 * p.nu))
    G = p.E / (2.0 * (1.0 + p.nu))
    return isotropic_stiffness(K, G, D_e)


def von_mises(**options: Any) -> ModelDefinition:
    """The compiled von Mises model with linear hardening: parameters E, nu, H (default 0, perfect
    plasticity); state variable sigma_y.

    Parameters
    ----------
    **options
        Passed on to :func:`abstract_jit.compile_model`.

    Returns
    -------
    ModelDefinition

    Examples
    --------
    >>> import abstract_jit.models
    >>> VonMises = abstract_jit.models.von_mises()
    >>> model = VonMises(E=2e5, nu=0.3, H=1e4, sigma_y=250.0)
    >>> print(model.H, model.get_state_variables())
    10000.0 [250.]
    """
    return _compile(
        abstract_models.VonMises,
        "hardening",
        yield_function=vm_yield_function,
        derivatives=vm_derivatives,
        elastic_stiffness=vm_elastic_stiffness,
        **options,
    )
