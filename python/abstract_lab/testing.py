"""Verification of a model in its author's own test suite, in one line.

In a test module::

    from abstract_lab.testing import verification_tests

    test_my_model = verification_tests(make_my_model)

gives one pytest test per check of :func:`abstract_lab.verify` (``test_my_model[derivatives]``,
``test_my_model[hardening]``, ...): a failed check fails its test with the worst state and the
hint, a check that does not apply is skipped with the reason.  The verification runs once, when
the first of them runs.  Inside a test of one's own, :func:`assert_verified` does the same in
one assertion.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

from ._docstrings import EXAMPLES, fill
from .verification import CHECKS, FAILED, NOT_APPLICABLE, VerificationReport, verify

__all__ = ["assert_verified", "verification_tests"]


def _failure_text(report: VerificationReport, name: str) -> str:
    check = report[name]
    lines = [f"{report.model_name}: {check.title} failed: {check.summary}"]
    if check.worst is not None:
        lines.append(f"worst: {check.worst.describe(report.states, report.state_variable_names)}")
    if check.hint:
        lines.append(f"hint: {check.hint}")
    lines += [f"note: {note}" for note in check.notes]
    return "\n".join(lines)


@fill(EXAMPLES)
def assert_verified(model_or_factory: Any, **options: Any) -> VerificationReport:
    """Run :func:`abstract_lab.verify` and raise AssertionError with the report when a check fails.

    Parameters
    ----------
    model_or_factory : abstract.Elastoplastic or callable
        As for :func:`abstract_lab.verify`.
    **options
        Passed on to :func:`abstract_lab.verify` (``n``, ``seed``, ``states``, ``convex``,
        ``isotropic``).

    Returns
    -------
    abstract_lab.verification.VerificationReport
        The report, when every check passed or does not apply.

    Raises
    ------
    AssertionError
        When a check failed; the message is the text form of the report.

    Examples
    --------
    {clay}
    >>> from abstract_lab.testing import assert_verified
    >>> report = assert_verified(clay, n=12)
    >>> print(report.ok)
    True
    """
    report = verify(model_or_factory, **options)
    if not report.ok:
        raise AssertionError("\n".join([str(report)] + [_failure_text(report, name) for name in report.failed]))
    return report


@fill(EXAMPLES)
def verification_tests(model_or_factory: Any, **options: Any) -> Callable[[str], None]:
    """A pytest test function, parametrized over the checks of :func:`abstract_lab.verify`.

    Assign it to a name that starts with ``test`` in a test module; ``**options`` go to
    :func:`abstract_lab.verify`.  Needs pytest (imported here, not by the rest of the package).

    Examples
    --------
    In a model's test module, one line gives one pytest test per check:

    {clay}
    >>> from abstract_lab.testing import verification_tests
    >>> test_clay = verification_tests(clay, n=12)     # in a test module: one pytest test per check
    >>> print(callable(test_clay))
    True
    """
    import pytest

    reports: list[VerificationReport] = []

    def report() -> VerificationReport:
        if not reports:
            reports.append(verify(model_or_factory, **options))
        return reports[0]

    @pytest.mark.parametrize("check", CHECKS)
    def test(check: str) -> None:
        result = report()[check]
        if result.status == NOT_APPLICABLE:
            pytest.skip(f"{result.title}: not applicable: {result.summary}")
        if result.status == FAILED:
            pytest.fail(_failure_text(report(), check), pytrace=False)

    test.report = report  # type: ignore[attr-defined]
    return test
