"""Deprecated: batches of element tests are :mod:`abstract_lab.elementtests.batches`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.batches, for one release.
_MOVED = {
    "prepare": "abstract_lab.elementtests.batches:prepare",
    "run_tests": "abstract_lab.elementtests.batches:run_tests",
    "finish": "abstract_lab.elementtests.batches:finish",
    "run_batched": "abstract_lab.scaleout:run_batched",
    "check_threads": "abstract_lab.checks:check_threads",
    "check_count": "abstract_lab.checks:check_count",
}

__getattr__ = moved(__name__, _MOVED)
