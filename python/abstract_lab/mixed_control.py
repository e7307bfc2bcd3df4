"""Deprecated: the prepared element test is :mod:`abstract_lab.elementtests.element_test`."""

from typing import Any

from ._deprecation import moved

# The names that moved out of abstract_lab.mixed_control, for one release.
_MOVED = {
    "ElementTest": "abstract_lab.elementtests.element_test:ElementTest",
    "DEFAULT_SUBINCREMENT_TOLERANCE": "abstract_lab.elementtests.element_test:DEFAULT_SUBINCREMENT_TOLERANCE",
    "DRIVERS": "abstract_lab.elementtests.element_test:DRIVERS",
    "check_options": "abstract_lab.elementtests.element_test:check_options",
    "check_start": "abstract_lab.elementtests.element_test:check_start",
    "check_tolerance": "abstract_lab.elementtests.element_test:check_tolerance",
    "check_driver": "abstract_lab.elementtests.element_test:check_driver",
    "set_up": "abstract_lab.elementtests.element_test:set_up",
    "failure_text": "abstract_lab.elementtests.element_test:failure_text",
    "finite_vector": "abstract_lab.checks:finite_vector",
    "voigt_to_tensor": "abstract_lab.reference:voigt_to_tensor",
}

_moved = moved(__name__, _MOVED)


def __getattr__(name: str) -> Any:
    if name in ('PythonDriver',):
        raise AttributeError(f"abstract_lab.mixed_control.{name} has been removed: "
                             "every element test runs on the native driver (abstract_models.run_element_test), Python-class models through their overrides.")
    return _moved(name)
