"""Verify a constitutive model before trusting it: one call that looks for the mistakes model
authors make (wrong derivatives, inconsistent hardening, a bad elastic stiffness, a non-convex
surface, increment-size dependence, hidden state) at many admissible states of the model.

:func:`verify` draws stresses on the model's own yield surface and inside it (rays from an
elastic point, seeded and reproducible) and along plastic strain paths (so the state variables
vary), runs seven checks at them and returns a :class:`VerificationReport`:

1. ``derivatives``: df/dsigma' and dg/dsigma' (when the model has a plastic potential
   ``compute_g``) against central differences, with a step relative to the stress
   (:func:`abstract_lab.check_derivatives`); states within one step of a singular point are
   reported as such.
2. ``hardening``: H = sum(H_s) against the change of f along the state's evolution -B_s.
3. ``elasticity``: D_e symmetric and positive definite; an elastic load-unload cycle closes.
4. ``yield_surface``: every start inside or on the surface; f continuous across it; the elastic
   region convex along chords between surface points.
5. ``integration``: on the surface within FTOL after plastic increments; an element test
   converging at the order of the method as the increments shrink; coarse increments within
   the tolerances the settings imply; an unload-reload increment and an elastic increment
   against their fine-increment results; most plastic sampling paths integrated.
6. ``determinism``: the same result when a path is repeated on a copy that has not run
   before, on the model the other checks used, after a pickle round trip and on several
   threads at once.
7. ``isotropy``: for a model whose f and D_e are isotropic, rotating the stress and the strain
   increment rotates the result; a D_e of isotropic form must rotate with the stress.

A model without a yield function (``compute_f`` is None: a compiled library that integrates
its increments itself, :class:`abstract_models.LibraryModel`) gets the checks that need none,
from its current stress and state along random strain increments of a few sizes:
``derivatives`` compares the tangent the library returns with central differences of the
stresses it returns; ``elasticity`` wants its elastic stiffness (``compute_D_e``) symmetric and
positive definite and a small increment that leaves the state as it was to follow it; ``integration`` wants a loading
increment in more pieces to converge and an unload-reload to close; ``determinism`` repeats
increments on the model and on a pickled copy; ``isotropy`` rotates the increments when the
model is declared isotropic (``isotropic=True``). ``hardening`` and ``yield_surface`` do not
apply.

Only the public interface of the model is used (``solve``, ``set_sigma_prime_tilde``,
``compute_f``, ``compute_derivatives``, ``compute_D_e``, get/set state variables, ``settings``,
pickle), so it works alike for Python classes, native models, Python subclasses of them and
compiled models.
"""

from __future__ import annotations

import copy
import math
import pickle
import sys
import time
import types
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Iterator, Sequence, TextIO

import numpy as np
from numpy.typing import ArrayLike, NDArray

import abstract
import abstract_models

from .derivatives import NO_PLASTIC_POTENTIAL, DerivativeCheck, check_derivatives
from .reference import tensor_to_voigt, voigt_to_tensor

__all__ = ["CheckResult", "SampledState", "VerificationReport", "Worst", "verify", "CHECKS"]

FloatArray = NDArray[np.float64]

#: The checks, in the order of the report.
CHECKS = ("derivatives", "hardening", "elasticity", "yield_surface", "integration", "determinism", "isotropy")
TITLES = {"derivatives": "Derivatives", "hardening": "Hardening consistency", "elasticity": "Elasticity",
          "yield_surface": "Yield surface", "integration": "Integration", "determinism": "Determinism",
          "isotropy": "Isotropy"}

PASSED, FAILED, NOT_APPLICABLE = "passed", "failed", "not applicable"

# Limits of the checks (relative values; see the docs page "Verify your model").
DERIVATIVE_TOLERANCE = 1e-5     # relative error of a gradient or of H
SYMMETRY_TOLERANCE = 1e-10      # |D - D^T| / |D|
CYCLE_TOLERANCE = 1e-9          # a load-unload cycle that closes to this is closed ...
CYCLE_CONVERGENCE = 0.3         # ... else its misfit must shrink by this factor with a 10x smaller cycle
CONTINUITY_TOLERANCE = 1e-6     # jump of f across the surface / change of f over 2 % of the ray
CONVEXITY_TOLERANCE = 1e-9      # f between two surface points / |f| at the centre
ORDER_MARGIN = 0.5              # observed order may fall this short of the promised one
COARSE_FACTOR = 100.0           # coarse increments: error up to this times STOL
ISOTROPY_TOLERANCE = 1e-9       # invariance of f and D_e under a rotation
ROTATION_FACTOR = 10.0          # rotated solves agree to this times STOL
ELASTIC_PIECES = 50             # an elastic increment against this many pieces of it ...
ELASTIC_TOLERANCE = 1e-6        # ... agrees to this times the stress change, beyond what the change of D_e explains
SAMPLING_FAILURE_SHARE = 0.5    # more of the plastic sampling paths raising fails the integration check
STIFFNESS_CHANGE = 4.0          # an elastic chord along which the size of D_e changes more is not used

TANGENT_TOLERANCE = 1e-4        # returned tangent against differences of returned stresses, / |D|
PIECES_TOLERANCE = 1e-9         # an increment whose pieces agree to this is converged at any size

STIFFNESS_VARIES = "stiffness varies"  # an unload-reload chord too long for the local stiffness


@dataclass
class SampledState:
    """One admissible state the checks start from: a Voigt stress, the state variables and where
    it came from ("start", "surface", "interior", "plastic" or "given")."""

    sigma_prime: FloatArray
    state: FloatArray
    kind: str

    @property
    def p_prime(self) -> float:
        return float(np.sum(self.sigma_prime[:3]) / 3.0)

    @property
    def q(self) -> float:
        return _q(self.sigma_prime)


@dataclass
class Worst:
    """The worst case a check found: the state it started from (an index into
    ``report.states``, or None), the measured value against its limit, and the numbers."""

    value: float
    limit: float
    what: str
    state: int | None = None
    sigma_prime: FloatArray | None = None
    state_variables: FloatArray | None = None
    details: str = ""
    error: str = ""

    def describe(self, states: Sequence[SampledState] | None = None, names: Sequence[str] = ()) -> str:
        """One line: where (the state and its numbers, the state variables by name when given),
        what was measured against which limit, and the details."""
        where = ""
        if self.sigma_prime is not None:
            label = f"state {self.state}" if self.state is not None else "at"
            if self.state is not None and states is not None and self.state < len(states):
                label += f" ({states[self.state].kind})"
            where = f"{label}: sigma' = {_vector(self.sigma_prime)}"
            if self.state_variables is not None and self.state_variables.size:
                if len(names) == self.state_variables.size:
                    where += ", " + ", ".join(f"{name} = {value:.6g}" for name, value in zip(names,
                                                                                       self.state_variables))
                else:
                    where += f", state = {_vector(self.state_variables)}"
            where += "; "
        if self.error:
            text = f"{where}{self.what}: the model raised {self.error}"
        else:
            text = f"{where}{self.what} = {self.value:.3g} (limit {self.limit:.3g})"
        return text + (f"; {self.details}" if self.details else "")


@dataclass
class CheckResult:
    """Outcome of one check: ``status`` is "passed", "failed" or "not applicable"; ``summary``
    says what was checked (or why not); ``worst`` the worst case found; ``hint`` the usual cause
    of a failure; ``notes`` anything else worth knowing; ``failing`` the indices of the states
    at which it failed; ``cases`` how many cases were checked."""

    name: str
    status: str
    summary: str
    worst: Worst | None = None
    hint: str | None = None
    notes: list[str] = field(default_factory=list)
    failing: list[int] = field(default_factory=list)
    cases: int = 0

    @property
    def title(self) -> str:
        return TITLES.get(self.name, self.name)

    @property
    def ok(self) -> bool:
        return self.status != FAILED


class VerificationReport:
    """What :func:`verify` found.

    ``ok`` is True when no check failed (checks that do not apply do not count).  Index by the
    name of a check (``report["derivatives"]``) for its :class:`CheckResult`; ``str(report)``
    is the text form, :meth:`to_markdown` the Markdown form, :meth:`plot` draws the sampled
    states in the p'-q plane with the failing ones marked.  ``states`` lists the
    :class:`SampledState` objects the checks started from.

    Examples
    --------
    >>> from abstract_lab import ModifiedCamClay
    >>> def clay():
    ...     model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    ...     return model
    >>> import abstract_lab
    >>> report = abstract_lab.verify(clay, n=12)
    >>> print(report.ok, list(report.checks))
    True ['derivatives', 'hardening', 'elasticity', 'yield_surface', 'integration', 'determinism', 'isotropy']
    >>> print(report.to_markdown().splitlines()[0])
    ### Verification of ModifiedCamClay: OK
    """

    def __init__(self, model_name: str, settings: Any, n: int, seed: int | None, states: list[SampledState],
                 checks: dict[str, CheckResult], seconds: float, notes: list[str],
                 state_variable_names: Sequence[str] = ()) -> None:
        self.model_name = model_name
        self.state_variable_names = tuple(state_variable_names)
        self.settings = settings
        self.n = n
        self.seed = seed
        self.states = states
        self.checks = checks
        self.seconds = seconds
        self.notes = notes

    @property
    def ok(self) -> bool:
        return all(check.ok for check in self.checks.values())

    @property
    def failed(self) -> list[str]:
        """Names of the failed checks."""
        return [name for name, check in self.checks.items() if check.status == FAILED]

    def __getitem__(self, name: str) -> CheckResult:
        return self.checks[name]

    def __iter__(self) -> Any:
        return iter(self.checks.values())

    def _counts(self) -> str:
        counts = {status: sum(c.status == status for c in self.checks.values())
                  for status in (PASSED, NOT_APPLICABLE, FAILED)}
        return f"{counts[PASSED]} passed, {counts[NOT_APPLICABLE]} not applicable, {counts[FAILED]} failed"

    def _settings_text(self) -> str:
        s = self.settings
        try:
            return f"{s.method}, FTOL {s.FTOL:g}, STOL {s.STOL:g}"
        except AttributeError:
            return "no settings"

    def __str__(self) -> str:
        lines = [f"Verification of {self.model_name}: {'OK' if self.ok else 'FAILED'} ({self._counts()}; "
                 f"{len(self.states)} states, seed {self.seed}; {self._settings_text()}; {self.seconds:.1f} s)"]
        for number, check in enumerate(self.checks.values(), 1):
            mark = {PASSED: "passed", FAILED: "FAILED", NOT_APPLICABLE: "n/a"}[check.status]
            lines.append(f"  {number}. {check.title:<22} {mark:<7} {check.summary}")
            if check.worst is not None and check.status == FAILED:
                lines.append(f"       worst: {check.worst.describe(self.states, self.state_variable_names)}")
            if check.hint and check.status == FAILED:
                lines.append(f"       hint: {check.hint}")
            for note in check.notes:
                lines.append(f"       note: {note}")
        for note in self.notes:
            lines.append(f"  note: {note}")
        return "\n".join(lines)

    def __repr__(self) -> str:
        return (f"VerificationReport({self.model_name!r}, ok={self.ok}, failed={self.failed}, "
                f"states={len(self.states)})")

    def to_markdown(self) -> str:
        """The report as Markdown: a table of the checks, then the details of each failure."""
        def cell(text: str) -> str:
            return text.replace("|", "\\|").replace("\n", " ")

        lines = [f"### Verification of {cell(self.model_name)}: {'OK' if self.ok else 'FAILED'}", "",
                 f"{self._counts()}; {len(self.states)} states, seed {self.seed}; {self._settings_text()}; "
                 f"{self.seconds:.1f} s.", "", "| # | Check | Result | Summary |", "|---|---|---|---|"]
        for number, check in enumerate(self.checks.values(), 1):
            result = {PASSED: "passed", FAILED: "**FAILED**", NOT_APPLICABLE: "not applicable"}[check.status]
            lines.append(f"| {number} | {check.title} | {result} | {cell(check.summary)} |")
        for check in self.checks.values():
            if check.status != FAILED and not check.notes:
                continue
            lines += ["", f"**{check.title}**", ""]
            if check.status == FAILED and check.worst is not None:
                lines.append(f"- Worst: {cell(check.worst.describe(self.states, self.state_variable_names))}")
            if check.status == FAILED and check.hint:
                lines.append(f"- Hint: {cell(check.hint)}")
            lines += [f"- Note: {cell(note)}" for note in check.notes]
        if self.notes:
            lines.append("")
            lines += [f"- Note: {cell(note)}" for note in self.notes]
        return "\n".join(lines) + "\n"

    def _repr_markdown_(self) -> str:
        return self.to_markdown()

    def plot(self, ax: Any = None) -> Any:
        """The sampled states in the p'-q plane (surface, interior and plastic ones), the failing
        states marked and labelled with the checks that failed there.  Returns the Axes."""
        from ._optional import optional_module

        plt = optional_module("matplotlib.pyplot")
        if ax is None:
            _, ax = plt.subplots(figsize=(6.0, 4.5))
        styles = {"surface": dict(marker="o", s=14, color="tab:blue", label="on the surface"),
                  "plastic": dict(marker="s", s=12, color="tab:green", label="after plastic straining"),
                  "interior": dict(marker=".", s=10, color="0.6", label="inside"),
                  "start": dict(marker="*", s=80, color="k", label="start"),
                  "given": dict(marker="D", s=20, color="tab:purple", label="given")}
        for kind, style in styles.items():
            chosen = [s for s in self.states if s.kind == kind]
            if chosen:
                ax.scatter([s.p_prime for s in chosen], [s.q for s in chosen], **style)
        # The failing states, and the worst point of each failed check (which need not be a state:
        # a point of a chord outside the surface), labelled with the checks.
        failing: dict[tuple[float, float], list[str]] = {}
        for check in self.checks.values():
            points = [self.states[i].sigma_prime for i in check.failing if i < len(self.states)]
            if check.status == FAILED and check.worst is not None and check.worst.sigma_prime is not None:
                points.append(check.worst.sigma_prime)
            for sigma in points:
                names = failing.setdefault((float(np.sum(sigma[:3]) / 3.0), _q(sigma)), [])
                if check.name not in names:
                    names.append(check.name)
        if failing:
            ax.scatter([p for p, _ in failing], [q for _, q in failing], marker="x", s=60, color="tab:red",
                       label="failing", zorder=3)
            for (p, q), names in failing.items():
                ax.annotate(", ".join(names), (p, q), fontsize=7, color="tab:red", xytext=(3, 3),
                            textcoords="offset points")
        ax.set_xlabel("p'")
        ax.set_ylabel("q")
        ax.set_title(f"{self.model_name}: {'OK' if self.ok else 'failed: ' + ', '.join(self.failed)}")
        ax.legend(fontsize=7, loc="best")
        return ax


# --- small helpers ---------------------------------------------------------------------------
def _vector(v: ArrayLike) -> str:
    return np.array2string(np.asarray(v, dtype=float), precision=5, separator=", ", max_line_width=1000)


def _q(sigma: ArrayLike) -> float:
    s = np.asarray(sigma, dtype=float)
    d = s[:3] - s[:3].mean()
    return math.sqrt(1.5 * float(d @ d + 2.0 * s[3:] @ s[3:]))


def _rotate_stress(R: FloatArray, sigma: FloatArray) -> FloatArray:
    return tensor_to_voigt(R @ voigt_to_tensor(sigma) @ R.T)


def _rotate_strain(R: FloatArray, epsilon: FloatArray) -> FloatArray:
    """Rotates a Voigt strain with engineering shear strains (halved into the tensor, doubled back)."""
    e = np.asarray(epsilon, dtype=float).copy()
    e[3:] *= 0.5
    r = tensor_to_voigt(R @ voigt_to_tensor(e) @ R.T)
    r[3:] *= 2.0
    return r


def _stress_rotation_matrix(R: FloatArray) -> FloatArray:
    return np.column_stack([_rotate_stress(R, np.eye(6)[i]) for i in range(6)])


def _random_rotation(rng: np.random.Generator) -> FloatArray:
    Q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    Q = np.asarray(Q * np.sign(np.diag(r)), dtype=float)
    if np.linalg.det(Q) < 0.0:
        Q[:, 0] = -Q[:, 0]
    return Q


def _unit(v: FloatArray) -> FloatArray:
    norm = float(np.linalg.norm(v))
    return v / norm if norm > 0.0 else v


def _relative_difference(a: FloatArray, b: FloatArray, scale: float) -> float:
    if a.size == 0:
        return 0.0
    d = float(np.max(np.abs(a - b)))
    if d == 0.0:
        return 0.0
    return d / scale if scale > 0.0 else math.inf


def _integration_error(error: BaseException) -> bool:
    """True for the errors of the integration itself (drift correction, substep size), as
    opposed to a model function refusing a stress outside its domain."""
    text = str(error)
    return "yield surface correction" in text or "Minimum step size" in text


def _overrides_solve(model: Any) -> bool:
    """True when a Python class of the model defines its own solve (the native ones do not count)."""
    return any(isinstance(vars(cls).get("solve"), (types.FunctionType, staticmethod, classmethod))
               for cls in type(model).__mro__)


def _message(error: BaseException) -> str:
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0] if text else ''}"


class _Progress:
    """One line on a terminal saying which check runs."""

    def __init__(self, enabled: bool | None, total: int, stream: TextIO | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = bool(getattr(self.stream, "isatty", lambda: False)()) if enabled is None else enabled
        self.total = total
        self.done = 0

    def step(self, what: str) -> None:
        if self.enabled:
            self.stream.write(f"\rverify [{self.done}/{self.total}] {what:<30}")
            self.stream.flush()
        self.done += 1

    def close(self) -> None:
        if self.enabled:
            self.stream.write(f"\rverify [{self.total}/{self.total}] done{' ' * 30}\n")
            self.stream.flush()


# --- the models the checks run on ------------------------------------------------------------
class _Models:
    """The model under test and independent copies of it at its initial stress and state."""

    def __init__(self, model_or_factory: Any) -> None:
        self.factory: Callable[[], Any] | None = None
        self.original: Any = None
        if isinstance(model_or_factory, abstract.Model):
            self.original = model_or_factory
            template = model_or_factory
        elif callable(model_or_factory):
            self.factory = model_or_factory
            try:
                template = model_or_factory()
            except Exception as error:
                raise TypeError(f"verify could not build a model by calling {model_or_factory!r} without "
                                f"arguments ({_message(error)}); pass a model, or a function that returns "
                                "one.") from error
        else:
            raise TypeError("verify needs an abstract.Elastoplastic model or a function that returns one; got "
                            f"{type(model_or_factory).__name__} {model_or_factory!r}.")
        if not isinstance(template, abstract.Elastoplastic):
            raise TypeError("verify needs an abstract.Elastoplastic model (with a yield function); got "
                            f"{type(template).__name__}.")
        self.sigma0 = np.asarray(template.get_sigma_prime_tilde(), dtype=float).reshape(6).copy()
        self.k0 = np.asarray(template.get_state_variables(), dtype=float).reshape(-1).copy()
        self.settings = copy.copy(template.settings)
        self.copy_error: str | None = None
        if self.factory is not None:
            self.model = template
        else:
            working = self._copy(template)
            self.model = working if working is not None else template

    def _copy(self, model: Any) -> Any:
        try:
            twin = copy.deepcopy(model)
        except Exception as error:
            self.copy_error = _message(error)
            return None
        twin.settings = copy.copy(model.settings)
        twin.set_sigma_prime_tilde(model.get_sigma_prime_tilde())
        twin.set_state_variables(model.get_state_variables())
        return twin

    def fresh(self) -> Any:
        """A new independent model at the initial stress, state and settings, copied from the
        given model rather than from the one the checks use (whose attributes they may have
        changed); None if impossible."""
        if self.factory is not None:
            model = self.factory()
            model.settings = copy.copy(self.settings)
            model.set_sigma_prime_tilde(self.sigma0)
            model.set_state_variables(self.k0)
            return model
        twin = self._copy(self.original if self.original is not None and self.model is not self.original
                          else self.model)
        if twin is not None:
            twin.settings = copy.copy(self.settings)
            twin.set_sigma_prime_tilde(self.sigma0)
            twin.set_state_variables(self.k0)
        return twin

    def restore_original(self) -> None:
        if self.original is not None and self.model is self.original:
            self.original.settings = copy.copy(self.settings)
            self.original.set_sigma_prime_tilde(self.sigma0)
            self.original.set_state_variables(self.k0)


# --- the verification ------------------------------------------------------------------------
class _Verifier:
    def __init__(self, models: _Models, n: int, seed: int | None, given: list[tuple[FloatArray, FloatArray]],
                 convex: bool, isotropic: bool | None) -> None:
        self.models = models
        self.model = models.model
        self.n = n
        self.seed = seed
        self.rng = np.random.default_rng(seed)
        self.given = given
        self.convex = convex
        self.isotropic = isotropic
        self.settings = copy.copy(models.settings)
        self.FTOL = float(self.settings.FTOL)
        self.STOL = float(self.settings.STOL)
        self.m = models.k0.size
        self.states: list[SampledState] = []
        self.rays: list[dict[str, Any]] = []   # centre, direction, surface parameter (or None), jump ratio
        self.paths: list[dict[str, Any]] = []  # plastic paths: start index, increments
        self.notes: list[str] = []
        self.checks: dict[str, CheckResult] = {}
        self.derivative_checks: list[tuple[int, DerivativeCheck]] = []
        self.singular_states: set[int] = set()  # within one finite-difference step of a singular point
        self.sampling_failures: list[tuple[int, BaseException]] = []  # plastic sampling paths that raised

    def cases(self, per: int) -> int:
        """How many cases a costly part of a check runs: one per ``per`` states drawn, at least 2."""
        return max(2, self.n // per)

    # --- model calls -------------------------------------------------------------------------
    def at(self, sigma: FloatArray, k: FloatArray) -> None:
        self.model.set_sigma_prime_tilde(sigma)
        self.model.set_state_variables(k)

    def f(self, sigma: FloatArray, k: FloatArray) -> float:
        """The yield function, +inf where the model refuses the stress (outside its domain)."""
        try:
            value = float(self.model.compute_f(voigt_to_tensor(sigma), k.copy()))
        except (ValueError, ArithmeticError):
            return math.inf
        return value if math.isfinite(value) else math.inf

    def D_e(self, sigma: FloatArray, k: FloatArray, Delta_epsilon: FloatArray | None = None) -> FloatArray:
        self.at(sigma, k)
        d = np.zeros((3, 3)) if Delta_epsilon is None else voigt_to_tensor(Delta_epsilon)
        return np.asarray(self.model.compute_D_e(voigt_to_tensor(sigma), d), dtype=float).reshape(6, 6)

    def gradient(self, sigma: FloatArray, k: FloatArray) -> FloatArray:
        self.at(sigma, k)
        derivatives = self.model.compute_derivatives(voigt_to_tensor(sigma), k.copy())
        return tensor_to_voigt(np.asarray(derivatives.df_dsigma_prime, dtype=float))

    def solve(self, sigma: FloatArray, k: FloatArray, Delta_epsilon: FloatArray,
              model: Any = None) -> tuple[FloatArray, FloatArray]:
        model = self.model if model is None else model
        model.set_sigma_prime_tilde(sigma)
        model.set_state_variables(k)
        model.set_Delta_epsilon_tilde(Delta_epsilon)
        model.solve()
        return (np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6).copy(),
                np.asarray(model.get_state_variables(), dtype=float).reshape(-1).copy())

    def path(self, sigma: FloatArray, k: FloatArray, increments: FloatArray, settings: Any = None,
             model: Any = None) -> tuple[FloatArray, FloatArray]:
        model = self.model if model is None else model
        model.settings = self.settings if settings is None else settings
        try:
            model.set_sigma_prime_tilde(sigma)
            model.set_state_variables(k)
            stresses, states = abstract_models.integrate_path(model, increments)
        finally:
            model.settings = self.settings
        return np.asarray(stresses, dtype=float), np.asarray(states, dtype=float).reshape(len(increments), -1)

    def compliance(self, sigma: FloatArray, k: FloatArray) -> FloatArray:
        return np.asarray(np.linalg.inv(self.D_e(sigma, k)), dtype=float)

    # --- scales ------------------------------------------------------------------------------
    def error(self, sigma_a: FloatArray, k_a: FloatArray, sigma_b: FloatArray, k_b: FloatArray) -> float:
        """Largest relative difference of two results: stress over the stress scale, each state
        variable over its own size."""
        e = _relative_difference(sigma_a, sigma_b, self.S)
        for i in range(k_a.size):
            scale = max(abs(self.models.k0[i]), abs(k_a[i]), abs(k_b[i]))
            e = max(e, _relative_difference(k_a[i:i + 1], k_b[i:i + 1], scale if scale > 0.0 else 1.0))
        return e

    def state_record(self, index: int) -> tuple[FloatArray, FloatArray]:
        s = self.states[index]
        return s.sigma_prime, s.state

    def worst_at(self, index: int | None, value: float, limit: float, what: str, details: str = "",
                 sigma: FloatArray | None = None, k: FloatArray | None = None,
                 error: BaseException | None = None) -> Worst:
        if index is not None and sigma is None:
            sigma, k = self.state_record(index)
        return Worst(value=value, limit=limit, what=what, state=index, sigma_prime=None if sigma is None else
                     sigma.copy(), state_variables=None if k is None else k.copy(), details=details,
                     error=_message(error) if error is not None else "")

    # --- sampling ----------------------------------------------------------------------------
    def surface_along(self, centre: FloatArray, d: FloatArray, k: FloatArray, t0: float,
                      t_max: float) -> tuple[float | None, float]:
        """The parameter t where f(centre + t d) crosses zero (the inner side), None for an open ray,
        and the jump of f across the crossing relative to its change over 2 % of the ray (NaN when
        the ray ends at the edge of the model's domain, where compute_f raises, before any surface)."""
        t_lo, t = 0.0, t0
        f = self.f(centre + t * d, k)
        while f <= 0.0:
            t_lo = t
            t *= 2.0
            if t > t_max:
                return None, 0.0
            f = self.f(centre + t * d, k)
        t_hi = t
        for _ in range(200):
            if t_hi - t_lo <= 1e-14 * t_hi:
                break
            mid = 0.5 * (t_lo + t_hi)
            if self.f(centre + mid * d, k) <= 0.0:
                t_lo = mid
            else:
                t_hi = mid
        if math.isinf(self.f(centre + t_hi * d, k)):  # the edge of the model's domain, inside the surface
            return None, math.nan
        jump = self.f(centre + t_hi * d, k) - self.f(centre + t_lo * d, k)
        change = abs(self.f(centre + 1.01 * t_lo * d, k) - self.f(centre + 0.99 * t_lo * d, k))
        ratio = 0.0 if jump <= 0.0 else (jump / change if change > 0.0 and math.isfinite(jump) else math.inf)
        return t_lo, ratio

    def run(self, bar: _Progress) -> None:
        """Draw the states, then run the checks in order."""
        sigma0, k0 = self.models.sigma0, self.models.k0
        bar.step("drawing states")
        try:
            f0 = float(self.model.compute_f(voigt_to_tensor(sigma0), k0.copy()))
        except Exception as error:
            self.stop(f"compute_f raised at the model's start: {_message(error)}")
            return
        self.start_f = f0
        self.f_scale = abs(f0) if math.isfinite(f0) and f0 != 0.0 else 1.0
        self.states.append(SampledState(sigma0.copy(), k0.copy(), "start"))
        scale = max(float(np.max(np.abs(sigma0))), 1.0)
        self.R, self.S, self.centre = scale, scale, sigma0.copy()
        if f0 <= self.FTOL and self.n > 0:
            try:
                self.draw_states(f0)
            except Exception as error:
                self.stop(f"drawing the states stopped: the model raised {_message(error)}")
                return
        self.add_given()
        if not f0 <= self.FTOL:
            self.check_yield_surface()
            for name in CHECKS:
                self.checks.setdefault(name, CheckResult(name, NOT_APPLICABLE, "the model's start lies outside its "
                                                         "yield surface, so no state could be drawn"))
            return
        for name in CHECKS:
            bar.step(TITLES[name].lower())
            try:
                getattr(self, f"check_{name}")()
            except Exception as error:  # a model error none of the cases expected: the check fails
                self.checks[name] = CheckResult(name, FAILED, f"the check stopped: the model raised {_message(error)}",
                                                hint="the model's functions must accept every admissible stress and "
                                                     "state")

    def stop(self, summary: str) -> None:
        """The model failed before any state could be drawn: the yield-surface check fails with
        the reason, the others do not apply."""
        self.checks["yield_surface"] = CheckResult(
            "yield_surface", FAILED, summary, hint="compute_f must accept the model's own start and every stress "
            "near it and return a float")
        for name in CHECKS:
            self.checks.setdefault(name, CheckResult(name, NOT_APPLICABLE, "no state could be drawn"))

    def draw_states(self, f0: float) -> None:
        sigma0, k0 = self.models.sigma0, self.models.k0
        # An elastic centre for the rays: the start, or a point near it strictly inside.
        centre: FloatArray | None = sigma0.copy()
        scale = max(float(np.max(np.abs(sigma0))), 0.0)
        if not f0 < -self.FTOL:  # on the surface: step inward along the normal, or along the hydrostatic axis
            try:
                inward = [-_unit(self.gradient(sigma0, k0))]
            except Exception:
                inward = []
            trials = [d for d in inward if np.all(np.isfinite(d))] + [np.array([1, 1, 1, 0, 0, 0.0]),
                                                                      np.array([-1, -1, -1, 0, 0, 0.0])]
            centre = next((sigma0 + fraction * max(scale, 1.0) * trial for trial in trials
                           for fraction in (1e-3, 1e-2, 1e-1)
                           if self.f(sigma0 + fraction * max(scale, 1.0) * trial, k0) < -self.FTOL), None)
            if centre is None:
                self.notes.append("no stress strictly inside the yield surface was found near the start, so no "
                                  "states were drawn; pass states= to check given ones")
                return
        assert centre is not None
        self.centre = centre
        f_centre = self.f(centre, k0)
        self.f_scale = max(abs(f_centre), 1e-300)
        n_rays = max(2, self.n // 2)
        self.ray_bounds = (1e-6 * max(scale, 1.0), 1e12 * max(scale, 1.0))
        for j in range(n_rays):
            ray = self.cast_ray(j)
            self.rays.append(ray)
            if ray["t"] is not None:
                self.states.append(SampledState(ray["point"], k0.copy(), "surface"))
                ray["state"] = len(self.states) - 1
        found = [ray["t"] for ray in self.rays if ray["t"] is not None]
        self.R = float(np.median(found)) if found else max(scale, 1.0)
        self.S = max(float(np.max(np.abs(centre))), self.R)
        for _ in range(max(1, self.n // 4)):
            ray = self.rays[int(self.rng.integers(len(self.rays)))]
            reach = ray["t"] if ray["t"] is not None else self.R
            u = self.rng.uniform(0.1, 0.9)
            self.states.append(SampledState(centre + u * reach * ray["direction"], k0.copy(), "interior"))
        self.draw_plastic_states(max(0, self.n - n_rays - max(1, self.n // 4)))

    def local_size(self, index: int) -> float:
        """The size of the elastic region around a state: the typical distance from the elastic
        centre to the surface, or less near the origin of the stress space (where a surface that
        has shrunk lies)."""
        largest = float(np.max(np.abs(self.states[index].sigma_prime)))
        return min(self.R, largest) if largest > 0.0 else self.R

    def cast_ray(self, j: int, direction: FloatArray | None = None) -> dict[str, Any]:
        """Ray number j from the elastic centre with the initial state variables: its direction,
        the parameter t of the surface (None for an open ray), the surface point and the jump of
        f there. Even rays lie in the triaxial plane (all p'-q directions), odd ones anywhere;
        or the given direction."""
        if direction is not None:
            d = _unit(direction)
        elif j % 2 == 0:
            angle = self.rng.uniform(0.0, 2.0 * math.pi)
            d = (math.cos(angle) * np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0]) / math.sqrt(3.0)
                 + math.sin(angle) * np.array([2.0, -1.0, -1.0, 0.0, 0.0, 0.0]) / math.sqrt(6.0))
        else:
            d = _unit(self.rng.normal(size=6))
        found = [ray["t"] for ray in self.rays if ray["t"] is not None]
        t0, t_max = (1e-3 * min(found), 1e6 * max(found)) if found else self.ray_bounds
        t_s, jump = self.surface_along(self.centre, d, self.models.k0, t0, t_max)
        point = None if t_s is None else self.centre + t_s * d
        return {"direction": d, "t": t_s, "jump": jump, "point": point}

    def loading_increment(self, index: int, fraction: float, spread: float = 0.5) -> FloatArray | None:
        """A strain increment from surface state ``index`` whose elastic trial moves the stress
        outward by ``fraction`` of the local size, in a direction spread randomly about the normal."""
        sigma, k = self.state_record(index)
        size = fraction * self.local_size(index)
        try:
            a = self.gradient(sigma, k)
            C = self.compliance(sigma, k)
        except Exception:
            return None
        if not (np.all(np.isfinite(a)) and np.any(a != 0.0) and np.all(np.isfinite(C))):
            return None
        w = _unit(a) + spread * _unit(self.rng.normal(size=6))
        if a @ w <= 0.0:
            w = _unit(a)
        return C @ (size * _unit(w))

    def sampling_settings(self) -> Any:
        """The settings of the sampling paths: the model's, with substeps of at least 1 % of an
        increment, so that a path that runs into a singular point (the apex of a cone) stops
        with an error instead of taking thousands of substeps per increment."""
        settings = copy.copy(self.settings)
        settings.DT_MIN = max(float(settings.DT_MIN), 1e-2)
        return settings

    def singular(self, sigma: FloatArray, k: FloatArray) -> bool:
        """True when the derivatives at this state cannot be judged: within one finite-difference
        step of a singular point."""
        try:
            self.at(sigma, k)
            return bool(check_derivatives(self.model, sigma, k, tolerance=DERIVATIVE_TOLERANCE).singular)
        except Exception:
            return True

    def draw_plastic_states(self, count: int) -> None:
        surface = [i for i, s in enumerate(self.states) if s.kind == "surface"]
        if count <= 0 or not surface:
            return
        per_path = 6
        failures, drawn = [], 0
        for _ in range(3 * max(1, math.ceil(count / per_path))):  # paths that stop early leave room for more
            if drawn >= count:
                break
            start = surface[int(self.rng.integers(len(surface)))]
            Delta = self.loading_increment(start, 1.0)
            if Delta is None:
                continue
            increments = np.tile(Delta / per_path, (per_path, 1))
            sigma, k = self.state_record(start)
            complete = True
            try:
                stresses, states = self.path(sigma, k, increments, self.sampling_settings())
            except Exception as error:  # keep the rows completed before the failure
                failures.append(_message(error))
                self.sampling_failures.append((start, error))
                complete = False
                stresses = np.asarray(getattr(error, "stresses", np.zeros((0, 6))), dtype=float)
                states = np.asarray(getattr(error, "states", np.zeros((0, self.m))), dtype=float)
            rows = []
            for row in range(len(stresses)):
                sigma_row, k_row = stresses[row].copy(), states[row].reshape(-1).copy()
                if self.singular(sigma_row, k_row):  # the path reached a corner or an apex: stop there
                    complete = False
                    break
                if drawn < count:
                    self.states.append(SampledState(sigma_row, k_row, "plastic"))
                    rows.append(len(self.states) - 1)
                    drawn += 1
            self.paths.append({"start": start, "increment": Delta, "rows": rows, "complete": complete})
        if failures:
            self.notes.append(f"{len(failures)} of {len(self.paths)} plastic sampling paths stopped early, for "
                              f"example: {failures[0]}")

    def add_given(self) -> None:
        for sigma, k in self.given:
            self.states.append(SampledState(sigma, k, "given"))

    # --- 1 and 2: derivatives and hardening --------------------------------------------------
    def check_derivatives(self) -> None:
        results: list[tuple[int, DerivativeCheck]] = []
        raised: list[tuple[int, Exception]] = []
        for index, s in enumerate(self.states):
            self.at(s.sigma_prime, s.state)
            try:
                results.append((index, check_derivatives(self.model, s.sigma_prime, s.state,
                                                         tolerance=DERIVATIVE_TOLERANCE)))
            except Exception as error:
                raised.append((index, error))
        self.derivative_checks = results
        has_g = callable(getattr(self.model, "compute_g", None))
        quantities = ["df_dsigma_prime"] + (["dg_dsigma_prime"] if has_g else [])
        result = self.judge(results, quantities, "derivatives", "relative error of")
        notes = result.notes
        singular = sorted({i for i, c in results if any(c.status(q) == "singular" for q in quantities)})
        self.singular_states = set(singular)
        if singular:
            notes.append(f"{len(singular)} state(s) lie within one finite-difference step of a singular point and "
                         f"were not judged (first: state {singular[0]}: {results_note(results, singular[0])})")
        if not has_g:
            associated = all(np.allclose(c.details["df_dsigma_prime"][0], _dg(self.model, self.states[i]),
                                         rtol=1e-12, atol=0.0) for i, c in results[:8])
            notes.append(f"dg/dsigma' (the flow direction) not checked: {NO_PLASTIC_POTENTIAL}"
                         + ("; it equals df/dsigma' (associated flow)" if associated else
                            "; it differs from df/dsigma' (non-associated flow): give the model a compute_g "
                            "to have it checked"))
        if raised:
            index, exception = raised[0]
            result.status = FAILED
            result.failing = sorted(set(result.failing) | {i for i, _ in raised})
            result.summary = f"compute_f or compute_derivatives raised at {len(raised)} admissible state(s)"
            result.worst = self.worst_at(index, math.inf, DERIVATIVE_TOLERANCE, "derivatives", error=exception)
            result.hint = "the model's functions must accept every stress inside or on the yield surface"
        self.checks["derivatives"] = result

    def judge(self, results: list[tuple[int, Any]], quantities: list[str], name: str, what: str) -> CheckResult:
        failing, worst_value, worst = [], -1.0, None
        for index, c in results:
            for quantity in quantities:
                status = c.status(quantity)
                if status in ("not checked", "singular"):
                    continue
                error = c.errors[quantity]
                if status == "failed":
                    failing.append(index)
                if error > worst_value:
                    worst_value = error
                    worst = (index, quantity, c)
        label = {"df_dsigma_prime": "df/dsigma'", "dg_dsigma_prime": "dg/dsigma'", "H": "H"}
        names = " and ".join(label[q] for q in quantities)
        if worst is None:
            return CheckResult(name, NOT_APPLICABLE, f"no state where {names} could be judged", cases=0)
        index, quantity, c = worst
        detail = ""
        if quantity == "H":
            H, expected = c.details["H"] if isinstance(c.details["H"], tuple) else (math.nan, math.nan)
            detail = f"H = {H:.6g}, sum_i df/dk_i B_s_i = {expected:.6g}"
        else:
            analytic, numeric = c.details[quantity]
            entry = np.unravel_index(int(np.argmax(np.abs(analytic - numeric))), (3, 3))
            detail = (f"entry {tuple(int(i) for i in entry)}: {analytic[entry]:.6g} by the model, "
                      f"{numeric[entry]:.6g} by finite differences")
        worst_record = self.worst_at(index, worst_value, DERIVATIVE_TOLERANCE, f"{what} {label[quantity]}", detail)
        failing = sorted(set(failing))
        if failing:
            return CheckResult(name, FAILED, f"{names} wrong at {len(failing)} of {len(results)} states",
                               worst=worst_record, hint=c.hints.get(quantity), failing=failing, cases=len(results))
        return CheckResult(name, PASSED, f"{names} match finite differences at {len(results)} states "
                           f"(worst relative error {worst_value:.1e})", worst=worst_record, cases=len(results))

    def check_hardening(self) -> None:
        if self.m == 0:
            self.checks["hardening"] = CheckResult("hardening", NOT_APPLICABLE,
                                                   "the model has no state variables (no hardening)")
            return
        results = self.derivative_checks
        if not results:
            self.checks["hardening"] = CheckResult("hardening", NOT_APPLICABLE, "no state where H could be computed")
            return
        hardening = any(isinstance(c.details.get("H"), tuple) and c.details["H"] != (0.0, 0.0) for _, c in results)
        result = self.judge(results, ["H"], "hardening", "relative error of")
        if result.status == PASSED:
            result.summary = (f"H = sum(H_s) matches the change of f along -B_s at {len(results)} states "
                              f"(worst relative error {result.worst.value:.1e})" if result.worst else result.summary)
            if not hardening:
                result.notes.append("H and sum_i df/dk_i B_s_i are zero at every state (no hardening)")
        self.checks["hardening"] = result

    # --- 3: elasticity -----------------------------------------------------------------------
    def check_elasticity(self) -> None:
        failing, worst, worst_score, hint = [], None, -math.inf, None
        for index, s in enumerate(self.states):
            try:
                D = self.D_e(s.sigma_prime, s.state)
            except Exception as error:
                failing.append(index)
                worst, worst_score = self.worst_at(index, math.inf, 0.0, "compute_D_e", error=error), math.inf
                hint = "compute_D_e must accept every stress inside or on the yield surface"
                continue
            if not np.all(np.isfinite(D)):
                failing.append(index)
                if worst_score < math.inf:
                    worst, worst_score = self.worst_at(index, math.inf, 0.0, "non-finite entries in D_e"), math.inf
                    hint = "D_e has non-finite entries (a division by zero or by a zero p')"
                continue
            size = float(np.max(np.abs(D)))
            asymmetry = float(np.max(np.abs(D - D.T))) / size if size > 0.0 else 0.0
            eigenvalues = np.linalg.eigvalsh(0.5 * (D + D.T))
            definiteness = float(eigenvalues[0] / eigenvalues[-1]) if eigenvalues[-1] > 0.0 else -math.inf
            if asymmetry > SYMMETRY_TOLERANCE:
                failing.append(index)
                score = asymmetry / SYMMETRY_TOLERANCE
                if score > worst_score:
                    i, j = np.unravel_index(int(np.argmax(np.abs(D - D.T))), (6, 6))
                    worst = self.worst_at(index, asymmetry, SYMMETRY_TOLERANCE, "asymmetry |D_e - D_e^T| / |D_e|",
                                          f"D_e[{i}, {j}] = {D[i, j]:.6g} but D_e[{j}, {i}] = {D[j, i]:.6g}")
                    worst_score = score
                    hint = ("D_e is not symmetric: an elastic stiffness derived from an energy is; look for a "
                            "coupling term put in one triangle only, or a modulus in the wrong place")
            elif definiteness <= 0.0:
                failing.append(index)
                score = 1e12 - definiteness
                if score > worst_score:
                    worst = self.worst_at(index, definiteness, 0.0, "smallest / largest eigenvalue of D_e",
                                          f"eigenvalues {_vector(eigenvalues)}")
                    worst_score = score
                    hint = ("D_e is not positive definite here: a bulk or shear modulus is zero or negative at this "
                            "stress (for example K proportional to a p' that can reach zero, or a Poisson's ratio "
                            "outside (-1, 0.5))")
        cases = len(self.states)
        cycle = self.elastic_cycles()
        notes: list[str] = []
        if cycle["failing"]:
            if not failing:
                worst, hint = cycle["worst"], cycle["hint"]
            failing += cycle["failing"]
        elif cycle["cases"] == 0:
            notes.append("no elastic load-unload cycle could be run (no stress strictly inside the surface)")
        failing = sorted(set(failing))
        if failing:
            self.checks["elasticity"] = CheckResult("elasticity", FAILED, f"D_e or an elastic cycle wrong at "
                                                    f"{len(failing)} of {cases} states", worst=worst, hint=hint,
                                                    failing=failing, cases=cases, notes=notes)
        else:
            self.checks["elasticity"] = CheckResult(
                "elasticity", PASSED, f"D_e symmetric and positive definite at {cases} states; {cycle['cases']} "
                f"elastic load-unload cycles close (worst misfit {cycle['misfit']:.1e})", cases=cases, notes=notes)

    def elastic_cycles(self) -> dict[str, Any]:
        interior = [i for i, s in enumerate(self.states) if s.kind in ("interior", "start") and
                    self.f(s.sigma_prime, s.state) < -self.FTOL]
        out: dict[str, Any] = {"failing": [], "cases": 0, "misfit": 0.0, "worst": None, "hint": None}
        worst_misfit = -1.0
        for index in interior[:self.cases(8)]:
            sigma, k = self.state_record(index)
            d = _unit(self.rng.normal(size=6))
            t_s, _ = self.surface_along(sigma, d, k, 1e-3 * self.R, 1e6 * self.R)
            reach = t_s if t_s is not None else self.R
            try:
                C = self.compliance(sigma, k)
                misfits = []
                for amplitude in (0.25 * reach, 0.025 * reach):
                    Delta = C @ (amplitude * d)
                    loaded, k1 = self.solve(sigma, k, Delta)
                    if not self.f(loaded, k1) < -self.FTOL:
                        break
                    back, k2 = self.solve(loaded, k1, -Delta)
                    change = float(np.max(np.abs(loaded - sigma)))
                    misfit = max(_relative_difference(back, sigma, change),
                                 self.error(sigma * 0, k2, sigma * 0, k))
                    misfits.append(misfit)
            except Exception as error:
                out["failing"].append(index)
                out["worst"] = self.worst_at(index, math.inf, CYCLE_TOLERANCE, "elastic cycle", error=error)
                out["hint"] = "an elastic increment inside the yield surface must not fail"
                continue
            if len(misfits) < 2:
                continue
            out["cases"] += 1
            # A stiffness taken at the start of each increment (a tangent) closes a cycle only as the
            # cycle shrinks: the misfit must then fall with the cycle's size.
            closes = misfits[1] <= CYCLE_TOLERANCE or misfits[1] <= CYCLE_CONVERGENCE * misfits[0]
            out["misfit"] = max(out["misfit"], misfits[1])
            if not closes:
                out["failing"].append(index)
                if misfits[1] > worst_misfit:
                    worst_misfit = misfits[1]
                    out["worst"] = self.worst_at(
                        index, misfits[1], CYCLE_TOLERANCE, "misfit of an elastic load-unload cycle / stress change",
                        f"{misfits[0]:.3g} for a cycle ten times larger: it does not shrink with the cycle")
                    out["hint"] = ("an elastic load-unload cycle does not return to its start: the stiffness differs "
                                   "between loading and unloading, or an elastic increment changes the state "
                                   "variables for good (compute_elastic_state_variable_increment), or the model keeps "
                                   "hidden state between calls")
        return out

    # --- 4: the yield surface ----------------------------------------------------------------
    def check_yield_surface(self) -> None:
        failing: list[int] = []
        worst: Worst | None = None
        hint: str | None = None
        notes: list[str] = []
        problems: list[str] = []
        # every start inside or on the surface
        outside = [(i, self.f(s.sigma_prime, s.state)) for i, s in enumerate(self.states)]
        outside = [(i, f) for i, f in outside if not f <= self.FTOL]
        if outside:
            i, value = max(outside, key=lambda item: item[1])
            failing += [j for j, _ in outside]
            problems.append(f"{len(outside)} of {len(self.states)} starts outside the surface")
            worst = self.worst_at(i, value, self.FTOL, "f at a start (must be at most FTOL)")
            hint = ("a start lies outside the yield surface: the first increment would pull it back silently. "
                    "Start inside or on the surface (for Cam clay: a preconsolidation pressure of at least p')")
        # Surface points with the initial state variables: those of the drawn states, and of further
        # rays (f alone is cheap) so that a few states still give many chords.
        extra = [self.cast_ray(len(self.rays) + j) for j in range(max(0, 32 - len(self.rays)))] if self.rays else []
        rays = [ray for ray in self.rays + extra if ray["t"] is not None]
        # f continuous across the surface
        jump, ray = max(((r["jump"], r) for r in rays), key=lambda item: item[0], default=(0.0, None))
        if ray is not None and jump > CONTINUITY_TOLERANCE:
            problems.append("f jumps across the surface")
            if "state" in ray:
                failing.append(ray["state"])
            if worst is None:
                worst = self.worst_at(None, jump, CONTINUITY_TOLERANCE,
                                      "jump of f across the surface / change of f over 2 % of the ray",
                                      sigma=ray["point"], k=self.models.k0)
                hint = ("f jumps across the yield surface: it is discontinuous there (a branch on a condition, or a "
                        "max/min of two expressions that do not meet), so the crossing cannot be located")
        # The elastic region convex along chords between surface points: short chords to the
        # surface point of a neighbouring ray (where a local dent shows) and long ones between
        # random pairs.
        pairs = []
        for ray in rays:
            neighbour = self.cast_ray(0, ray["direction"] + 0.3 * _unit(self.rng.normal(size=6)))
            if neighbour["t"] is not None:
                pairs.append((ray, neighbour))
        for _ in range(len(rays) if len(rays) > 1 else 0):
            first, second = self.rng.choice(len(rays), size=2, replace=False)
            pairs.append((rays[int(first)], rays[int(second)]))
        chords, violation = 0, 0.0
        chord_worst: tuple[dict[str, Any], dict[str, Any], float, FloatArray, float] | None = None
        for a, b in pairs:
            chords += 1
            for lam in (0.25, 0.5, 0.75):
                point = a["point"] + lam * (b["point"] - a["point"])
                value = self.f(point, self.models.k0) / self.f_scale
                if value > violation:
                    violation, chord_worst = value, (a, b, lam, point, value)
        if chord_worst is not None and violation > CONVEXITY_TOLERANCE:
            a, b, lam, point, value = chord_worst
            where = f"at {lam:g} of the chord from {_vector(a['point'])} to {_vector(b['point'])}"
            if self.convex:
                problems.append("the elastic region is not convex")
                failing += [ray["state"] for ray in (a, b) if "state" in ray]
                if worst is None:
                    worst = self.worst_at(None, value, CONVEXITY_TOLERANCE, "f between two surface points / "
                                          "|f| at the elastic centre", where, sigma=point, k=self.models.k0)
                    hint = ("the elastic region is not convex: a point between two points of the surface lies "
                            "outside it. The integration (the elastic-fraction search, the drift correction) "
                            "assumes a convex surface; if this is on purpose, pass convex=False")
            else:
                notes.append(f"the elastic region is not convex: f {where} is {value:.3g} times |f| at the elastic "
                             "centre; accepted as declared (convex=False)")
        open_rays = sum(r["t"] is None and not math.isnan(r["jump"]) for r in self.rays + extra)
        if open_rays:
            notes.append(f"{open_rays} of {len(self.rays) + len(extra)} rays from the elastic centre never reach the "
                         "surface (an open surface)")
        edge = sum(r["t"] is None and math.isnan(r["jump"]) for r in self.rays + extra)
        if edge:
            notes.append(f"{edge} of {len(self.rays) + len(extra)} rays from the elastic centre end where compute_f "
                         "raises or is not finite, inside the surface (the edge of the model's domain)")
        cases = len(self.states) + len(rays) + chords
        if problems:
            self.checks["yield_surface"] = CheckResult("yield_surface", FAILED, "; ".join(problems), worst=worst,
                                                       hint=hint, failing=sorted(set(failing)), cases=cases,
                                                       notes=notes)
        else:
            self.checks["yield_surface"] = CheckResult(
                "yield_surface", PASSED, f"{len(self.states)} starts inside or on the surface; f continuous across it "
                f"on {len(rays)} rays; {chords} chords inside" + (" (convexity not required)" if not self.convex
                                                                  else ""), cases=cases, notes=notes)

    # --- 5: integration ----------------------------------------------------------------------
    def plastic_starts(self) -> list[int]:
        """States on the surface to start plastic increments from (not those at a singular point,
        where explicit substepping needs tiny substeps)."""
        return [i for i, s in enumerate(self.states) if i not in self.singular_states and
                (s.kind in ("surface", "plastic") or
                 (s.kind == "given" and abs(self.f(s.sigma_prime, s.state)) <= self.FTOL))]

    def f_resolution(self, indices: Sequence[int]) -> float:
        """How much f changes over a few units in the last place of the stress, at the worst of
        the given states: no drift correction can bring |f| below that."""
        resolution = 0.0
        for index in indices:
            sigma, k = self.state_record(index)
            try:
                a = self.gradient(sigma, k)
            except Exception:
                continue
            if np.all(np.isfinite(a)):
                resolution = max(resolution, 4.0 * np.finfo(float).eps * float(np.abs(a) @ np.abs(sigma)))
        return resolution

    def check_integration(self) -> None:
        notes: list[str] = []
        failing: list[int] = []
        worst, worst_score, hint = None, -math.inf, None
        parts: dict[str, list[int]] = {}  # part -> [failed, cases]

        def count(part: str, failed: bool) -> None:
            tally = parts.setdefault(part, [0, 0])
            tally[0] += int(failed)
            tally[1] += 1

        def fail(part: str, index: int, score: float, record: Worst, why: str) -> None:
            nonlocal worst, worst_score, hint
            count(part, True)
            failing.append(index)
            if score > worst_score:
                worst, worst_score, hint = record, score, why

        starts = self.plastic_starts()
        picks: Any = (self.rng.choice(len(starts), size=min(len(starts), self.cases(4)), replace=False)
                                if starts else [])
        chosen = [starts[int(j)] for j in picks]
        # (a) on the surface after plastic increments
        worst_f = 0.0
        for index in chosen:
            sigma, k = self.state_record(index)
            small_passed = False
            for fraction in (0.05, 0.5):
                Delta = self.loading_increment(index, fraction)
                if Delta is None:
                    continue
                try:
                    new_sigma, new_k = self.solve(sigma, k, Delta)
                except Exception as error:
                    if small_passed and not _integration_error(error):  # it may leave the model's domain
                        notes.append(f"a plastic increment from state {index} raised {_message(error)}, a tenth of "
                                     "it did not: the larger one may leave the model's domain")
                        continue
                    fail("plastic increments", index, math.inf, self.worst_at(
                        index, math.inf, self.FTOL, "|f| after a plastic increment", error=error),
                         "a plastic increment from the surface raised (a drift correction that does not converge "
                         "usually means that df/dsigma' or H does not belong to f)")
                    continue
                small_passed = True
                value = abs(self.f(new_sigma, new_k))
                worst_f = max(worst_f, value)
                if value > self.FTOL:
                    fail("plastic increments", index, value / self.FTOL, self.worst_at(
                        index, value, self.FTOL, "|f| after a plastic increment"), self.off_surface_hint(value))
                else:
                    count("plastic increments", False)
        # (b) convergence with the increment size and (c) coarse increments, on element tests
        order = 5.0 if self.settings.method == "RKDP" else 2.0
        orders, coarse_errors = [], []
        # (not from states where the elastic stiffness changes several times over along the
        # increment's elastic trial: near a point where it vanishes the substepping of a coarse
        # increment does not show the scheme's order)
        element_tests, stiffness_skips = 0, 0
        for index in chosen:
            if element_tests >= self.cases(24):
                break
            sigma, k = self.state_record(index)
            Delta = self.loading_increment(index, 1.0, spread=0.3)
            if Delta is None:
                continue
            try:
                trial = sigma + self.D_e(sigma, k) @ Delta
            except Exception:  # reported by the elasticity check
                continue
            if self.stiffness_change(sigma, [0.5 * (sigma + trial), trial], k) > STIFFNESS_CHANGE:
                stiffness_skips += 1
                continue
            element_tests += 1
            try:
                try:
                    observed, differences = self.convergence(sigma, k, Delta)
                    coarse, reference = self.coarse_error(sigma, k, Delta)
                except Exception as error:  # again with a quarter of the strain, which may stay in the domain
                    if _integration_error(error):
                        raise
                    Delta = 0.25 * Delta
                    observed, differences = self.convergence(sigma, k, Delta)
                    coarse, reference = self.coarse_error(sigma, k, Delta)
                    notes.append(f"an element test from state {index} raised {_message(error)}; a quarter of its "
                                 "strain did not (the full one may leave the model's domain) and was checked instead")
            except Exception as error:
                fail("element tests", index, math.inf, self.worst_at(index, math.inf, 0.0, "element test", error=error),
                     "an element test from the surface failed (the integration itself, or the model with a quarter "
                     "of the strain too): see the message")
                continue
            if observed is not None:
                orders.append(observed)
            coarse_errors.append(coarse)
            required = min(order, 2.0) - ORDER_MARGIN
            if observed is not None and observed < required:
                fail("orders of convergence", index, 1e6 * (order - observed), self.worst_at(
                    index, observed, required, "observed order of convergence",
                    "differences between results with 2, 4, 8, 16 increments: "
                    + ", ".join(f"{d:.2e}" for d in differences)),
                    "the results converge at first order as the increments shrink: f, its derivatives and H do not "
                    "belong together (a wrong df/dsigma', dg/dsigma' or H lets each substep drift off the surface "
                    "and the drift correction pulls it back)")
            else:
                count("orders of convergence", False)
                if observed is not None and observed < order - ORDER_MARGIN:
                    notes.append(f"an element test from state {index} converges at order {observed:.1f}, below the "
                                 f"{order:g} of {self.settings.method}: part of the model (a state variable updated "
                                 "outside the plastic multiplier, a stiffness held over an increment) is of lower "
                                 "order")
            limit = COARSE_FACTOR * self.STOL
            if coarse > limit:
                fail("coarse element tests", index, coarse / limit, self.worst_at(
                    index, coarse, limit, "relative difference between 2 increments and a fine reference",
                    f"the reference ends at sigma' = {_vector(reference)}"),
                     "results with coarse increments are off by far more than STOL allows: the error estimate of "
                     "the substeps does not see the error (a state variable that is zero or negative defeats its "
                     "relative error; a D_e that depends on the increment inconsistently)")
            else:
                count("coarse element tests", False)
        def judged(part: str, candidates: Iterable[int], wanted: int, compute: Callable[[int], Any], what: str,
                   why: str) -> Iterator[tuple[int, Any]]:
            """The outcomes of compute at the candidates until ``wanted`` cases ran: a case that
            raises fails the part, one where the stiffness varies too much is left out."""
            nonlocal stiffness_skips
            ran = 0
            for index in candidates:
                if ran >= wanted:
                    break
                try:
                    outcome = compute(index)
                except Exception as error:
                    ran += 1
                    fail(part, index, math.inf, self.worst_at(index, math.inf, 0.0, what, error=error), why)
                    continue
                if isinstance(outcome, str):  # STIFFNESS_VARIES
                    stiffness_skips += 1
                elif outcome is not None:
                    ran += 1
                    yield index, outcome

        # (d) unload-reload from the surface against fine increments, at states where the elastic
        # stiffness stays of one size along the chord (not near an apex where it vanishes)
        for index, result in judged("unload-reload increments", [i for i in chosen if self.states[i].kind == "surface"],
                                    self.cases(12), self.unload_reload, "unload-reload increment",
                                    "an unload-reload increment failed"):
            misfit, limit, details, detected = result
            if misfit > limit:
                fail("unload-reload increments", index, misfit / limit, self.worst_at(
                    index, misfit, limit, "misfit of one unload-reload increment against 100 pieces / stress change",
                    details),
                     "an increment that unloads from the surface and reloads past it is integrated as if it were "
                     "plastic from the start: the unload-reload decision misses it (LTOL, or a df/dsigma' of the "
                     "wrong sign)" if detected is not True else
                     "the unload-reload was detected, but one increment ends elsewhere than 100 pieces: the elastic "
                     "part of a large increment is inaccurate (a D_e that depends on the stress but ignores "
                     "Delta_epsilon; return the secant stiffness of the increment)")
            else:
                count("unload-reload increments", False)
        # (e) elastic increments inside the surface: one increment against 50 pieces of it
        for index, outcome in judged("elastic increments", self.elastic_starts(), self.cases(8), self.elastic_increment,
                                     "elastic increment", "an elastic increment inside the yield surface failed"):
            misfit, limit, details = outcome
            if misfit > limit:
                fail("elastic increments", index, misfit / limit, self.worst_at(
                    index, misfit, limit, f"misfit of one elastic increment against {ELASTIC_PIECES} pieces / stress "
                    "change", details),
                     f"the same elastic strain gives another stress in one increment than in {ELASTIC_PIECES} pieces, "
                     "by more than the change of D_e along the path explains: D_e depends on the size of the increment "
                     "(Delta_epsilon) in a way that does not integrate; return a stiffness of the stress and state "
                     "alone, or the secant stiffness of the elastic law over the increment")
            else:
                count("elastic increments", False)
        # (f) the plastic sampling paths: most of them stopping with an error is a failure
        stopped = len(self.sampling_failures)
        if stopped >= 2 and stopped > SAMPLING_FAILURE_SHARE * len(self.paths):
            first_start, first_error = self.sampling_failures[0]
            fail("plastic sampling paths", first_start, math.inf, self.worst_at(
                first_start, stopped / len(self.paths), SAMPLING_FAILURE_SHARE, "share of the plastic sampling paths "
                f"that raised ({stopped} of {len(self.paths)})", error=first_error),
                 f"{stopped} of {len(self.paths)} plastic strain paths from the surface stopped with an error (more "
                 f"than {SAMPLING_FAILURE_SHARE:.0%} of them): a model whose integration fails that often on "
                 "admissible loading has not passed; see the message")
            parts["plastic sampling paths"] = [stopped, len(self.paths)]
        if stiffness_skips:
            notes.append(f"{stiffness_skips} state(s) had no element test, unload-reload or elastic increment: the "
                         f"elastic stiffness changes by more than a factor of {STIFFNESS_CHANGE:g} along the increment "
                         "(near a point where it vanishes, such as the apex of a pressure-dependent model)")
        cases = sum(tally[1] for tally in parts.values())
        resolution = self.f_resolution(chosen)
        if resolution > self.FTOL:
            units = (f"FTOL = {self.FTOL:g} is below what f can resolve at these stresses (a few units in the last "
                     f"place of the stress change f by {resolution:.2g}), so the drift correction cannot always reach "
                     f"it: raise FTOL to about {10 * resolution:.1g}, or use units that keep the stresses near 1 to "
                     "1000 (kPa or MPa rather than Pa)")
            if failing:
                hint = units
            else:
                notes.append(units)
        if failing:
            summary = "; ".join(f"{tally[0]} of {tally[1]} {part} failed" for part, tally in parts.items() if tally[0])
            self.checks["integration"] = CheckResult("integration", FAILED, summary, worst=worst, hint=hint,
                                                     failing=sorted(set(failing)), cases=cases, notes=notes)
        elif cases == 0:
            self.checks["integration"] = CheckResult("integration", NOT_APPLICABLE, "no state on the surface to start "
                                                     "plastic increments from", notes=notes)
        else:
            text = [f"|f| <= FTOL after {parts.get('plastic increments', [0, 0])[1]} plastic increments "
                    f"(worst {worst_f:.1e})"]
            if "orders of convergence" in parts:
                text.append("element tests converge at order " + (", ".join(f"{o:.1f}" for o in orders) or
                                                                   "(at the rounding floor)")
                            + f" with {self.settings.method}")
            if coarse_errors:
                text.append(f"2 increments within {max(coarse_errors):.1e} of fine ones")
            if "unload-reload increments" in parts:
                text.append(f"{parts['unload-reload increments'][1]} unload-reload increments match 100 pieces")
            if "elastic increments" in parts:
                text.append(f"{parts['elastic increments'][1]} elastic increments match {ELASTIC_PIECES} pieces")
            self.checks["integration"] = CheckResult("integration", PASSED, "; ".join(text), cases=cases, notes=notes)

    def off_surface_hint(self, value: float) -> str:
        """The usual cause of a stress that ends off the surface after a plastic increment, for a
        model with or without a Python override of solve."""
        if _overrides_solve(self.model):
            return ("the stress ends off the yield surface after a plastic increment: the Python override of solve "
                    "changes the stress or state after the drift correction")
        return (f"the stress ends off the yield surface after a plastic increment: f is {value:.3g} from zero at "
                "the stress and state variables the model returns, above FTOL. The model does not override solve, so "
                "the integration's own drift correction ended within FTOL at other values: compute_f depends on more "
                "than its arguments (an attribute, or the stress or state stored in the model), or "
                "set_state_variables and get_state_variables change the values (rounding, a copy in lower precision)")

    def one_substep_settings(self) -> Any:
        settings = copy.copy(self.settings)
        settings.STOL = 1e300  # every increment in one substep: the scheme's own order shows
        return settings

    def convergence(self, sigma: FloatArray, k: FloatArray, Delta: FloatArray) -> tuple[float | None, list[float]]:
        results = []
        settings = self.one_substep_settings()
        for n in (2, 4, 8, 16):
            stresses, states = self.path(sigma, k, np.tile(Delta / n, (n, 1)), settings)
            results.append((stresses[-1], states[-1]))
        differences = [self.error(*results[i], *results[i + 1]) for i in range(3)]
        floor = 1e-9
        observed = [math.log2(differences[i] / differences[i + 1]) for i in range(2)
                    if differences[i + 1] > floor and differences[i] > 0.0]
        return (max(observed) if observed else None), differences

    def coarse_error(self, sigma: FloatArray, k: FloatArray, Delta: FloatArray) -> tuple[float, FloatArray]:
        stresses, states = self.path(sigma, k, np.tile(Delta / 2, (2, 1)))
        fine = copy.copy(self.settings)  # the reference: 16 increments, RKDP at a hundredth of STOL
        fine.method = "RKDP"
        fine.STOL = max(self.STOL * 1e-2, 1e-12)
        fine_stresses, fine_states = self.path(sigma, k, np.tile(Delta / 16, (16, 1)), fine)
        return self.error(stresses[-1], states[-1], fine_stresses[-1], fine_states[-1]), fine_stresses[-1]

    def stiffness_change(self, sigma: FloatArray, others: Sequence[FloatArray], k: FloatArray) -> float:
        """By what factor the size of D_e (at a zero increment, with the state variables k) changes
        between sigma and the other stresses; +inf where it cannot be computed."""
        try:
            sizes = [float(np.linalg.norm(self.D_e(point, k))) for point in (sigma, *others)]
        except Exception:
            return math.inf
        if not all(math.isfinite(size) and size > 0.0 for size in sizes):
            return math.inf
        return max(sizes) / min(sizes)

    def elastic_starts(self) -> list[int]:
        """States strictly inside the surface, where an elastic increment starts."""
        return [i for i, s in enumerate(self.states) if s.kind in ("interior", "start") and
                self.f(s.sigma_prime, s.state) < -self.FTOL]

    def elastic_increment(self, index: int) -> tuple[float, float, str] | str | None:
        """One elastic increment from an inside state against the same strain in pieces: the
        misfit over the stress change, its limit and the numbers (None when the increment
        leaves the elastic region, STIFFNESS_VARIES when D_e changes too much along it).

        Whatever the elastic law, the pieces converge to its path-independent result; one
        increment may differ from it only by what the change of the stiffness along the path
        explains (a stiffness taken at the start of the increment; nothing for a secant one)."""
        sigma, k = self.state_record(index)
        d = _unit(self.rng.normal(size=6))
        t_s, _ = self.surface_along(sigma, d, k, 1e-3 * self.R, 1e6 * self.R)
        if t_s is None:
            return None
        reach = 0.5 * t_s
        if self.stiffness_change(sigma, [sigma + 0.5 * reach * d, sigma + reach * d], k) > STIFFNESS_CHANGE:
            return STIFFNESS_VARIES
        D0 = self.D_e(sigma, k)
        Delta = np.asarray(np.linalg.solve(D0, reach * d), dtype=float)
        one, k_one = self.solve(sigma, k, Delta)
        stresses, states = self.path(sigma, k, np.tile(Delta / ELASTIC_PIECES, (ELASTIC_PIECES, 1)))
        rows = list(zip(stresses, states)) + [(one, k_one)]
        if not all(self.f(row_sigma, row_k) < -self.FTOL for row_sigma, row_k in rows):
            return None
        end, k_end = stresses[-1], states[-1]
        change = float(np.max(np.abs(end - sigma)))
        if change == 0.0:
            return None
        misfit = float(np.max(np.abs(one - end)))
        explained = float(np.max(np.abs((self.D_e(end, k_end) - D0) @ Delta)))
        limit = (2.0 * explained + ELASTIC_TOLERANCE * change) / change
        detail = (f"one increment ends at {_vector(one)}, {ELASTIC_PIECES} pieces at {_vector(end)}; the change of "
                  f"D_e along the path accounts for {explained:.3g}")
        return misfit / change, limit, detail

    def unload_reload(self, index: int) -> tuple[float, float, str, bool | None] | str | None:
        sigma, k = self.state_record(index)
        a = self.gradient(sigma, k)
        if not (np.all(np.isfinite(a)) and np.any(a != 0.0)):
            return None
        normal = _unit(a)
        tangent = self.rng.normal(size=6)
        tangent = _unit(tangent - (tangent @ normal) * normal)
        w = _unit(tangent - 0.3 * normal)
        size = self.local_size(index)
        t_s, _ = self.surface_along(sigma - 1e-9 * size * normal, w, k, 1e-4 * size, 1e3 * size)
        if t_s is None or t_s < 1e-6 * size:
            return None
        if self.stiffness_change(sigma, [sigma + 0.5 * t_s * w, sigma + t_s * w], k) > STIFFNESS_CHANGE:
            return STIFFNESS_VARIES
        C = self.compliance(sigma, k)
        Delta = C @ (1.5 * t_s * w)
        one, k_one = self.solve(sigma, k, Delta)
        stresses, states = self.path(sigma, k, np.tile(Delta / 100, (100, 1)))
        change = float(np.max(np.abs(stresses[-1] - sigma)))
        misfit = _relative_difference(one, stresses[-1], change)
        # What the model's own elastic stiffness costs over one large increment (nothing for a
        # secant stiffness, first order for a tangent one): the same comparison on the elastic
        # stretch of the chord.
        elastic = C @ (0.9 * t_s * w)
        one_elastic, _ = self.solve(sigma, k, elastic)
        pieces_elastic, _ = self.path(sigma, k, np.tile(elastic / 100, (100, 1)))
        elastic_misfit = float(np.max(np.abs(one_elastic - pieces_elastic[-1])))
        limit = max(0.05, COARSE_FACTOR * self.STOL) + 3.0 * elastic_misfit / change
        diagnostics = getattr(self.model, "diagnostics", None)
        detail = (f"one increment ends at {_vector(one)}, 100 pieces at {_vector(stresses[-1])}; on the elastic "
                  f"stretch alone they differ by {elastic_misfit:.3g}")
        detected = None
        if diagnostics is not None:
            self.solve(sigma, k, Delta)
            detected = bool(self.model.diagnostics.unload_reload)
            detail += f"; unload_reload = {detected}"
        return misfit, limit, detail, detected

    # --- 6: determinism ----------------------------------------------------------------------
    def check_determinism(self) -> None:
        path = next((p for p in self.paths if p["complete"]), None)
        if path is None:
            self.checks["determinism"] = CheckResult("determinism", NOT_APPLICABLE, "no plastic path to repeat")
            return
        sigma, k = self.state_record(path["start"])
        # Unloading by a third of the sampling increment, reloading to the surface, then the plastic
        # path: a stiffness that hidden state changes at the first yield shows in the unloading rows.
        increments = np.vstack([np.tile(-path["increment"] / 6, (2, 1)), np.tile(path["increment"] / 6, (8, 1))])
        parts, notes, failures = [], [], []
        hidden = ("the model keeps hidden state between calls: an attribute that compute_* or solve change but "
                  "get_state_variables does not return")
        # The path twice on a model that has not run yet (hidden state that the first run leaves
        # behind, such as a flag set at first yield, shows in the second run), then on the model
        # the other checks have used.
        try:
            unused = self.models.fresh()
        except Exception as error:
            unused = None
            notes.append(f"no unused copy of the model could be made ({_message(error)}): the path was repeated on "
                         "the model the other checks used")
        if unused is None:
            unused = self.model
        try:
            try:
                first = self.path(sigma, k, increments, model=unused)
            except Exception as error:  # the unloading may leave the model's domain: the plastic path alone
                increments = np.tile(path["increment"] / 6, (6, 1))
                first = self.path(sigma, k, increments, model=unused)
                notes.append(f"the path was repeated without its unloading stretch, which raised {_message(error)}")
            second = self.path(sigma, k, increments, model=unused)
            used = self.path(sigma, k, increments) if unused is not self.model else second
        except Exception as error:
            self.checks["determinism"] = CheckResult("determinism", NOT_APPLICABLE, "the plastic path raised: "
                                                     f"{_message(error)}", notes=notes)
            return
        parts.append("repeated on one object")
        if not (np.array_equal(first[0], second[0]) and np.array_equal(first[1], second[1])):
            failures.append(("the same path repeated on one object", first, second, hidden))
        if used is not second:
            parts.append("on the object the other checks used")
            if not (np.array_equal(first[0], used[0]) and np.array_equal(first[1], used[1])):
                failures.append(("the path on the object the other checks used", first, used, hidden))
        # pickle round trip
        try:
            self.at(sigma, k)
            twin = pickle.loads(pickle.dumps(self.model, protocol=pickle.HIGHEST_PROTOCOL))
        except Exception as error:
            notes.append(f"pickle round trip not checked: the model does not pickle ({_message(error)})")
        else:
            twin.settings = copy.copy(self.settings)
            again = self.path(sigma, k, increments, model=twin)
            parts.append("after a pickle round trip")
            if not (np.array_equal(first[0], again[0]) and np.array_equal(first[1], again[1])):
                failures.append(("the pickled copy", first, again,
                                 "the pickled model behaves differently: __getstate__/__setstate__ miss part of "
                                 "its state (a parameter or a cached value)"))
        # several threads at once
        twins = []
        for _ in range(3):
            twin = self.models.fresh()
            if twin is None:
                break
            twin.settings = copy.copy(self.settings)
            twin.set_sigma_prime_tilde(sigma)
            twin.set_state_variables(k)
            twins.append(twin)
        if len(twins) == 3:
            try:
                batch = abstract_models.integrate_batch(twins, increments, threads=2)
            except Exception as error:
                notes.append(f"threads not checked: integrate_batch raised {_message(error)}")
            else:
                native = tuple(getattr(abstract_models, name) for name in ("VonMises", "ModifiedCamClay", "CompiledModel")
                               if hasattr(abstract_models, name))
                parts.append("on 2 threads" if type(self.model) in native else
                             "in a batch (its Python functions run one at a time)")
                for p in range(3):
                    if batch.failures and p in batch.failed:
                        failures.append((f"point {p} of a batch", first, first,
                                         f"it failed in a batch: {_message(batch.failures[0].error)}"))
                        continue
                    result = (np.asarray(batch.stresses[p]), np.asarray(batch.states[p]))
                    if not (np.array_equal(first[0], result[0]) and np.array_equal(first[1], result[1])):
                        failures.append((f"point {p} of a batch on 2 threads", first, result,
                                         "the model gives other results when several copies run at once: it "
                                         "shares mutable data between copies (a class attribute, a global)"))
                        break
        else:
            notes.append("threads not checked: the model could not be copied"
                         + (f" ({self.models.copy_error})" if self.models.copy_error else ""))
        if failures:
            what, a, b, hint = failures[0]
            differences = [self.error(a[0][row], a[1][row], b[0][row], b[1][row]) for row in range(len(a[0]))]
            row = int(np.argmax(differences))
            self.checks["determinism"] = CheckResult(
                "determinism", FAILED, f"{what} gave another result", worst=self.worst_at(
                    path["start"], differences[row], 0.0, f"relative difference at increment {row + 1} of "
                    f"{len(a[0])} of the path", f"{_vector(a[0][row])} against {_vector(b[0][row])}"), hint=hint,
                failing=[path["start"]], cases=len(parts), notes=notes)
        else:
            self.checks["determinism"] = CheckResult("determinism", PASSED, "a plastic path gives identical results "
                                                     + ", ".join(parts), cases=len(parts), notes=notes)

    # --- 7: isotropy -------------------------------------------------------------------------
    def check_isotropy(self) -> None:
        declared = self.isotropic
        attribute = getattr(self.model, "isotropic", None)
        if declared is None and isinstance(attribute, bool):
            declared = attribute
        if declared is False:
            how = "isotropic=False" if self.isotropic is False else "the model's attribute isotropic = False"
            self.checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE, f"declared anisotropic ({how})")
            return
        indices = [i for i, s in enumerate(self.states) if s.kind in ("surface", "plastic", "interior")][:self.cases(6)]
        variant, worst_variance = None, 0.0
        # A D_e written in the form of an isotropic stiffness (one value on the normal diagonal, one
        # off it, one on the shear diagonal) at every state is meant to be isotropic: unless the
        # model is declared anisotropic, it must rotate with the stress.
        form_variant, isotropic_form = None, bool(indices)
        for index in indices:
            sigma, k = self.state_record(index)
            R = _random_rotation(self.rng)
            Q = _stress_rotation_matrix(R)
            rotated = _rotate_stress(R, sigma)
            f_change = abs(self.f(rotated, k) - self.f(sigma, k)) / self.f_scale
            try:
                D, D_rotated = self.D_e(sigma, k), self.D_e(rotated, k)
            except Exception:  # reported by the elasticity check
                isotropic_form = False
                continue
            if not (math.isfinite(f_change) and np.all(np.isfinite(D)) and np.all(np.isfinite(D_rotated))):
                isotropic_form = False
                continue
            D_change = float(np.max(np.abs(D_rotated - Q @ D @ Q.T))) / max(float(np.max(np.abs(D))), 1e-300)
            form = _isotropic_form(D)
            isotropic_form = isotropic_form and form is not None
            if form is not None and D_change > ISOTROPY_TOLERANCE and (form_variant is None or
                                                                      D_change > form_variant[1]):
                form_variant = (index, D_change, form)
            variance = max(f_change, D_change)
            if variance > ISOTROPY_TOLERANCE and variance > worst_variance:
                worst_variance = variance
                variant = (index, "f" if f_change > ISOTROPY_TOLERANCE else "D_e", variance)
        if form_variant is not None and declared is None and isotropic_form:
            index, value, (normal, off, shear) = form_variant
            G = 0.5 * (normal - off)
            self.checks["isotropy"] = CheckResult(
                "isotropy", FAILED, "D_e has the form of an isotropic stiffness but is not invariant under a rotation "
                "of the stress", worst=self.worst_at(
                    index, value, ISOTROPY_TOLERANCE, "relative change of D_e under a rotation",
                    f"the shear diagonal holds {shear:.6g}, {shear / G:.4g} times G = (D_e[0, 0] - D_e[0, 1]) / 2 = "
                    f"{G:.6g}"),
                hint=("the shear diagonal of D_e does not hold G = (D_e[0, 0] - D_e[0, 1]) / 2: with engineering shear "
                      "strains it holds G, not 2G (pass isotropic=False for a material of cubic symmetry)"),
                failing=[index])
            return
        if variant is not None:
            index, which, value = variant
            if declared is None:
                reason = (f"{which} changes when the stress is rotated (an anisotropic model; pass isotropic=True "
                          "if it should be isotropic)")
                if which == "D_e":
                    reason += ("; if the elasticity is meant to be isotropic, note that with engineering shear "
                               "strains the shear diagonal of D_e holds G, not 2G")
                self.checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE, reason)
            else:
                self.checks["isotropy"] = CheckResult(
                    "isotropy", FAILED, f"{which} is not invariant under a rotation of the stress", worst=self.worst_at(
                        index, value, ISOTROPY_TOLERANCE, f"relative change of {which} under a rotation"),
                    hint=("declared isotropic, but " + ("f depends on the orientation of the stress" if which == "f"
                          else "D_e does not rotate with the stress (with engineering shear strains the shear "
                          "diagonal holds G, not 2G)")), failing=[index])
            return
        failing, worst, worst_error, cases = [], None, -1.0, 0
        limit = ROTATION_FACTOR * self.STOL
        for index in self.plastic_starts()[:self.cases(8)]:
            sigma, k = self.state_record(index)
            Delta = self.loading_increment(index, 0.3)
            if Delta is None:
                continue
            R = _random_rotation(self.rng)
            try:
                plain, k_plain = self.solve(sigma, k, Delta)
            except Exception:  # the integration check reports it
                continue
            cases += 1
            try:
                turned, k_turned = self.solve(_rotate_stress(R, sigma), k, _rotate_strain(R, Delta))
            except Exception as error:
                if _integration_error(error):  # reported by the integration check
                    cases -= 1
                    continue
                failing.append(index)
                worst = self.worst_at(index, math.inf, limit, "the rotated solve (the plain one did not raise)",
                                      error=error)
                worst_error = math.inf
                continue
            back = _rotate_stress(R.T, turned)
            difference = self.error(plain, k_plain, back, k_turned)
            if difference > limit:
                failing.append(index)
            if difference > worst_error:
                worst_error = difference
                worst = self.worst_at(index, difference, limit, "relative difference between a solve and the rotated solve "
                                      "rotated back", f"{_vector(plain)} against {_vector(back)}")
        if failing:
            self.checks["isotropy"] = CheckResult(
                "isotropy", FAILED, f"rotated increments give other results at {len(failing)} of {cases} states",
                worst=worst, hint=("f and D_e are isotropic but the result of a plastic increment does not rotate with "
                                   "the stress: the shear entries of df/dsigma' or dg/dsigma' follow another "
                                   "convention than the normal ones (derivative with respect to the shear stress "
                                   "counted once)"), failing=failing, cases=cases)
        elif cases == 0:
            self.checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE, "no plastic increment from the surface "
                                                  "could be integrated to compare with its rotation")
        else:
            self.checks["isotropy"] = CheckResult(
                "isotropy", PASSED, f"f and D_e invariant at {len(indices)} states; {cases} rotated plastic increments "
                f"rotate the result (worst relative difference {worst_error:.1e})", cases=cases)


def _isotropic_form(D: FloatArray) -> tuple[float, float, float] | None:
    """(normal diagonal, normal off-diagonal, shear diagonal) of a D_e written in the form of an
    isotropic stiffness (those three values, zeros elsewhere), None for any other D_e."""
    size = float(np.max(np.abs(D)))
    if size == 0.0:
        return None
    normal, off, shear = float(D[0, 0]), float(D[0, 1]), float(D[3, 3])
    form = np.full((3, 3), off)
    np.fill_diagonal(form, normal)
    expected = np.zeros((6, 6))
    expected[:3, :3] = form
    expected[3:, 3:] = shear * np.eye(3)
    if float(np.max(np.abs(D - expected))) > ISOTROPY_TOLERANCE * size or normal == off:
        return None
    return normal, off, shear


def results_note(results: list[tuple[int, DerivativeCheck]], index: int) -> str:
    for i, c in results:
        if i == index:
            for quantity in c.singular:
                return str(c.notes[quantity])
    return ""


def _dg(model: Any, state: SampledState) -> FloatArray:
    return np.asarray(model.compute_derivatives(voigt_to_tensor(state.sigma_prime), state.state.copy()).dg_dsigma_prime,
                      dtype=float)


def _given_states(states: Iterable[Any] | None, k0: FloatArray) -> list[tuple[FloatArray, FloatArray]]:
    if states is None:
        return []
    given = []
    for number, item in enumerate(states):
        if isinstance(item, tuple) and len(item) == 2:
            sigma, k = item
        else:
            sigma, k = item, k0
        try:
            sigma, k = np.asarray(sigma, dtype=float), np.asarray(k, dtype=float)
        except (TypeError, ValueError) as error:
            raise ValueError(f"states[{number}]: a stress (and state variables) of numbers expected, got {item!r} "
                             f"({error}).") from error
        if sigma.shape == (3, 3):
            sigma = tensor_to_voigt(sigma)
        if sigma.size != 6:
            raise ValueError(f"states[{number}]: a stress must be a Voigt 6-vector or a 3x3 tensor, got shape "
                             f"{np.shape(sigma)}.")
        if not np.all(np.isfinite(sigma)):
            raise ValueError(f"states[{number}]: the stress must be finite, got {_vector(sigma.reshape(-1))}.")
        k = k.reshape(-1)
        if k.size != k0.size:
            raise ValueError(f"states[{number}]: the model has {k0.size} state variables, got {k.size}.")
        if not np.all(np.isfinite(k)):
            raise ValueError(f"states[{number}]: the state variables must be finite, got {_vector(k)}.")
        given.append((sigma.reshape(6).copy(), k.copy()))
    return given


def verify(model_or_factory: Any, *, states: Iterable[Any] | None = None, n: int = 48, seed: int | None = 0,
           convex: bool = True, isotropic: bool | None = None, progress: bool | None = None) -> VerificationReport:
    """Check a constitutive model for the mistakes model authors make; see :mod:`abstract_lab.verification`.

    Parameters
    ----------
    model_or_factory : abstract.Elastoplastic or callable
        The model (left unchanged: the checks run on a copy when it can be copied, and its stress,
        state and settings are restored otherwise), or a function without arguments that returns
        a new one.  Its current stress, state variables and settings are where the states are
        drawn from and how every increment is integrated.
    states : iterable, optional
        Further states to check: Voigt stresses (with the model's state variables) or
        ``(sigma_prime, state)`` pairs, for example a stress at a corner of the surface; finite
        numbers, 6 stress components (or a 3x3 tensor) and the model's number of state
        variables.
    n : int
        About how many states to draw (half on the surface, a quarter inside, a quarter after
        plastic straining).  The run time grows with it; 0 checks only the start and ``states``.
    seed : int or None
        Seed of the random draws (None: a different draw each time).
    convex : bool
        False for a model whose elastic region is not convex on purpose: a non-convex chord is
        then a note instead of a failure.
    isotropic : bool or None
        True: the model must be isotropic (a failure if f or D_e change under a rotation);
        False: skip the isotropy check; None (default): what the model's attribute
        ``isotropic`` says when it has one, else check it when f and D_e are isotropic, and
        fail a D_e of isotropic form (one normal diagonal, one normal off-diagonal, one shear
        value) that does not rotate with the stress.
    progress : bool or None
        Show which check runs (default: when standard error is a terminal).

    Returns
    -------
    abstract_lab.verification.VerificationReport
        ``report.ok``, a :class:`CheckResult` per check, ``str(report)`` and
        ``report.to_markdown()``, ``report.plot()``.

    Raises
    ------
    TypeError
        When ``model_or_factory`` is not an elastoplastic model nor gives one.
    ValueError
        When ``n`` is negative or a given state has the wrong shape or is not finite.

    Examples
    --------
    Give a factory that builds a fresh model at its start; ``print(report)`` lists every check.

    >>> from abstract_lab import ModifiedCamClay
    >>> def clay():
    ...     model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    ...     return model
    >>> import abstract_lab
    >>> report = abstract_lab.verify(clay, n=12)
    >>> print(report.ok, report.failed)
    True []
    >>> print(report['hardening'].status)
    passed
    """
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
        raise ValueError(f"n must be a non-negative integer (about how many states to draw); got n={n!r}.")
    start = time.perf_counter()
    models = _Models(model_or_factory)
    if models.model.compute_f is None:
        try:
            return _verify_without_yield_function(models, int(n), seed, isotropic, start)
        finally:
            models.restore_original()
    given = _given_states(states, models.k0)
    bar = _Progress(progress, len(CHECKS) + 1)
    verifier = _Verifier(models, int(n), seed, given, convex, isotropic)
    try:
        verifier.run(bar)
    finally:
        bar.close()
        models.restore_original()
    checks = {name: verifier.checks[name] for name in CHECKS}
    name = models.model.get_model_name() if callable(getattr(models.model, "get_model_name", None)) else ""
    try:
        names = tuple(str(name) for name in getattr(models.model, "state_variable_names", ()))
    except TypeError:
        names = ()
    return VerificationReport(name or type(models.model).__name__, verifier.settings, int(n), seed, verifier.states,
                              checks, time.perf_counter() - start, verifier.notes, names)


# --- models without a yield function (compiled libraries) -----------------------------------
_NO_YIELD_FUNCTION = ("the model has no yield function (compute_f): the library integrates its increments itself, "
                      "so there is no {what} to check")


def _verify_without_yield_function(models: _Models, n: int, seed: int | None, isotropic: bool | None,
                                   start: float) -> VerificationReport:
    """The checks of a model that returns stresses, state and tangent but no yield function."""
    model = models.model
    rng = np.random.default_rng(seed)
    sigma0, k0 = models.sigma0, models.k0

    def solve(sigma: FloatArray, k: FloatArray, d_eps: FloatArray, on: Any = None) -> tuple[FloatArray, FloatArray,
                                                                                          FloatArray]:
        target: Any = model if on is None else on
        target.set_sigma_prime_tilde(sigma)
        target.set_state_variables(k)
        target.set_Delta_epsilon_tilde(d_eps)
        target.solve()
        return (np.array(target.get_sigma_prime_tilde(), dtype=np.float64),
                np.array(target.get_state_variables(), dtype=np.float64),
                np.array(target.tangent, dtype=np.float64))

    D0 = np.asarray(model.compute_D_e(voigt_to_tensor(sigma0), np.zeros((3, 3))), dtype=float)
    stress_scale = max(float(np.max(np.abs(sigma0))), 1e-6 * float(np.max(np.abs(D0))), 1e-300)
    strain_scale = stress_scale / max(float(np.max(np.abs(D0))), 1e-300)
    # Directions with a compressive volumetric part (soils load that way), sizes from an elastic
    # tenth of the stress up to ten times the stress.
    count = max(2, n // 8)
    directions = [_unit(rng.normal(size=6) + np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])) for _ in range(count)]
    sizes = (0.1, 1.0, 10.0)
    states = [SampledState(sigma0.copy(), k0.copy(), "start")]
    checks: dict[str, CheckResult] = {}

    def worst_of(cases: list[tuple[float, FloatArray, str]], limit: float, what: str) -> Worst | None:
        if not cases:
            return None
        value, d_eps, details = max(cases, key=lambda c: c[0])
        return Worst(value, limit, what, 0, sigma0.copy(), k0.copy(), f"Delta_epsilon = {_vector(d_eps)}{details}")

    def raised(name: str, error: Exception, d_eps: FloatArray, summary: str) -> CheckResult:
        return CheckResult(name, FAILED, summary, Worst(math.nan, 0.0, "solve", 0, sigma0.copy(), k0.copy(),
                                                        f"Delta_epsilon = {_vector(d_eps)}", _message(error)),
                           "the library failed an increment the check needs", cases=1)

    # derivatives: the returned tangent against central differences of the returned stresses
    errors: list[tuple[float, FloatArray, str]] = []
    summary = "the returned tangent against central differences of the returned stresses"
    try:
        for d in directions:
            for s in sizes:
                d_eps = s * strain_scale * d
                _, _, D = solve(sigma0, k0, d_eps)
                h = 1e-6 * float(np.max(np.abs(d_eps)))
                columns = [(solve(sigma0, k0, d_eps + h * e)[0] - solve(sigma0, k0, d_eps - h * e)[0]) / (2 * h)
                           for e in np.eye(6)]
                errors.append((_relative_difference(D, np.array(columns).T, float(np.max(np.abs(D)))), d_eps, ""))
        bad = [e for e in errors if e[0] > TANGENT_TOLERANCE]
        checks["derivatives"] = CheckResult("derivatives", FAILED if bad else PASSED, summary,
                                            worst_of(errors, TANGENT_TOLERANCE, "tangent error"),
                                            "the tangent returned (DDSDDE, D, K) is not the derivative of the "
                                            "increment: a wrong consistent tangent, or a convention of shear or "
                                            "order" if bad else None, cases=len(errors))
    except Exception as error:  # noqa: BLE001 - a failing library is what the report is for
        checks["derivatives"] = raised("derivatives", error, d_eps, summary)

    # elasticity: the zero-increment stiffness symmetric, positive definite, followed by a small increment
    summary = ("the elastic stiffness symmetric and positive definite; a small increment that leaves the state as it "
               "was follows it")
    try:
        asymmetry = float(np.max(np.abs(D0 - D0.T))) / float(np.max(np.abs(D0)))
        lowest = float(np.min(np.linalg.eigvalsh(0.5 * (D0 + D0.T)))) / float(np.max(np.abs(D0)))
        small: list[tuple[float, FloatArray, str]] = []
        for d in directions:
            for sign in (1.0, -1.0):  # one of the two usually unloads
                d_eps = sign * 1e-6 * strain_scale * d
                sigma, k, _ = solve(sigma0, k0, d_eps)
                if not np.array_equal(k, k0):
                    continue  # the state moved: a plastic increment, not for this check
                change = D0 @ d_eps
                small.append((_relative_difference(sigma - sigma0, change, float(np.max(np.abs(change)))), d_eps, ""))
        worst_small = max((e[0] for e in small), default=0.0)
        problems = []
        if asymmetry > SYMMETRY_TOLERANCE:
            problems.append(f"|D - D^T| / |D| = {asymmetry:.3g}")
        if lowest <= 0.0:
            problems.append(f"lowest eigenvalue / |D| = {lowest:.3g}")
        if worst_small > 1e-4:
            problems.append(f"a small increment departs from it by {worst_small:.3g}")
        checks["elasticity"] = CheckResult(
            "elasticity", FAILED if problems else PASSED, summary,
            worst_of(small, 1e-4, "small increment against the stiffness"),
            "; ".join(problems) or None, cases=len(small) + 1)
    except Exception as error:  # noqa: BLE001
        checks["elasticity"] = raised("elasticity", error, 1e-6 * strain_scale * directions[0], summary)

    # integration: an increment in more pieces converges; an unload-reload closes
    summary = "a loading increment in 1, 2, 4 and 8 pieces converging to 32 pieces; an unload-reload closing"
    try:
        trend: list[tuple[float, FloatArray, str]] = []
        failing = False
        for d in directions:
            # an increment that would double the stress if elastic
            d_eps = sizes[1] * strain_scale * d

            def pieces(m: int) -> FloatArray:
                sigma, k = sigma0, k0
                for _ in range(m):
                    sigma, k, _ = solve(sigma, k, d_eps / m)
                return sigma

            fine = pieces(32)
            scale = float(np.max(np.abs(fine)))
            e = [_relative_difference(pieces(m), fine, scale) for m in (1, 2, 4, 8)]
            # converged, or shrinking towards the fine result over the finer splits
            converged = e[-1] <= PIECES_TOLERANCE or (e[-1] < e[0] and e[-1] <= 1.05 * e[-2] and e[-2] <= 1.05 * e[-3])
            failing = failing or not converged
            trend.append((e[-1], d_eps, f"; errors with 1, 2, 4, 8 pieces: {', '.join(f'{x:.3g}' for x in e)}"))
            loaded, k_loaded, _ = solve(sigma0, k0, d_eps)

            def closure(fraction: float) -> float:
                back = -fraction * d_eps
                unloaded, k_unloaded, _ = solve(loaded, k_loaded, back)
                reloaded, _, _ = solve(unloaded, k_unloaded, -back)
                return _relative_difference(reloaded, loaded, float(np.max(np.abs(loaded))))

            # closed, or (a stiffness that follows the stress) its misfit shrinking with the cycle
            misfit, smaller = closure(1e-3), closure(1e-4)
            if misfit > CYCLE_TOLERANCE and smaller > CYCLE_CONVERGENCE * misfit:
                failing = True
                trend.append((misfit, d_eps, f"; an unload-reload of a thousandth of the increment misses by "
                                             f"{misfit:.3g}, of a ten-thousandth by {smaller:.3g}"))
        checks["integration"] = CheckResult("integration", FAILED if failing else PASSED, summary,
                                            worst_of(trend, PIECES_TOLERANCE, "8 pieces against 32"),
                                            "the result depends on the increment size without converging, or an "
                                            "elastic unload-reload does not return" if failing else None,
                                            cases=len(trend))
    except Exception as error:  # noqa: BLE001
        checks["integration"] = raised("integration", error, sizes[1] * strain_scale * directions[0], summary)

    # determinism: repeated increments, and on a pickled copy
    summary = "the same increments repeated on the model and on a pickled copy"
    try:
        twin = pickle.loads(pickle.dumps(model))
        notes: list[str] = []
        differ = 0
        for d in directions:
            d_eps = sizes[1] * strain_scale * d
            first = solve(sigma0, k0, d_eps)
            for other in (solve(sigma0, k0, d_eps), solve(sigma0, k0, d_eps, on=twin)):
                if not all(np.array_equal(a, b) for a, b in zip(first, other)):
                    differ += 1
        checks["determinism"] = CheckResult("determinism", FAILED if differ else PASSED, summary,
                                            hint="the library keeps state of its own between calls (SAVE, "
                                                 "globals) or reads uninitialised memory" if differ else None,
                                            notes=notes, cases=2 * len(directions))
    except Exception as error:  # noqa: BLE001
        checks["determinism"] = raised("determinism", error, sizes[1] * strain_scale * directions[0], summary)

    # isotropy, where declared
    declared = isotropic if isotropic is not None else getattr(model, "isotropic", None)
    if declared:
        summary = "rotating the start stress and the increment rotates the result"
        try:
            errors = []
            for d in directions:
                R = _random_rotation(rng)
                d_eps = sizes[1] * strain_scale * d
                sigma, _, _ = solve(sigma0, k0, d_eps)
                rotated, _, _ = solve(_rotate_stress(R, sigma0), k0, _rotate_strain(R, d_eps))
                errors.append((_relative_difference(rotated, _rotate_stress(R, sigma), float(np.max(np.abs(sigma)))),
                               d_eps, ""))
            bad = [e for e in errors if e[0] > 1e-8]
            checks["isotropy"] = CheckResult("isotropy", FAILED if bad else PASSED, summary,
                                             worst_of(errors, 1e-8, "rotated result against the rotated result"),
                                             "a model declared isotropic responds to the orientation: a component "
                                             "order or shear convention at the boundary" if bad else None,
                                             cases=len(errors))
        except Exception as error:  # noqa: BLE001
            checks["isotropy"] = raised("isotropy", error, sizes[1] * strain_scale * directions[0], summary)
    else:
        checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE,
                                         "not declared isotropic (pass isotropic=True to check it)"
                                         if declared is None else "skipped (isotropic=False)")
    checks["hardening"] = CheckResult("hardening", NOT_APPLICABLE,
                                      _NO_YIELD_FUNCTION.format(what="hardening modulus H"))
    checks["yield_surface"] = CheckResult("yield_surface", NOT_APPLICABLE,
                                          _NO_YIELD_FUNCTION.format(what="yield surface"))
    name = model.get_model_name() if callable(getattr(model, "get_model_name", None)) else ""
    names = tuple(str(v) for v in getattr(model, "state_variable_names", ()))
    return VerificationReport(name or type(model).__name__, models.settings, n, seed, states,
                              {key: checks[key] for key in CHECKS}, time.perf_counter() - start, [], names)
