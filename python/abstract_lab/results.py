"""Deprecated: the results of element tests are :mod:`abstract_lab.elementtests.results`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.results, for one release.
_MOVED = {
    "PathResult": "abstract_lab.elementtests.results:PathResult",
    "PathError": "abstract_lab.elementtests.results:PathError",
    "KINDS": "abstract_lab.elementtests.results:KINDS",
    "DIAGNOSTICS": "abstract_lab.elementtests.results:DIAGNOSTICS",
}

__getattr__ = moved(__name__, _MOVED)
