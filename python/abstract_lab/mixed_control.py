"""Deprecated: the prepared element test is :mod:`abstract_lab.elementtests.element_test`."""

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

# The names that left the package.
_REMOVED = {
    "PythonDriver": "every element test runs on the native driver (abstract_models.run_element_test), Python-class models through their overrides.",
}

__getattr__ = moved(__name__, _MOVED, _REMOVED)
