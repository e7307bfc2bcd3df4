"""Former name of :mod:`abstract_jit.models`, kept for one release: its names still import from
here, with a DeprecationWarning."""

from typing import Any

from abstract_lab._deprecated import moved_module_attribute

from . import models as _models


def __getattr__(name: str) -> Any:
    return moved_module_attribute(__name__, _models, name)


def __dir__() -> list[str]:
    return dir(_models)
