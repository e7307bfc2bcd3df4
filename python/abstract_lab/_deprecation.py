"""Deprecations of the packages: a warning that points at the caller's line, and the aliases a
module keeps for one release for the names that moved out of it (:func:`moved`) or for all its
names when the whole module was renamed (:func:`moved_module_attribute`)."""

from __future__ import annotations

import importlib
import os
import sys
import warnings
from collections.abc import Callable
from types import ModuleType
from typing import Any

_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def warn(message: str) -> None:
    """A DeprecationWarning attributed to the first frame outside this package (and outside the
    code that dataclasses and the interpreter generate), whatever the depth of the call."""
    frame = sys._getframe(1)
    level = 2
    while frame is not None and (
        frame.f_code.co_filename.startswith(_PACKAGE) or frame.f_code.co_filename.startswith("<")
    ):
        frame = frame.f_back  # type: ignore[assignment]
        level += 1
    warnings.warn(message, DeprecationWarning, stacklevel=level)


def moved(module: str, names: dict[str, str], removed: dict[str, str] | None = None) -> Callable[[str], Any]:
    """The module-level ``__getattr__`` of ``module`` for the names that moved out of it:
    ``names`` maps each old name to ``"new.module:new_name"``; reading one warns and returns the
    new object.  Reading a name of ``removed`` raises AttributeError with the reason it maps to.
    (``module.__dict__`` holds only the names that stayed.)"""

    def __getattr__(name: str) -> Any:
        if removed is not None and name in removed:
            raise AttributeError(f"{module}.{name} has been removed: {removed[name]}")
        target = names.get(name)
        if target is None:
            raise AttributeError(f"module {module!r} has no attribute {name!r}")
        where, _, new_name = target.partition(":")
        warn(
            f"{module}.{name} is now {where}.{new_name}: import {new_name} from {where}; the old name goes in "
            f"the next release."
        )
        return getattr(importlib.import_module(where), new_name)

    return __getattr__


def moved_module_attribute(old: str, new: ModuleType, name: str) -> Any:
    """``new.name`` for the module-level ``__getattr__`` of the module formerly called ``old``,
    with a DeprecationWarning that names the new module; AttributeError for a name it lacks.

    Parameters
    ----------
    old : str
        The former name of the module.
    new : module
        The module under its new name.
    name : str
        The attribute asked for.

    Returns
    -------
    object

    Raises
    ------
    AttributeError
        ``new`` has no attribute ``name`` (dunder names included, so that ``copy``, ``pickle``
        and ``inspect`` see an ordinary module).
    """
    if name.startswith("__") or not hasattr(new, name):
        raise AttributeError(f"module {old!r} has no attribute {name!r}")
    warnings.warn(
        f"{old} is now {new.__name__}: import {name} from {new.__name__}; the old name goes in the next release.",
        DeprecationWarning,
        stacklevel=3,
    )
    return getattr(new, name)
