"""Running many element tests: in this process or as tasks on a Dask cluster, with a progress bar.

:func:`run_lab_test` runs one lab test on a model built for one parameter set and never
raises for a failure of the model or the path: the failure comes back as the message of an
:class:`Outcome`.  :func:`map_element_tests` runs many of them, in process (``client=None``) or
on the workers of a ``dask.distributed.Client``, grouped into tasks of several element tests so
that a task does enough work to amortise its scheduling; the results come back in the order
of the input, identical to the in-process run.  Every task carries everything it needs (the
function, the factory, the tests), so Dask can run it again on another worker when the one
running it dies.  :func:`run_batched` runs the calls of one task (or of an in-process run): the
element tests of all its :func:`run_lab_test` calls in one native batch.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

from . import _deprecation
from ._docstrings import EXAMPLES, fill
from ._optional import optional_module
from .checks import check_count
from .elementtests.batches import prepare, run_in_groups
from .elementtests.element_test import DEFAULT_SUBINCREMENT_TOLERANCE, ElementTest
from .elementtests.results import PathError
from .labtests import LabTest, computed_curves
from .progress import progress_bar

__all__ = [
    "ModelFactory",
    "Outcome",
    "check_n_steps",
    "run_lab_test",
    "map_element_tests",
    "run_batched",
    "progress_bar",
]

# Renamed: the native module's run_element_test runs one element test, this one a lab test.
__getattr__ = _deprecation.moved(__name__, {"run_element_test": "abstract_lab.scaleout:run_lab_test"})

#: Errors that mean "this parameter set fails on this test", reported rather than raised.
MODEL_ERRORS: tuple[type[BaseException], ...] = (PathError, ValueError, ArithmeticError, RuntimeError)


@fill(EXAMPLES)
class ModelFactory:
    """A picklable model factory.

    ``ModelFactory(ModifiedCamClay, nu=0.25)(parameters, test)`` returns
    ``ModifiedCamClay(nu=0.25, **parameters, e0=test.e0)``.

    Parameters
    ----------
    model_class : callable
        The model's class (or any callable taking keyword arguments).
    e0_argument : str or None
        The constructor argument that takes the test's initial void ratio (None: the test's
        void ratio is not passed).
    preconsolidation : str or None
        The argument that holds the preconsolidation pressure, if the model has one.  A test
        that gives its specimen's preconsolidation pressure (``pc0`` or ``ocr`` of
        :class:`~abstract_lab.labtests.LabTest`) sets it; otherwise the parameter (or fixed
        argument) of that name is raised to the test's initial p' when that is higher, since a
        specimen consolidated beyond the preconsolidation pressure of the soil is normally
        consolidated at its own p'.
    **fixed
        Arguments common to every call.

    Raises
    ------
    TypeError
        When called: a configuration error, raised at once rather than reported as a failure
        of the parameter set: the preconsolidation argument is neither a parameter nor a fixed
        argument, or a test gives its preconsolidation pressure and the factory has no
        ``preconsolidation`` argument to pass it to.

    Examples
    --------
    The model of one parameter set for one test (the test's void ratio goes to ``e0``; the
    element test sets the initial stress):

    {lab_test}
    >>> import abstract_models
    >>> from abstract_lab import ModelFactory
    >>> factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, kappa=0.04, preconsolidation='pc')
    >>> model = factory({'M': 1.0, 'lam': 0.2, 'pc': 200.0}, test)
    >>> print(type(model).__name__, model.get_state_variables())
    ModifiedCamClay [200.]
    """

    def __init__(
        self,
        model_class: Callable[..., Any],
        *,
        e0_argument: str | None = "e0",
        preconsolidation: str | None = None,
        **fixed: Any,
    ) -> None:
        self.model_class = model_class
        self.e0_argument = e0_argument
        self.preconsolidation = preconsolidation
        self.fixed = dict(fixed)

    def __call__(self, parameters: Mapping[str, float], test: LabTest) -> Any:
        """Build the model for one parameter set and test.

        Parameters
        ----------
        parameters : mapping
            Parameter name to value.
        test : ~abstract_lab.labtests.LabTest
            The test the model is built for.

        Returns
        -------
        object
            ``model_class(**fixed, **parameters, ...)``.
        """
        arguments = dict(self.fixed)
        arguments.update(parameters)
        if self.e0_argument is not None:
            arguments[self.e0_argument] = test.e0
        specimen = test.preconsolidation
        if self.preconsolidation is None:
            if specimen is not None:
                raise TypeError(
                    f"ModelFactory: the test {test.name!r} gives its preconsolidation pressure "
                    f"({specimen:g} kPa) but the factory does not know the model's argument for it; give "
                    f"ModelFactory(..., preconsolidation='pc0') (the argument's name)."
                )
        elif specimen is not None:
            arguments[self.preconsolidation] = specimen
        else:
            name = self.preconsolidation
            if name not in arguments:
                raise TypeError(
                    f"ModelFactory: the preconsolidation pressure {name!r} is neither a parameter nor a "
                    f"fixed argument; got {sorted(arguments)}."
                )
            arguments[name] = max(float(arguments[name]), test.p0)
        return self.model_class(**arguments)

    def __repr__(self) -> str:
        fixed = "".join(f", {k}={v!r}" for k, v in self.fixed.items())
        if self.preconsolidation is not None:
            fixed += f", preconsolidation={self.preconsolidation!r}"
        return f"ModelFactory({getattr(self.model_class, '__name__', self.model_class)}{fixed})"


@dataclass
class Outcome:
    """What one element test gave.

    Parameters
    ----------
    curves : pandas.DataFrame or None
        The computed quantities along the path (:func:`~abstract_lab.labtests.computed_curves`);
        the part up to the failing increment if the path failed; None if no model could be built.
    completed : bool
        Whether the path was followed to its end.
    message : str or None
        The failure's message; None on success.
    """

    curves: Any
    completed: bool
    message: str | None = None


def checked_tests(tests: Iterable[LabTest], what: str = "Give at least one lab test.") -> list[LabTest]:
    """The lab tests as a list.

    Parameters
    ----------
    tests : iterable of ~abstract_lab.labtests.LabTest
        The tests.
    what : str
        The message when there is none.

    Returns
    -------
    list of ~abstract_lab.labtests.LabTest

    Raises
    ------
    ValueError
        When there is no test or two share a name.
    """
    tests = list(tests)
    if not tests:
        raise ValueError(what)
    names = [t.name for t in tests]
    if len(set(names)) != len(names):
        raise ValueError(f"Lab test names must be unique, got {names}.")
    return tests


def check_n_steps(n_steps: Any) -> int | None:
    """``n_steps`` of a calibration or study (increments of every element test; None for each
    test's own program), checked before any element test runs: an int of at least 1.

    Raises
    ------
    TypeError
        For anything but None or an int (a bool, a float, a str).
    ValueError
        For fewer than one increment.
    """
    return check_count(n_steps, "n_steps", "each test's own program")


def run_lab_test(
    model_factory: Callable[[Mapping[str, float], LabTest], Any],
    parameters: Mapping[str, float],
    test: LabTest,
    n_steps: int | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
) -> Outcome:
    """Build the model for ``parameters`` and ``test`` and run the test's element test on it.

    Parameters
    ----------
    model_factory : callable
        ``model_factory(parameters, test)`` returns the model.
    parameters : mapping
        Parameter name to value.
    test : ~abstract_lab.labtests.LabTest
        The lab test.
    n_steps : int, optional
        Number of increments, overriding the test's program.
    subincrement_tolerance : float or None
        Passed to :meth:`LabTest.run`.

    Returns
    -------
    Outcome
        The computed curves, or the failure's message when the model refuses the parameters
        or the path cannot be followed (errors of :data:`MODEL_ERRORS`).

    Raises
    ------
    Exception
        Any other error of the factory or the model (a TypeError for a wrong argument, for
        instance) passes through: it is a fault of the set-up, not of the parameter set.
    """
    try:
        model = model_factory(dict(parameters), test)
    except MODEL_ERRORS as error:
        return Outcome(None, False, f"{test.name}: the model could not be built: {type(error).__name__}: {error}")
    try:
        result = test.run(model, n_steps=n_steps, progress=False, subincrement_tolerance=subincrement_tolerance)
    except PathError as error:
        return Outcome(computed_curves(error.result, test.e0), False, str(error))
    except MODEL_ERRORS as error:
        return Outcome(None, False, f"{test.name}: {type(error).__name__}: {error}")
    return Outcome(computed_curves(result, test.e0), True, None)


def _run_group(function: Callable[..., Any], arguments: Sequence[tuple[Any, ...]]) -> list[Any]:
    return run_batched(function, arguments, threads=1)  # the cluster's workers share out the cores


def _n_threads(client: Any) -> int:
    try:
        return max(1, int(sum(client.nthreads().values())))
    except Exception:  # a client without the call: assume a small cluster
        return 2


def map_element_tests(
    function: Callable[..., Any],
    arguments: Iterable[tuple[Any, ...]],
    *,
    client: Any = None,
    group_size: int | None = None,
    progress: bool | None = None,
    description: str = "element tests",
    threads: int | None = None,
) -> list[Any]:
    """``[function(*a) for a in arguments]``, in process or on ``client``'s workers.

    Parameters
    ----------
    function : callable
        The function, picklable for Dask (a module-level function).
    arguments : iterable of tuple
        The positional arguments of each call.
    client : dask.distributed.Client, optional
        Run on its workers; None runs in this process.
    group_size : int, optional
        Calls per Dask task (default: about four tasks per worker thread, so that every
        thread stays busy while each task amortises its scheduling).
    progress : bool or None
        Progress bar (see :func:`progress_bar`).
    description : str
        Label of the progress bar.
    threads : int, optional
        Worker threads of the in-process batches (default: one per CPU this process may run
        on).

    Returns
    -------
    list
        The results, in the order of ``arguments``.

    Raises
    ------
    ValueError
        For a ``group_size`` below 1.
    Exception
        What ``function`` raises (on Dask, after the cluster's retries of a task whose worker
        died).

    Notes
    -----
    The element tests of :func:`run_lab_test` calls run as batches
    (:func:`abstract_lab.elementtests.batches.run_batched`): in process on ``threads`` threads, in each Dask
    task on one (the cluster's workers share out the cores).

    Every task holds its own copy of ``function`` and its arguments, nothing is scattered to
    the workers beforehand: when a worker dies, the scheduler runs its tasks again on another
    worker (or on the one its nanny restarts), which data that lived only on the dead worker
    would not allow.
    """
    items = list(arguments)
    results: list[Any] = []
    with progress_bar(len(items), description, progress, unit="test") as bar:
        if client is None:
            return run_batched(function, items, threads=threads, done=bar.update)
        as_completed = optional_module("dask.distributed").as_completed
        if group_size is None:
            group_size = max(1, math.ceil(len(items) / (4 * _n_threads(client))))
        if int(group_size) < 1:
            raise ValueError(f"group_size must be a positive integer, got {group_size!r}.")
        group_size = int(group_size)
        groups = [items[i : i + group_size] for i in range(0, len(items), group_size)]
        futures = [client.submit(_run_group, function, group, pure=False) for group in groups]
        index = {future.key: i for i, future in enumerate(futures)}
        grouped: list[list[Any] | None] = [None] * len(groups)
        try:
            for future in as_completed(futures):
                i = index[future.key]
                grouped[i] = future.result()
                bar.update(len(groups[i]))
        finally:
            for future in futures:
                future.release()
        for group_result in grouped:
            assert group_result is not None
            results.extend(group_result)
    return results


def run_batched(
    function: Callable[..., Any],
    arguments: Iterable[tuple[Any, ...]],
    *,
    threads: int | None = None,
    done: Callable[[int], Any] | None = None,
) -> list[Any]:
    """``[function(*a) for a in arguments]``, with ``done(n)`` told of each n calls finished.

    For ``abstract_lab.scaleout.run_lab_test`` the element tests of all the calls run as one
    batch (:func:`~abstract_lab.elementtests.batches.run_tests`), with the same outcomes as the calls one by one: the models are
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
    items = list(arguments)
    if function is not run_lab_test:
        results = []
        for item in items:
            results.append(function(*item))
            if done is not None:
                done(1)
        return results
    return _element_test_outcomes(items, threads, done)


def _element_test_outcomes(
    items: list[tuple[Any, ...]], threads: int | None, done: Callable[[int], Any] | None
) -> list[Any]:
    outcomes: list[Any] = [None] * len(items)
    prepared: list[ElementTest] = []
    where: list[int] = []
    for i, item in enumerate(items):
        # run_lab_test(model_factory, parameters, test, n_steps=None, subincrement_tolerance=...)
        model_factory, parameters, test, *rest = item
        options: dict[str, Any] = {"n_steps": rest[0] if rest else None}
        if len(rest) > 1:
            options["subincrement_tolerance"] = rest[1]
        try:
            model = model_factory(dict(parameters), test)
        except MODEL_ERRORS as error:
            outcomes[i] = Outcome(
                None, False, f"{test.name}: the model could not be built: {type(error).__name__}: {error}"
            )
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

    for i, result in zip(where, run_in_groups(prepared, threads, advance)):
        test = items[i][2]
        if isinstance(result, PathError):
            outcomes[i] = Outcome(computed_curves(result.result, test.e0), False, str(result))
        else:
            outcomes[i] = Outcome(computed_curves(result, test.e0), True, None)
    return outcomes
