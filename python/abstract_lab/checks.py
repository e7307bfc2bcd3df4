"""Argument checks shared by the workbench (and by abstract_fe): counts, flags, numbers and
vectors, each refused with a message that names the argument, its value and what was expected,
before anything runs."""

from __future__ import annotations

import math
from typing import Any, Literal, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

__all__ = [
    "MAX_INCREMENTS",
    "check_count",
    "check_flag",
    "check_flags",
    "check_number",
    "check_steps",
    "check_subincrement_tolerance",
    "check_threads",
    "finite_vector",
]

FloatArray = NDArray[np.float64]

#: The most increments a loading program may have (the native driver keeps every row of the
#: path: ten million rows take a few gigabytes).  The native programs refuse more too.
MAX_INCREMENTS = 10_000_000


def check_steps(n_steps: Any, name: str = "n_steps") -> int:
    """``n_steps`` as an int.

    Parameters
    ----------
    n_steps : int
        A number of increments, from 1 to :data:`MAX_INCREMENTS`.
    name : str, optional
        The name the error message gives it (default "n_steps").

    Returns
    -------
    int

    Raises
    ------
    ValueError
        Unless ``n_steps`` is a positive integer of at most :data:`MAX_INCREMENTS`.
    """
    try:
        whole = not isinstance(n_steps, bool) and int(n_steps) == n_steps
    except (ValueError, OverflowError):  # NaN, infinity
        whole = False
    except TypeError:
        raise TypeError(f"{name} must be a positive integer, got {name}={n_steps!r}.") from None
    if not whole or n_steps < 1:
        raise ValueError(f"{name} must be a positive integer, got {name}={n_steps!r}.")
    if n_steps > MAX_INCREMENTS:
        raise ValueError(
            f"{name} must be at most {MAX_INCREMENTS} (the rows of a path are kept in memory), got {name}={n_steps!r}."
        )
    return int(n_steps)


@overload
def check_flag(value: Any, name: str, *, none: Literal[False] = False) -> bool: ...


@overload
def check_flag(value: Any, name: str, *, none: bool) -> bool | None: ...


def check_flag(value: Any, name: str, *, none: bool = False) -> bool | None:
    """``value`` as a flag: True or False (a NumPy bool too), or None when ``none`` allows it.

    Strings and numbers are refused: ``"no"`` is truthy and would turn the option on.

    Parameters
    ----------
    value : bool
        The flag.
    name : str
        The name the error message gives it.
    none : bool, optional
        Whether None is allowed (default False).

    Returns
    -------
    bool or None

    Raises
    ------
    TypeError
        For anything but a bool (or None, when allowed).
    """
    if none and value is None:
        return None
    if not isinstance(value, (bool, np.bool_)):
        expected = "True, False or None" if none else "True or False"
        raise TypeError(f"{name} must be {expected}; got {value!r}.")
    return bool(value)


def check_flags(value: Any, name: str) -> NDArray[np.bool_]:
    """``value`` as an array of flags, each True or False (NumPy bools too); TypeError naming
    ``name`` and the first other entry (a truthy string such as ``"no"``, a number)."""
    flags = np.asarray(value)
    if flags.size == 0:  # no entry to judge: the shape check of the caller says what is wrong
        return flags.astype(bool)
    if flags.dtype != np.bool_:
        entries = np.asarray(value, dtype=object).reshape(-1)
        bad = next(entry for entry in entries if not isinstance(entry, (bool, np.bool_)))
        raise TypeError(f"{name} must hold True or False only; got {bad!r} ({type(bad).__name__}).")
    return flags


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


def finite_vector(value: ArrayLike, name: str, size: int | None = None) -> FloatArray:
    """``value`` as a float vector (of ``size`` entries when given); ValueError naming ``name``
    when it has another shape or an entry that is not finite."""
    try:
        array = np.asarray(value, dtype=float)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be a vector of numbers, got {value!r}.") from error
    if array.ndim > 1 and array.size in array.shape:  # a column or row vector
        array = array.reshape(-1)
    if array.ndim != 1 or (size is not None and array.size != size):
        expected = f"{size} numbers" if size is not None else "a vector"
        raise ValueError(f"{name} must be {expected}, got an array of shape {array.shape}.")
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite, got {np.array2string(array, precision=6)}.")
    return array


def check_number(value: Any, name: str) -> float:
    """``value`` as a finite float; ValueError naming ``name`` otherwise."""
    try:
        number = float(value)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be a number, got {name}={value!r}.") from error
    if not np.isfinite(number):
        raise ValueError(f"{name} must be finite, got {name}={value!r}.")
    return number


def check_subincrement_tolerance(subincrement_tolerance: Any) -> float | None:
    """``subincrement_tolerance`` as a float, or None (no sub-increments).

    Raises
    ------
    ValueError
        Unless it is None or a positive finite number, naming the value.
    """
    if subincrement_tolerance is None:
        return None
    refused = ValueError(
        "subincrement_tolerance must be a positive number or None (no sub-increments), "
        f"got subincrement_tolerance={subincrement_tolerance!r}."
    )
    try:
        value = float(subincrement_tolerance)
    except (TypeError, ValueError):
        raise refused from None
    if not (math.isfinite(value) and value > 0.0):
        raise refused
    return value
