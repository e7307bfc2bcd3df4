"""Running many element tests: in this process or as tasks on a Dask cluster, with a progress bar.

:func:`run_element_test` runs one lab test on a model built for one parameter set and never
raises for a failure of the model or the path: the failure comes back as the message of an
:class:`Outcome`.  :func:`map_element_tests` runs many of them, in process (``client=None``) or
on the workers of a ``dask.distributed.Client``, grouped into tasks of several element tests so
that a task does enough work to amortise its scheduling; the results come back in the order
of the input, identical to the in-process run.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Callable, Iterable, Mapping, Sequence

from ._optional import optional_module
from .batches import run_batched
from .labtests import LabTest, computed_curves
from .progress import progress_bar
from .results import PathError

__all__ = ["ModelFactory", "Outcome", "run_element_test", "map_element_tests", "progress_bar"]

#: Errors that mean "this parameter set fails on this test", reported rather than raised.
MODEL_ERRORS: tuple[type[BaseException], ...] = (PathError, ValueError, ArithmeticError, RuntimeError)


class ModelFactory:
    """A picklable model factory: ``ModelFactory(ModifiedCamClay, nu=0.25)(parameters, test)``
    returns ``ModifiedCamClay(nu=0.25, **parameters, e0=test.e0)``.

    ``e0_argument`` names the constructor argument that takes the test's initial void ratio
    (None: the test's void ratio is not passed).  ``preconsolidation`` names the argument that
    holds the preconsolidation pressure, if the model has one: it is raised to the test's
    initial p' when that is higher, since a specimen consolidated beyond the preconsolidation
    pressure of the soil is normally consolidated at its own p'.  ``fixed`` are arguments
    common to every call.
    """

    def __init__(self, model_class: Callable[..., Any], *, e0_argument: str | None = "e0",
                 preconsolidation: str | None = None, **fixed: Any) -> None:
        self.model_class = model_class
        self.e0_argument = e0_argument
        self.preconsolidation = preconsolidation
        self.fixed = dict(fixed)

    def __call__(self, parameters: Mapping[str, float], test: LabTest) -> Any:
        arguments = dict(self.fixed)
        arguments.update(parameters)
        if self.e0_argument is not None:
            arguments[self.e0_argument] = test.e0
        if self.preconsolidation is not None:
            name = self.preconsolidation
            if name not in arguments:
                raise ValueError(f"ModelFactory: the preconsolidation pressure {name!r} is neither a parameter nor a "
                                 f"fixed argument; got {sorted(arguments)}.")
            arguments[name] = max(float(arguments[name]), test.p0)
        return self.model_class(**arguments)

    def __repr__(self) -> str:
        fixed = "".join(f", {k}={v!r}" for k, v in self.fixed.items())
        if self.preconsolidation is not None:
            fixed += f", preconsolidation={self.preconsolidation!r}"
        return f"ModelFactory({getattr(self.model_class, '__name__', self.model_class)}{fixed})"


@dataclass
class Outcome:
    """What one element test gave: ``curves`` (computed quantities along the path, a DataFrame;
    the part up to the failing increment if the path failed, None if no model could be built),
    ``completed`` and the failure ``message`` (None on success)."""

    curves: Any
    completed: bool
    message: str | None = None


def checked_tests(tests: Iterable[LabTest], what: str = "Give at least one lab test.") -> list[LabTest]:
    """The lab tests as a list; ValueError when there is none or two share a name."""
    tests = list(tests)
    if not tests:
        raise ValueError(what)
    names = [t.name for t in tests]
    if len(set(names)) != len(names):
        raise ValueError(f"Lab test names must be unique, got {names}.")
    return tests


def run_element_test(model_factory: Callable[[Mapping[str, float], LabTest], Any], parameters: Mapping[str, float],
                     test: LabTest, n_steps: int | None = None) -> Outcome:
    """Build the model for ``parameters`` and ``test`` and run the test's element test on it."""
    try:
        model = model_factory(dict(parameters), test)
    except MODEL_ERRORS as error:
        return Outcome(None, False, f"{test.name}: the model could not be built: {type(error).__name__}: {error}")
    try:
        result = test.run(model, n_steps=n_steps, progress=False)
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


def map_element_tests(function: Callable[..., Any], arguments: Iterable[tuple[Any, ...]], *, client: Any = None,
                      group_size: int | None = None, progress: bool | None = None,
                      description: str = "element tests", threads: int | None = None) -> list[Any]:
    """``[function(*a) for a in arguments]``, in process or on ``client``'s workers.

    The element tests of :func:`run_element_test` calls run as batches
    (:func:`abstract_lab.batches.run_batched`): in process on ``threads`` threads (default one
    per core), in each Dask task on one.

    On Dask, consecutive arguments are grouped into tasks of ``group_size`` calls (default:
    about four tasks per worker thread, so that every thread stays busy while each task
    amortises its scheduling); the shared ``function`` is sent to the cluster once.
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
        groups = [items[i:i + group_size] for i in range(0, len(items), group_size)]
        [shared] = client.scatter([function], broadcast=True, hash=False)
        futures = [client.submit(_run_group, shared, group, pure=False) for group in groups]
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
