"""The old names of renamed modules: a module kept under its former name forwards its attributes
to the new one with a DeprecationWarning, for one release."""

from __future__ import annotations

import warnings
from types import ModuleType
from typing import Any

__all__ = ["moved_module_attribute"]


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
    warnings.warn(f"{old} is now {new.__name__}: import {name} from {new.__name__}; the old name goes in the "
                  f"next release.", DeprecationWarning, stacklevel=3)
    return getattr(new, name)
