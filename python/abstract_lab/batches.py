"""Element tests in batches: many (model, loading program) pairs in one native call on threads.

:func:`prepare` turns a call of an element-test function (:mod:`abstract_lab.paths`,
:mod:`abstract_lab.programs`, ``LabTest.run``) into an :class:`~abstract_lab.mixed_control.ElementTest`
without running it; :func:`run_tests` runs many prepared tests at once, the tests of native and
compiled models spread over threads with the interpreter lock released, a failing test recorded
(its :class:`~abstract_lab.results.PathError`, naming the increment and the cause) while the
others complete.  :func:`run_batched` is what calibrations and studies run their element tests
with, in process and inside each Dask task.

    from abstract_lab import batches, paths

    tests = [batches.prepare(paths.drained_triaxial, clay(pc), 0.2, 400) for pc in (400, 600, 800)]
    results = batches.run_tests(tests, threads=2)   # PathResult, or the PathError of a failed test
"""

from __future__ import annotations

import contextvars
from typing import Any, Callable, Iterable, Sequence, cast

import numpy as np

from .mixed_control import ElementTest
from .progress import progress_bar
from .results import PathError, PathResult

__all__ = ["prepare", "run_tests", "run_batched", "check_threads"]


_preparing: contextvars.ContextVar[bool] = contextvars.ContextVar("abstract_lab_preparing", default=False)


def finish(test: ElementTest) -> PathResult:
    """What an element-test function returns: the result of ``test``, or, while :func:`prepare`
    runs the function, ``test`` itself (typed as the result: only :func:`prepare` sees it)."""
    if _preparing.get():
        return cast(PathResult, test)
    return test.run()


def prepare(function: Callable[..., Any], *args: Any, **kwargs: Any) -> ElementTest:
    """The :class:`ElementTest` that ``function(*args, **kwargs)`` would run, not run.

    The model is set to the test's start stress and state (and the start checked) as the call
    would; nothing else runs.

    Parameters
    ----------
    function : callable
        An element-test function of :mod:`abstract_lab.paths` or :mod:`abstract_lab.programs`,
        or anything that returns the result of one (``LabTest.run``, say).
    *args, **kwargs
        Its arguments.

    Returns
    -------
    ~abstract_lab.mixed_control.ElementTest
        The prepared test, for :func:`run_tests`.

    Raises
    ------
    TypeError
        When ``function`` ran no element test.
    ValueError
        As the call would (a bad argument, a start outside the yield surface).

    Examples
    --------
    >>> from abstract_lab import ModifiedCamClay
    >>> def clay():
    ...     model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    ...     return model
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
        raise TypeError(f"prepare: {getattr(function, '__name__', function)!r} ran no element test "
                        f"(it returned a {type(test).__name__}).")
    return test


def run_tests(tests: Sequence[ElementTest], *, threads: int | None = None,
              progress: bool | None = None) -> list[PathResult | PathError]:
    """Run many prepared element tests.

    The tests on native and compiled models run in one native call, spread over worker threads
    with the interpreter lock released; the others (Python-class models, ``driver="python"``)
    one after the other.  A failing test is recorded while the others complete.

    Parameters
    ----------
    tests : sequence of ~abstract_lab.mixed_control.ElementTest
        Tests made by :func:`prepare`.
    threads : int or None, optional
        Worker threads (default: one per CPU this process may run on, its affinity).
    progress : bool or None, optional
        Show a progress bar on stderr (None, the default: when stderr is a terminal).

    Returns
    -------
    list of ~abstract_lab.results.PathResult or ~abstract_lab.results.PathError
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
    >>> from abstract_lab import ModifiedCamClay
    >>> def clay():
    ...     model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
    ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    ...     return model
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
        return _run(tests, threads, bar.set if bar.enabled else None)


def _run(tests: list[ElementTest], threads: int | None,
         advance: Callable[[int], None] | None) -> list[PathResult | PathError]:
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
            [tests[i].model for i in indices], [tests[i].native_program() for i in indices], rtol=rtol,
            max_iterations=max_iterations, subincrement_tolerance=tolerance, threads=threads,
            progress=progress if advance is not None else None)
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


def check_threads(threads: Any) -> int | None:
    """``threads`` as the native batches take it, checked before anything runs.

    Parameters
    ----------
    threads : int or None
        Worker threads; None for one per CPU this process may run on.

    Returns
    -------
    int or None

    Raises
    ------
    TypeError
        For anything but None or an int (a bool, a float, a str).
    ValueError
        For fewer than 1 or more than 4096 threads.
    """
    # The texts of the native batches' own check of the argument.
    return check_count(threads, "threads", "one per CPU the process may run on", 4096)


def check_count(value: Any, name: str, none_means: str, at_most: int | None = None) -> int | None:
    """A count argument that may be None (``threads``, ``n_steps``), checked before anything runs.

    Parameters
    ----------
    value : int or None
        The argument.
    name : str
        Its name, for the messages.
    none_means : str
        What None stands for ("one per CPU the process may run on"), for the messages.
    at_most : int, optional
        The largest count allowed.

    Returns
    -------
    int or None
        The count as a Python int, or None.

    Raises
    ------
    TypeError
        Unless ``value`` is None or an int (True and False are refused).
    ValueError
        For a count below 1 or above ``at_most``.
    """
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be None ({none_means}) or an int; got {value!r} ({type(value).__name__}).")
    if value < 1:
        raise ValueError(f"{name} must be at least 1; got {value}.")
    if at_most is not None and value > at_most:
        raise ValueError(f"{name} must be at most {at_most}; got {value}.")
    return int(value)


def run_batched(function: Callable[..., Any], arguments: Iterable[tuple[Any, ...]], *, threads: int | None = None,
                done: Callable[[int], Any] | None = None) -> list[Any]:
    """``[function(*a) for a in arguments]``, with ``done(n)`` told of each n calls finished.

    For ``abstract_lab.scaleout.run_element_test`` the element tests of all the calls run as one
    batch (:func:`run_tests`), with the same outcomes as the calls one by one: the models are
    built and the tests prepared here, in order, and the failures reported with the same
    messages.  Calibrations and studies run their element tests with it.

    Parameters
    ----------
    function : callable
        Called with each tuple of ``arguments``.
    arguments : iterable of tuple
        The argument tuples, one per call.
    threads : int or None, optional
        Worker threads of the batch (default: one per CPU this process may run on).
    done : callable or None, optional
        Told ``done(n)`` as n more calls finish.

    Returns
    -------
    list
        The return values, in the order of ``arguments``.

    Raises
    ------
    Exception
        Whatever ``function`` raises.
    """
    from .scaleout import run_element_test

    items = list(arguments)
    if function is not run_element_test:
        results = []
        for item in items:
            results.append(function(*item))
            if done is not None:
                done(1)
        return results
    return _element_test_outcomes(items, threads, done)


def _element_test_outcomes(items: list[tuple[Any, ...]], threads: int | None,
                           done: Callable[[int], Any] | None) -> list[Any]:
    from .labtests import computed_curves
    from .scaleout import MODEL_ERRORS, Outcome

    outcomes: list[Any] = [None] * len(items)
    prepared: list[ElementTest] = []
    where: list[int] = []
    for i, item in enumerate(items):
        # run_element_test(model_factory, parameters, test, n_steps=None, subincrement_tolerance=...)
        model_factory, parameters, test, *rest = item
        options: dict[str, Any] = {"n_steps": rest[0] if rest else None}
        if len(rest) > 1:
            options["subincrement_tolerance"] = rest[1]
        try:
            model = model_factory(dict(parameters), test)
        except MODEL_ERRORS as error:
            outcomes[i] = Outcome(None, False, f"{test.name}: the model could not be built: "
                                               f"{type(error).__name__}: {error}")
            continue
        try:
            prepared.append(prepare(test.run, model, progress=False, **options))
        except MODEL_ERRORS as error:
            outcomes[i] = Outcome(None, False, f"{test.name}: {type(error).__name__}: {error}")
            continue
        where.append(i)
    reported = 0

    def report(finished: int) -> None:
        nonlocal reported
        if done is not None and finished > reported:
            done(finished - reported)
            reported = finished

    base = len(items) - len(where)  # the calls that ended before their test ran
    report(base)

    def advance(n: int) -> None:
        report(base + n)

    for i, result in zip(where, _run(prepared, threads, advance)):
        test = items[i][2]
        if isinstance(result, PathError):
            outcomes[i] = Outcome(computed_curves(result.result, test.e0), False, str(result))
        else:
            outcomes[i] = Outcome(computed_curves(result, test.e0), True, None)
    return outcomes
