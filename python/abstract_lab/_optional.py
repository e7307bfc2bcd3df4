"""Imports of the optional dependencies (pandas, SciPy, matplotlib, tqdm, Dask) with a message
naming the extra that installs them.  Modules come back untyped, since these packages ship no
stubs."""

from __future__ import annotations

import importlib
from typing import Any

_EXTRA = {"pandas": "lab", "scipy": "lab", "matplotlib": "lab", "tqdm": "dask", "dask": "dask", "distributed": "dask"}


def optional_module(name: str) -> Any:
    """Import an optional dependency of the workbench: the one way the package does it.

    Parameters
    ----------
    name : str
        The module, e.g. ``"pandas"`` or ``"scipy.optimize"``.

    Returns
    -------
    module
        ``importlib.import_module(name)``.

    Raises
    ------
    ImportError
        Saying which extra of the package installs it.
    """
    try:
        return importlib.import_module(name)
    except ImportError as error:
        top = name.partition(".")[0]
        extra = _EXTRA.get(top, "lab")
        raise ImportError(
            f"abstract_lab needs {top} for this: install it, or the package's [{extra}] extra "
            f"(pip install 'abstract[{extra}]'). ({error})"
        ) from error
