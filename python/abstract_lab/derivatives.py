"""Finite-difference check of a model's derivatives.

What is compared, at one stress and state:

* ``df_dsigma_prime`` with central differences of ``compute_f`` with respect to the six
  independent stress components.  A shear component sigma_ij (i != j) is perturbed in both
  places (i, j) and (j, i) of the tensor, so the difference quotient is df/dsigma_ij counted
  once: the value expected at both (i, j) and (j, i) of the gradient.
* ``dg_dsigma_prime`` likewise against ``compute_g``, when the model defines a plastic
  potential ``compute_g(sigma_prime, state)``.
* The hardening modulus H = sum(H_s).  During a plastic increment the state changes by
  Delta_k = -delta_lambda B_s and the stress by D(Delta_epsilon - delta_lambda b).  Staying on
  the yield surface requires a:Delta_sigma + sum_i (df/dk_i) Delta_k_i = 0, that is
  a:D Delta_epsilon - delta_lambda (a:D b + sum_i (df/dk_i) B_s_i) = 0.  The integrator
  computes delta_lambda = a:D Delta_epsilon / (a:D b + H), hence

      H = sum_i (df/dk_i) B_s_i,

  with df/dk_i taken by central differences of ``compute_f``.  Only the sum matters to the
  integration, so only the sum is checked.

The error of a quantity is the largest absolute difference divided by the largest magnitude
of the finite-difference value (for H: of either value), so small entries of a large gradient
do not dominate.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

__all__ = ["DerivativeCheck", "check_derivatives"]

_VOIGT_PAIRS = ((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))


@dataclass
class DerivativeCheck:
    """Worst relative error per quantity (None where a quantity could not be checked).

    ``ok`` is True when every checked error is within ``tolerance``.  ``details`` keeps the
    analytical and finite-difference values for inspection.
    """

    errors: dict[str, float | None]
    tolerance: float
    details: dict[str, Any] = field(default_factory=dict, repr=False)

    @property
    def ok(self) -> bool:
        return all(error <= self.tolerance for error in self.errors.values() if error is not None)

    def __repr__(self) -> str:
        lines = [f"DerivativeCheck(ok={self.ok}, tolerance={self.tolerance:.1e})"]
        for name, error in self.errors.items():
            if error is None:
                lines.append(f"  {name:<16} not checked")
            else:
                verdict = "ok" if error <= self.tolerance else "FAILED"
                lines.append(f"  {name:<16} {error:.2e}  {verdict}")
        return "\n".join(lines)


def _as_tensor(sigma_prime: ArrayLike) -> NDArray[np.float64]:
    a = np.asarray(sigma_prime, dtype=float)
    if a.shape == (3, 3):
        return a.copy()
    if a.size == 6:
        v = a.reshape(6)
        return np.array([[v[0], v[3], v[4]], [v[3], v[1], v[5]], [v[4], v[5], v[2]]])
    raise ValueError(f"sigma_prime must be a Voigt 6-vector or a 3x3 tensor, got shape {a.shape}.")


def _stress_gradient(function: Any, sigma: NDArray[np.float64], state: NDArray[np.float64],
                     h: float) -> NDArray[np.float64]:
    """Central differences with respect to the six independent components, as a symmetric 3x3 array."""
    gradient = np.zeros((3, 3))
    for i, j in _VOIGT_PAIRS:
        E = np.zeros((3, 3))
        E[i, j] = E[j, i] = h
        value = (float(function(sigma + E, state)) - float(function(sigma - E, state))) / (2.0 * h)
        gradient[i, j] = gradient[j, i] = value
    return gradient


def _relative(analytic: NDArray[np.float64], numeric: NDArray[np.float64]) -> float:
    difference = float(np.max(np.abs(analytic - numeric)))
    size = float(np.max(np.abs(numeric)))
    if difference == 0.0:
        return 0.0
    if size == 0.0:
        size = float(np.max(np.abs(analytic)))
    return difference / size


def check_derivatives(model: Any, sigma_prime: ArrayLike, state: ArrayLike | None = None, *,
                      tolerance: float = 1e-6, relative_step: float = 1e-6) -> DerivativeCheck:
    """Compare ``model.compute_derivatives`` with finite differences of ``model.compute_f``.

    ``sigma_prime`` is a Voigt 6-vector or a 3x3 tensor; ``state`` defaults to the model's
    current state variables.  Stress steps are ``relative_step`` times the largest stress
    component; the step for a state variable k is ``relative_step * max(|k|, 1)``.
    """
    sigma = _as_tensor(sigma_prime)
    k = np.asarray(model.get_state_variables() if state is None else state, dtype=float).reshape(-1)
    derivatives = model.compute_derivatives(sigma.copy(), k.copy())
    h = relative_step * max(float(np.max(np.abs(sigma))), 1e-12)

    errors: dict[str, float | None] = {}
    details: dict[str, Any] = {}

    a = np.asarray(derivatives.df_dsigma_prime, dtype=float)
    a_fd = _stress_gradient(model.compute_f, sigma, k, h)
    errors["df_dsigma_prime"] = _relative(a, a_fd)
    details["df_dsigma_prime"] = (a, a_fd)

    b = np.asarray(derivatives.dg_dsigma_prime, dtype=float)
    compute_g = getattr(model, "compute_g", None)
    if callable(compute_g):
        b_fd = _stress_gradient(compute_g, sigma, k, h)
        errors["dg_dsigma_prime"] = _relative(b, b_fd)
        details["dg_dsigma_prime"] = (b, b_fd)
    else:
        errors["dg_dsigma_prime"] = None

    H_s = np.asarray(derivatives.H_s, dtype=float).reshape(-1)
    B_s = np.asarray(derivatives.B_s, dtype=float).reshape(-1)
    if B_s.size != k.size or H_s.size not in (0, k.size):
        errors["H"] = float("inf")
        details["H"] = f"B_s has {B_s.size} and H_s {H_s.size} entries for {k.size} state variables"
    else:
        df_dk = np.zeros(k.size)
        for i in range(k.size):
            step = relative_step * max(abs(k[i]), 1.0)
            up, down = k.copy(), k.copy()
            up[i] += step
            down[i] -= step
            df_dk[i] = (float(model.compute_f(sigma, up)) - float(model.compute_f(sigma, down))) / (2.0 * step)
        H = float(H_s.sum())
        H_expected = float(df_dk @ B_s)
        difference = abs(H - H_expected)
        size = max(abs(H), abs(H_expected))
        errors["H"] = 0.0 if difference == 0.0 else difference / size
        details["H"] = (H, H_expected)
        details["df_dstate"] = df_dk
    return DerivativeCheck(errors=errors, tolerance=tolerance, details=details)
