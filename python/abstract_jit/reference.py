"""Former name of :mod:`abstract_jit.models`, kept for one release: its names still import from
here, with a DeprecationWarning."""

import warnings
from typing import Any

from . import models as _models


def __getattr__(name: str) -> Any:
    # As abstract_lab._deprecation.moved_module_attribute, which this package may not import.
    if name.startswith("__") or not hasattr(_models, name):
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    warnings.warn(
        f"{__name__} is now {_models.__name__}: import {name} from {_models.__name__}; the old name goes "
        f"in the next release.",
        DeprecationWarning,
        stacklevel=2,
    )
    return getattr(_models, name)


def __dir__() -> list[str]:
    return dir(_models)
