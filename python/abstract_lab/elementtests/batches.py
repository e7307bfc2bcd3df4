"""Element tests in batches: many (model, loading program) pairs in one native call on threads.

:func:`prepare` turns a call of an element-test function (:mod:`abstract_lab.elementtests.standard`,
:mod:`abstract_lab.elementtests.staged`, ``LabTest.run``) into an :class:`~abstract_lab.elementtests.element_test.ElementTest`
without running it; :func:`run_tests` runs many prepared tests at once, the tests of native and
compiled models spread over threads with the interpreter lock released, a failing test recorded
(its :class:`~abstract_lab.elementtests.results.PathError`, naming the increment and the cause) while the
others complete.  :func:`run_batched` is what calibrations and studies run their element tests
with, in process and inside each Dask task.

    from abstract_lab import batches, paths

    tests = [batches.prepare(paths.drained_triaxial, clay(pc), 0.2, 400) for pc in (400, 600, 800)]
    results = batches.run_tests(tests, threads=2)   # PathResult, or the PathError of a failed test
"""

from __future__ import annotations

import contextvars
from collections.abc import Callable, Sequence
from typing import Any, cast

from .._docstrings import EXAMPLES, fill
from ..progress import progress_bar
from .element_test import ElementTest
from .results import PathError, PathResult

__all__ = ["prepare", "run_tests"]


_preparing: contextvars.ContextVar[bool] = contextvars.ContextVar("abstract_lab_preparing", default=False)


def finish(test: ElementTest) -> PathResult:
    """What an element-test function returns: the result of ``test``, or, while :func:`prepare`
    runs the function, ``test`` itself (typed as the result: only :func:`prepare` sees it)."""
    if _preparing.get():
        return cast(PathResult, test)
    return test.run()


@fill(EXAMPLES)
def prepare(function: Callable[..., Any], *args: Any, **kwargs: Any) -> ElementTest:
    """The :class:`ElementTest` that ``function(*args, **kwargs)`` would run, not run.

    The model is set to the test's start stress and state (and the start checked) as the call
    would; nothing else runs.

    Parameters
    ----------
    function : callable
        An element-test function of :mod:`abstract_lab.elementtests.standard` or :mod:`abstract_lab.elementtests.staged`,
        or anything that returns the result of one (``LabTest.run``, say).
    *args, **kwargs
        Its arguments.

    Returns
    -------
    ~abstract_lab.elementtests.element_test.ElementTest
        The prepared test, for :func:`run_tests`.

    Raises
    ------
    TypeError
        When ``function`` ran no element test.
    ValueError
        As the call would (a bad argument, a start outside the yield surface).

    Examples
    --------
    {clay}
    >>> from abstract_lab import drained_triaxial, prepare
    >>> test = prepare(drained_triaxial, clay(), 0.1, 50)
    >>> print(type(test).__name__, test.name)
    ElementTest drained triaxial
    """
    token = _preparing.set(True)
    try:
        test = function(*args, **kwargs)
    finally:
        _preparing.reset(token)
    if not isinstance(test, ElementTest):
        raise TypeError(
            f"prepare: {getattr(function, '__name__', function)!r} ran no element test "
            f"(it returned a {type(test).__name__})."
        )
    return test


@fill(EXAMPLES)
def run_tests(
    tests: Sequence[ElementTest], *, threads: int | None = None, progress: bool | None = None
) -> list[PathResult | PathError]:
    """Run many prepared element tests.

    The tests run in one native call (one per set of tolerances), those of native and compiled
    models spread over worker threads with the interpreter lock released, those of Python-class
    models one at a time on the calling thread.  A failing test is recorded while the others
    complete.

    Parameters
    ----------
    tests : sequence of ~abstract_lab.elementtests.element_test.ElementTest
        Tests made by :func:`prepare`.
    threads : int or None, optional
        Worker threads (default: one per CPU this process may run on, its affinity).
    progress : bool or None, optional
        Show a progress bar on stderr (None, the default: when stderr is a terminal).

    Returns
    -------
    list of ~abstract_lab.elementtests.results.PathResult or ~abstract_lab.elementtests.results.PathError
        In the order of ``tests``: each test's result, or the PathError of a test that failed
        (naming the increment and the cause).

    Raises
    ------
    TypeError
        An item of ``tests`` that is not an ElementTest, or a broken model (raised once the
        batch is through).
    KeyboardInterrupt
        Stops every test at once.

    Examples
    --------
    {clay}
    >>> from abstract_lab import drained_triaxial, prepare, run_tests, undrained_triaxial
    >>> tests = [prepare(drained_triaxial, clay(), 0.1, 50), prepare(undrained_triaxial, clay(), 0.1, 50)]
    >>> results = run_tests(tests, threads=2)
    >>> print([type(r).__name__ for r in results], [round(float(r.q[-1]), 1) for r in results])
    ['PathResult', 'PathResult'] [122.8, 100.0]
    """
    tests = list(tests)
    for i, test in enumerate(tests):
        if not isinstance(test, ElementTest):
            raise TypeError(f"tests[{i}] is a {type(test).__name__}, not an ElementTest (see prepare).")
    with progress_bar(len(tests), "element tests", progress, unit="test") as bar:
        return run_in_groups(tests, threads, bar.set if bar.enabled else None)


def run_in_groups(
    tests: list[ElementTest], threads: int | None, advance: Callable[[int], None] | None
) -> list[PathResult | PathError]:
    """run_tests, telling ``advance`` now and then how many tests are done."""
    import abstract_models

    out: list[PathResult | PathError | None] = [None] * len(tests)
    groups: dict[tuple[Any, ...], list[int]] = {}
    for i, test in enumerate(tests):
        if test.runs_natively:
            key = (test.rtol, test.max_iterations, test.subincrement_tolerance)
            groups.setdefault(key, []).append(i)
    done = 0
    for (rtol, max_iterations, tolerance), indices in groups.items():

        def progress(n: int, start: int = done) -> None:
            assert advance is not None
            advance(start + n)

        outcomes = abstract_models.run_element_tests(
            [tests[i].model for i in indices],
            [tests[i].native_program() for i in indices],
            rtol=rtol,
            max_iterations=max_iterations,
            subincrement_tolerance=tolerance,
            threads=threads,
            progress=progress if advance is not None else None,
        )
        done += len(indices)
        for i, outcome in zip(indices, outcomes):
            try:
                out[i] = tests[i].result_of(outcome)
            except PathError as error:
                out[i] = error
    for i, test in enumerate(tests):
        if out[i] is not None:
            continue
        try:
            out[i] = test.run()
        except PathError as error:
            out[i] = error
        done += 1
        if advance is not None:
            advance(done)
    return [o for o in out if o is not None]
