"""Finite-difference check of a model's derivatives.

What is compared, at one stress and state:

* ``df_dsigma_prime`` with central differences of ``compute_f`` with respect to the six
  independent stress components.  A shear component sigma_ij (i != j) is perturbed in both
  places (i, j) and (j, i) of the tensor, so the difference quotient is df/dsigma_ij counted
  once: the value expected at both (i, j) and (j, i) of the gradient.
* ``dg_dsigma_prime`` likewise against ``compute_g``, when the model defines a plastic
  potential ``compute_g(sigma_prime, state)``.  Without one, dg is reported as not checked,
  with the reason.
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

Points where f is not differentiable.  At q = 0 (the hydrostatic axis; the apex of a cone) q has
no gradient, and a central difference whose step crosses such a point measures an average of
the slopes on both sides.  When a gradient disagrees with the step h, the differences are
repeated with h/4, h/16, ... h/256: if they settle, the settled value decides (the point was merely
close to a corner); if they do not, or q is within one step of zero, the point is reported
as *singular* (within one finite-difference step of a singular point), which is not a
failure.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._docstrings import EXAMPLES, fill

__all__ = ["DerivativeCheck", "check_derivatives"]

_VOIGT_PAIRS = ((0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2))
_SHEAR = np.array([[False, True, True], [True, False, True], [True, True, False]])

#: Reason given when a model has no plastic potential to compare dg_dsigma_prime with.
NO_PLASTIC_POTENTIAL = "the model has no plastic potential compute_g(sigma_prime, state) to take finite differences of"


@fill(EXAMPLES)
@dataclass
class DerivativeCheck:
    """Worst relative error per quantity (None where a quantity could not be checked).

    ``ok`` is True when no checked quantity is beyond ``tolerance``; a quantity that was not
    checked (``errors[name] is None``) or lies within one finite-difference step of a singular
    point (``name in singular``) does not count, and ``notes[name]`` says why.  ``complete`` is
    True when every quantity was checked and judged.  ``hints`` gives the usual cause of each
    failed quantity.  ``details`` keeps the analytical and finite-difference values.

    Examples
    --------
    {clay}
    >>> from abstract_lab import check_derivatives
    >>> check = check_derivatives(clay(), [[150.0, 0, 0], [0, 100.0, 0], [0, 0, 100.0]], [200.0, 1.0])
    >>> print(check.ok, sorted(check.errors))
    True ['H', 'df_dsigma_prime', 'dg_dsigma_prime']
    """

    errors: dict[str, float | None]
    tolerance: float
    details: dict[str, Any] = field(default_factory=dict, repr=False)
    notes: dict[str, str] = field(default_factory=dict)
    singular: tuple[str, ...] = ()
    hints: dict[str, str] = field(default_factory=dict)

    def status(self, name: str) -> str:
        """ "ok", "failed", "not checked" or "singular" for one quantity."""
        error = self.errors[name]
        if error is None:
            return "not checked"
        if name in self.singular:
            return "singular"
        return "ok" if error <= self.tolerance else "failed"

    @property
    def ok(self) -> bool:
        return all(self.status(name) != "failed" for name in self.errors)

    @property
    def complete(self) -> bool:
        """True when every quantity was checked and judged (none not checked, none singular)."""
        return all(self.status(name) in ("ok", "failed") for name in self.errors)

    def __repr__(self) -> str:
        lines = [f"DerivativeCheck(ok={self.ok}, tolerance={self.tolerance:.1e})"]
        for name, error in self.errors.items():
            status = self.status(name)
            if status == "not checked":
                lines.append(f"  {name:<16} not checked: {self.notes.get(name, 'no value to compare with')}")
                continue
            verdict = {"ok": "ok", "failed": "FAILED", "singular": "singular"}[status]
            line = f"  {name:<16} {error:.2e}  {verdict}"
            if status == "singular":
                line += f": {self.notes[name]}"
            elif status == "failed" and name in self.hints:
                line += f" ({self.hints[name]})"
            lines.append(line)
        return "\n".join(lines)


def _as_tensor(sigma_prime: ArrayLike) -> NDArray[np.float64]:
    a = np.asarray(sigma_prime, dtype=float)
    if a.shape == (3, 3):
        return a.copy()
    if a.size == 6:
        v = a.reshape(6)
        return np.array([[v[0], v[3], v[4]], [v[3], v[1], v[5]], [v[4], v[5], v[2]]])
    raise ValueError(f"sigma_prime must be a Voigt 6-vector or a 3x3 tensor, got shape {a.shape}.")


def _stress_gradient(
    function: Callable[..., Any], sigma: NDArray[np.float64], state: NDArray[np.float64], h: float
) -> NDArray[np.float64]:
    """Central differences with respect to the six independent components, as a symmetric 3x3 array."""
    gradient = np.zeros((3, 3))
    for i, j in _VOIGT_PAIRS:
        E = np.zeros((3, 3))
        E[i, j] = E[j, i] = h
        value = (float(function(sigma + E, state)) - float(function(sigma - E, state))) / (2.0 * h)
        gradient[i, j] = gradient[j, i] = value
    return gradient


def _relative(analytic: NDArray[np.float64], numeric: NDArray[np.float64]) -> float:
    if not (np.all(np.isfinite(analytic)) and np.all(np.isfinite(numeric))):
        return math.inf
    difference = float(np.max(np.abs(analytic - numeric)))
    size = float(np.max(np.abs(numeric)))
    if difference == 0.0:
        return 0.0
    if size == 0.0:
        size = float(np.max(np.abs(analytic)))
    return difference / size if size > 0.0 else math.inf


def _q(sigma: NDArray[np.float64]) -> float:
    s = sigma - np.trace(sigma) / 3.0 * np.eye(3)
    return math.sqrt(1.5 * float(np.sum(s * s)))


def _ratio(analytic: NDArray[np.float64], numeric: NDArray[np.float64]) -> tuple[float, float] | None:
    """Least-squares factor r with analytic ~ r numeric, and the relative residual; None without data."""
    nn = float(numeric @ numeric)
    if nn == 0.0:
        return None
    r = float(analytic @ numeric) / nn
    residual = float(np.linalg.norm(analytic - r * numeric)) / max(float(np.linalg.norm(analytic)), math.sqrt(nn))
    return r, residual


def _factor_text(r: float) -> str:
    for value, text in (
        (0.5, "halved"),
        (2.0, "doubled"),
        (-1.0, "of the wrong sign"),
        (0.25, "a quarter of the right value"),
        (4.0, "four times the right value"),
    ):
        if abs(r - value) <= 0.02 * abs(value):
            return text
    return f"{r:.3g} times the right value"


def _gradient_hint(name: str, analytic: NDArray[np.float64], numeric: NDArray[np.float64]) -> str:
    """The usual cause of a gradient that disagrees with finite differences."""
    normal = _ratio(np.diag(analytic), np.diag(numeric))
    shear = _ratio(analytic[np.triu_indices(3, 1)], numeric[np.triu_indices(3, 1)])
    close = 1e-3
    if normal and shear and normal[1] < close and shear[1] < close:
        rn, rs = normal[0], shear[0]
        if abs(rn - 1.0) < close and abs(rs - 0.5) < 0.01:
            return (
                f"shear entries of {name} look halved: they hold the derivative with respect to the tensor "
                "component; the library expects the derivative with respect to the shear stress counted once, "
                "twice that (compute_dq_dsigma_prime has it)"
            )
        if abs(rn - 1.0) < close and abs(rs - 2.0) < 0.02:
            return (
                f"shear entries of {name} look doubled twice: they are twice the derivative with respect to "
                "the shear stress counted once (a factor 2 applied to a gradient that already has it)"
            )
        if abs(rn - 1.0) < close:
            return f"the shear entries of {name} are {_factor_text(rs)}; the normal entries are right"
        if abs(rs - 1.0) < close and np.any(np.diag(numeric) != 0.0):
            return f"the normal entries of {name} are {_factor_text(rn)}; the shear entries are right"
        if abs(rn - rs) < close * max(1.0, abs(rn)):
            return f"{name} is {_factor_text(rn)} (every entry scaled alike)"
    entry = np.unravel_index(int(np.argmax(np.abs(analytic - numeric))), (3, 3))
    return (
        f"{name} differs most at entry {tuple(int(i) for i in entry)}: {analytic[entry]:.6g} against "
        f"{numeric[entry]:.6g} by finite differences; check its formula against the function it differentiates"
    )


def _judge_gradient(
    function: Callable[..., Any],
    analytic: NDArray[np.float64],
    sigma: NDArray[np.float64],
    k: NDArray[np.float64],
    h: float,
    tolerance: float,
) -> tuple[float, NDArray[np.float64], str | None]:
    """Error of analytic against central differences of function, refined where a corner is near.

    Returns the error, the finite-difference gradient it was measured against and, when the point
    lies within one step of a singular point, the reason (the error is then not a verdict).
    """
    numeric = _stress_gradient(function, sigma, k, h)
    error = _relative(analytic, numeric)
    if error <= tolerance:
        return error, numeric, None
    q = _q(sigma)
    if q <= 4.0 * h:
        return (
            error,
            numeric,
            (
                f"the stress lies within one finite-difference step (h = {h:.3g}) of q = 0, where q "
                f"has no gradient (q = {q:.3g}: the hydrostatic axis or the apex of a cone)"
            ),
        )
    # Repeat with shorter steps: near (not at) a corner the differences settle on the gradient.
    # Central differences err by O(h^2), so a quarter of the step leaves 1/16 of the error: the
    # change from one step to the next, over 15, estimates the error of the shorter one.
    previous = numeric
    for divisor in (4.0, 16.0, 64.0, 256.0):
        refined = _stress_gradient(function, sigma, k, h / divisor)
        if _relative(previous, refined) / 15.0 <= 0.1 * tolerance:
            return _relative(analytic, refined), refined, None
        previous = refined
    if not np.all(np.isfinite(analytic)):
        return math.inf, numeric, None
    return (
        error,
        numeric,
        (
            f"finite differences with steps h = {h:.3g} down to h/256 do not settle: f is not "
            "differentiable within one step of this stress (a corner or an apex of the surface)"
        ),
    )


def _state_gradient(
    model: Any, sigma: NDArray[np.float64], k: NDArray[np.float64], relative_step: float
) -> NDArray[np.float64]:
    df_dk = np.zeros(k.size)
    for i in range(k.size):
        step = relative_step * max(abs(k[i]), 1.0)
        up, down = k.copy(), k.copy()
        up[i] += step
        down[i] -= step
        df_dk[i] = (float(model.compute_f(sigma, up)) - float(model.compute_f(sigma, down))) / (2.0 * step)
    return df_dk


def _hardening_hint(H: float, expected: float) -> str:
    if expected == 0.0:
        return "H is not zero although f does not change along the state's evolution -B_s: H_s should be df/dk_i B_s_i"
    r = H / expected
    if abs(r + 1.0) < 0.02:
        return (
            "H has the opposite sign of sum_i df/dk_i B_s_i: B_s (or H_s) has the wrong sign; the state changes "
            "by -delta_lambda B_s during a plastic increment"
        )
    if H == 0.0:
        return "H is zero although f changes along the state's evolution -B_s: fill H_s with df/dk_i B_s_i"
    return (
        f"H is {_factor_text(r)} ({H:.6g} against sum_i df/dk_i B_s_i = {expected:.6g}): H_s and B_s do not "
        "describe the same hardening"
    )


@fill(EXAMPLES)
def check_derivatives(
    model: Any,
    sigma_prime: ArrayLike,
    state: ArrayLike | None = None,
    *,
    tolerance: float = 1e-6,
    relative_step: float = 1e-6,
) -> DerivativeCheck:
    """Compare ``model.compute_derivatives`` with finite differences of ``model.compute_f``.

    Parameters
    ----------
    model : abstract.Elastoplastic
        The model; ``compute_g(sigma_prime, state)``, when it has one, is its plastic potential.
    sigma_prime : array_like
        Effective stress, a Voigt 6-vector or a 3x3 tensor.
    state : array_like, optional
        State variables; the model's current ones by default.
    tolerance : float
        Largest relative error accepted.
    relative_step : float
        Stress steps are ``relative_step`` times the largest stress component; the step for a
        state variable k is ``relative_step * max(|k|, 1)``.

    Returns
    -------
    DerivativeCheck
        Errors of ``df_dsigma_prime``, ``dg_dsigma_prime`` (None without a plastic potential,
        with the reason in ``notes``) and ``H``; quantities within one finite-difference step
        of a singular point are listed in ``singular`` and do not fail.

    Examples
    --------
    {clay}
    >>> from abstract_lab import check_derivatives
    >>> check = check_derivatives(clay(), [[150.0, 0, 0], [0, 100.0, 0], [0, 0, 100.0]], [200.0, 1.0])
    >>> print(check.ok)
    True
    """
    sigma = _as_tensor(sigma_prime)
    k = np.asarray(model.get_state_variables() if state is None else state, dtype=float).reshape(-1)
    derivatives = model.compute_derivatives(sigma.copy(), k.copy())
    h = relative_step * max(float(np.max(np.abs(sigma))), 1e-12)

    errors: dict[str, float | None] = {}
    details: dict[str, Any] = {}
    notes: dict[str, str] = {}
    hints: dict[str, str] = {}
    singular: list[str] = []

    a = np.asarray(derivatives.df_dsigma_prime, dtype=float)
    errors["df_dsigma_prime"], a_fd, reason = _judge_gradient(model.compute_f, a, sigma, k, h, tolerance)
    details["df_dsigma_prime"] = (a, a_fd)
    if reason:
        singular.append("df_dsigma_prime")
        notes["df_dsigma_prime"] = reason
    elif errors["df_dsigma_prime"] > tolerance:  # type: ignore[operator]
        hints["df_dsigma_prime"] = _gradient_hint("df_dsigma_prime", a, a_fd)

    b = np.asarray(derivatives.dg_dsigma_prime, dtype=float)
    compute_g = getattr(model, "compute_g", None)
    if callable(compute_g):
        errors["dg_dsigma_prime"], b_fd, reason = _judge_gradient(compute_g, b, sigma, k, h, tolerance)
        details["dg_dsigma_prime"] = (b, b_fd)
        if reason:
            singular.append("dg_dsigma_prime")
            notes["dg_dsigma_prime"] = reason
        elif errors["dg_dsigma_prime"] > tolerance:  # type: ignore[operator]
            if _relative(b, a) <= 1e-12 and _relative(b_fd, a_fd) > tolerance:
                hints["dg_dsigma_prime"] = (
                    "dg_dsigma_prime equals df_dsigma_prime although the plastic potential "
                    "compute_g differs from the yield function: non-associated flow written "
                    "as associated"
                )
            else:
                hints["dg_dsigma_prime"] = _gradient_hint("dg_dsigma_prime", b, b_fd)
    else:
        errors["dg_dsigma_prime"] = None
        notes["dg_dsigma_prime"] = NO_PLASTIC_POTENTIAL

    H_s = np.asarray(derivatives.H_s, dtype=float).reshape(-1)
    B_s = np.asarray(derivatives.B_s, dtype=float).reshape(-1)
    if B_s.size != k.size or H_s.size not in (0, k.size):
        errors["H"] = float("inf")
        details["H"] = f"B_s has {B_s.size} and H_s {H_s.size} entries for {k.size} state variables"
        hints["H"] = f"B_s and H_s need one entry per state variable ({k.size}); got {B_s.size} and {H_s.size}"
    else:
        df_dk = _state_gradient(model, sigma, k, relative_step)
        H = float(H_s.sum())
        H_expected = float(df_dk @ B_s)
        difference = abs(H - H_expected)
        size = max(abs(H), abs(H_expected))
        error = 0.0 if difference == 0.0 else difference / size
        errors["H"] = error
        details["H"] = (H, H_expected)
        details["df_dstate"] = df_dk
        if error > tolerance:
            hints["H"] = _hardening_hint(H, H_expected)
    return DerivativeCheck(
        errors=errors, tolerance=tolerance, details=details, notes=notes, singular=tuple(singular), hints=hints
    )
