"""The report of a verification: the states the checks started from, each check's outcome and
its worst case."""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .._docstrings import EXAMPLES, fill
from .limits import FAILED, NOT_APPLICABLE, PASSED, TITLES

FloatArray = NDArray[np.float64]


def _vector(v: ArrayLike) -> str:
    return np.array2string(np.asarray(v, dtype=float), precision=5, separator=", ", max_line_width=1000)


def _q(sigma: ArrayLike) -> float:
    s = np.asarray(sigma, dtype=float)
    d = s[:3] - s[:3].mean()
    return math.sqrt(1.5 * float(d @ d + 2.0 * s[3:] @ s[3:]))


def _message(error: BaseException) -> str:
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0] if text else ''}"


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
                    where += ", " + ", ".join(
                        f"{name} = {value:.6g}" for name, value in zip(names, self.state_variables)
                    )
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


@fill(EXAMPLES)
class VerificationReport:
    """What :func:`verify` found.

    ``ok`` is True when no check failed (checks that do not apply do not count).  Index by the
    name of a check (``report["derivatives"]``) for its :class:`CheckResult`; ``str(report)``
    is the text form, :meth:`to_markdown` the Markdown form, :meth:`plot` draws the sampled
    states in the p'-q plane with the failing ones marked.  ``states`` lists the
    :class:`SampledState` objects the checks started from.

    Examples
    --------
    {clay}
    >>> import abstract_lab
    >>> report = abstract_lab.verify(clay, n=12)
    >>> print(report.ok, list(report.checks))
    True ['derivatives', 'hardening', 'elasticity', 'yield_surface', 'integration', 'determinism', 'isotropy']
    >>> print(report.to_markdown().splitlines()[0])
    ### Verification of ModifiedCamClay: OK
    """

    def __init__(
        self,
        model_name: str,
        settings: Any,
        n: int,
        seed: int | None,
        states: list[SampledState],
        checks: dict[str, CheckResult],
        seconds: float,
        notes: list[str],
        state_variable_names: Sequence[str] = (),
    ) -> None:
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
        counts = {
            status: sum(c.status == status for c in self.checks.values()) for status in (PASSED, NOT_APPLICABLE, FAILED)
        }
        return f"{counts[PASSED]} passed, {counts[NOT_APPLICABLE]} not applicable, {counts[FAILED]} failed"

    def _settings_text(self) -> str:
        s = self.settings
        try:
            return f"{s.method}, FTOL {s.FTOL:g}, STOL {s.STOL:g}"
        except AttributeError:
            return "no settings"

    def __str__(self) -> str:
        lines = [
            f"Verification of {self.model_name}: {'OK' if self.ok else 'FAILED'} ({self._counts()}; "
            f"{len(self.states)} states, seed {self.seed}; {self._settings_text()}; {self.seconds:.1f} s)"
        ]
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
        return f"VerificationReport({self.model_name!r}, ok={self.ok}, failed={self.failed}, states={len(self.states)})"

    def to_markdown(self) -> str:
        """The report as Markdown: a table of the checks, then the details of each failure."""

        def cell(text: str) -> str:
            return text.replace("|", "\\|").replace("\n", " ")

        lines = [
            f"### Verification of {cell(self.model_name)}: {'OK' if self.ok else 'FAILED'}",
            "",
            f"{self._counts()}; {len(self.states)} states, seed {self.seed}; {self._settings_text()}; "
            f"{self.seconds:.1f} s.",
            "",
            "| # | Check | Result | Summary |",
            "|---|---|---|---|",
        ]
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
        from .._optional import optional_module

        plt = optional_module("matplotlib.pyplot")
        if ax is None:
            _, ax = plt.subplots(figsize=(6.0, 4.5))
        styles = {
            "surface": dict(marker="o", s=14, color="tab:blue", label="on the surface"),
            "plastic": dict(marker="s", s=12, color="tab:green", label="after plastic straining"),
            "interior": dict(marker=".", s=10, color="0.6", label="inside"),
            "start": dict(marker="*", s=80, color="k", label="start"),
            "given": dict(marker="D", s=20, color="tab:purple", label="given"),
        }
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
            ax.scatter(
                [p for p, _ in failing],
                [q for _, q in failing],
                marker="x",
                s=60,
                color="tab:red",
                label="failing",
                zorder=3,
            )
            for (p, q), names in failing.items():
                ax.annotate(
                    ", ".join(names), (p, q), fontsize=7, color="tab:red", xytext=(3, 3), textcoords="offset points"
                )
        ax.set_xlabel("p'")
        ax.set_ylabel("q")
        ax.set_title(f"{self.model_name}: {'OK' if self.ok else 'failed: ' + ', '.join(self.failed)}")
        ax.legend(fontsize=7, loc="best")
        return ax
