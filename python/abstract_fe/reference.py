"""Former name of :mod:`abstract_fe.closed_forms`, kept for one release: its names still import
from here, with a DeprecationWarning."""

from typing import Any

from abstract_lab._deprecation import moved_module_attribute

from . import closed_forms as _closed_forms


def __getattr__(name: str) -> Any:
    return moved_module_attribute(__name__, _closed_forms, name)


def __dir__() -> list[str]:
    return dir(_closed_forms)
