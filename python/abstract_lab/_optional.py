"""Imports of the optional dependencies (pandas, SciPy, tqdm, Dask) with a message naming the
extra that installs them.  Modules come back untyped, since these packages ship no stubs."""

from __future__ import annotations

import importlib
from typing import Any

_EXTRA = {"pandas": "lab", "scipy": "lab", "matplotlib": "lab", "tqdm": "dask", "dask": "dask",
          "distributed": "dask"}


def optional_module(name: str) -> Any:
    """``importlib.import_module(name)``, or an ImportError saying which extra to install."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        top = name.partition(".")[0]
        extra = _EXTRA.get(top, "lab")
        raise ImportError(f"abstract_lab needs {top} for this: install it, or the package's [{extra}] extra "
                          f"(pip install 'abstract[{extra}]'). ({error})") from error
