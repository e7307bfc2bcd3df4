"""Deprecated: loading programs as data are :mod:`abstract_lab.elementtests.control`, the argument checks
:mod:`abstract_lab.checks`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.loading, for one release.
_MOVED = {
    "Stage": "abstract_lab.elementtests.control:Stage",
    "Rows": "abstract_lab.elementtests.control:Rows",
    "Program": "abstract_lab.elementtests.control:Program",
    "UNIT": "abstract_lab.elementtests.control:UNIT",
    "n_increments": "abstract_lab.elementtests.control:n_increments",
    "native_program": "abstract_lab.elementtests.control:native_program",
    "check_steps": "abstract_lab.checks:check_steps",
    "check_flag": "abstract_lab.checks:check_flag",
    "check_flags": "abstract_lab.checks:check_flags",
    "MAX_INCREMENTS": "abstract_lab.checks:MAX_INCREMENTS",
}

# The names that left the package.
_REMOVED = {
    "Control": "the native driver runs element tests: see abstract_lab.elementtests.element_test.",
    "StageControls": "the native driver runs element tests: see abstract_lab.elementtests.element_test.",
    "RowControls": "the native driver runs element tests: see abstract_lab.elementtests.element_test.",
}

__getattr__ = moved(__name__, _MOVED, _REMOVED)
