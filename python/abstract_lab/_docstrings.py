"""Shared numpydoc fragments: a parameter that many functions take is described once and filled
into each docstring, so that ``help()`` and the API pages show the whole text; likewise the
set-ups that many Examples sections start from (``EXAMPLES``), which the doctests then run
as they read.

A fragment stands in a docstring as ``{name}`` alone on its line; :func:`fill` replaces it by the
fragment, indented as the placeholder is.  Braces elsewhere in a docstring (``{"native",
"python"}``) are left alone.
"""

from __future__ import annotations

import re
import textwrap
from collections.abc import Callable, Mapping
from typing import TypeVar

__all__ = ["fill", "joined", "ELEMENT_TEST", "SCALE_OUT", "EXAMPLES"]

T = TypeVar("T")

_PLACEHOLDER = re.compile(r"^([ \t]*)\{(\w+)\}[ \t]*$", re.MULTILINE)


def _dedented(text: str) -> str:
    # Unlike inspect.cleandoc, keeps the relative indentation of a first line written flush left
    # ("x : int\n    The x.").
    return textwrap.dedent(text).strip("\n").rstrip()


def fill(*fragments: Mapping[str, str], **more: str) -> Callable[[T], T]:
    """A decorator that fills the named fragments into the docstring of a function or class.

    Parameters
    ----------
    *fragments : mapping of str to str
        Fragments by name; later mappings and ``more`` override earlier ones.
    **more : str
        Further fragments.

    Returns
    -------
    callable
        The decorator; it returns the object it decorates, its ``__doc__`` filled in.

    Raises
    ------
    KeyError
        When the decorator is applied: a placeholder that names no fragment.
    """
    table: dict[str, str] = {}
    for mapping in fragments:
        table.update(mapping)
    table.update(more)

    def decorate(obj: T) -> T:
        doc = obj.__doc__
        if doc is None:  # docstrings stripped (python -OO)
            return obj

        def replace(match: re.Match[str]) -> str:
            indent, name = match.groups()
            if name not in table:
                raise KeyError(
                    f"the docstring of {getattr(obj, '__qualname__', obj)!r} names the fragment "
                    f"{{{name}}}, which is not among {sorted(table)}."
                )
            return "\n".join(indent + line if line else line for line in _dedented(table[name]).splitlines())

        obj.__doc__ = _PLACEHOLDER.sub(replace, doc)
        return obj

    return decorate


# Parameters, returns and raises of the element tests (abstract_lab.elementtests.standard, abstract_lab.elementtests.staged).
ELEMENT_TEST: dict[str, str] = {
    "model": """
        model : abstract.Elastoplastic or abstract.Elastic
            The material point; left in the state at the end of the test.
        """,
    "axial_strain": """
        axial_strain : float
            Axial strain at the end (compression positive).
        """,
    "n_steps": """
        n_steps : int, optional
            Number of equal increments (default 100).
        """,
    "start": """
        sigma_prime_tilde : array_like, shape (6,), optional
            Stress to start from (default: the model's current stress).
        state : array_like, optional
            State variables to start from (default: the model's current ones).
        """,
    "rtol": """
        rtol : float, optional
            Newton tolerance on the stress-controlled components, relative to the largest stress
            component (default 1e-10).
        """,
    "progress": """
        progress : bool or None, optional
            Show a progress bar on stderr (None, the default: when stderr is a terminal).
        """,
    "subincrement_tolerance": """
        subincrement_tolerance : float or None, optional
            Relative error allowed per sub-increment of a mixed-control increment, in the stresses,
            the stress-controlled strains and the state variables (None: never split); see
            :mod:`abstract_lab.elementtests.element_test`.
        """,
    "check_start": """
        check_start : bool, optional
            Check that the start lies on or inside the yield surface (default True).
        """,
    "driver": """
        driver : {"native", "python"}, optional
            The driver: "native" (default), in C++.  "python" is deprecated: it warns and runs
            the native driver (the NumPy driver of earlier releases is gone).
        """,
    "returns_and_raises": """
        Returns
        -------
        ~abstract_lab.elementtests.results.PathResult
            Stresses, strains and state variables after every increment (the prepared test
            instead under :func:`abstract_lab.elementtests.batches.prepare`).

        Raises
        ------
        TypeError
            A flag (``progress``, ``check_start``, ``drained``, ...) that is not True or False
            (or None where allowed): a string such as ``"no"`` would turn it on.
        ValueError
            A parameter out of range (more than ``abstract_lab.elementtests.control.MAX_INCREMENTS``
            increments, say), or a start outside the yield surface.
        ~abstract_lab.elementtests.results.PathError
            An increment that cannot be followed; its ``result`` holds the steps computed so far.
        """,
}


def joined(table: Mapping[str, str], *names: str) -> str:
    """One fragment made of the named fragments of ``table``, in this order."""
    return "\n".join(_dedented(table[name]) for name in names)


# The options every test with stress-controlled components takes, in their order; the purely
# strain-controlled tests have no Newton iterations to tune.
ELEMENT_TEST["options"] = joined(
    ELEMENT_TEST, "start", "rtol", "progress", "subincrement_tolerance", "check_start", "driver"
)
ELEMENT_TEST["strain_options"] = joined(ELEMENT_TEST, "start", "progress", "check_start", "driver")


# Parameters that calibrate and study share: how their element tests run.
SCALE_OUT: dict[str, str] = {
    "n_steps": """
        n_steps : int, optional
            Overrides the tests' own number of increments.
        """,
    "client": """
        client : dask.distributed.Client, optional
            Run the element tests on its workers.
        """,
    "subincrement_tolerance": """
        subincrement_tolerance : float or None
            Passed to every element test (:meth:`LabTest.run`).
        """,
    "threads": """
        threads : int or None
            Worker threads of the element-test batches in this process (default: one per CPU
            this process may run on, its affinity; on a Dask client each task runs on one).
        """,
}


# Set-ups that the Examples sections share; each example stays whole in help() and runs as written.
EXAMPLES: dict[str, str] = {
    # A normally consolidated clay at p' = pc/2: isotropic stress of 100 kPa, pc = 200 kPa.
    "clay": """
        >>> from abstract_lab import ModifiedCamClay
        >>> def clay():
        ...     model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
        ...     model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
        ...     return model
        """,
    # A made-up undrained triaxial test: q rising to 99 kPa from p' = 100 kPa.
    "lab_test": """
        >>> import numpy as np, pandas as pd
        >>> from abstract_lab import LabTest
        >>> data = pd.DataFrame({"axial_strain": np.linspace(0.0, 0.1, 11),
        ...                      "q": [0.0, 63.0, 80.0, 88.0, 92.0, 95.0, 96.5, 97.5, 98.2, 98.7, 99.0]})
        >>> test = LabTest(name="CIU_100", kind="undrained_triaxial", sigma0=np.array([100.0, 100, 100, 0, 0, 0]),
        ...                e0=1.0, program={"axial_strain": 0.1, "n_steps": 50}, data=data)
        """,
}
