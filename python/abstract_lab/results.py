"""Deprecated: the results of element tests are :mod:`abstract_lab.elementtests.results`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.results, for one release; each kept its name.
_MOVED = {
    name: f"abstract_lab.elementtests.results:{name}" for name in ("PathResult", "PathError", "KINDS", "DIAGNOSTICS")
}

__getattr__ = moved(__name__, _MOVED)
