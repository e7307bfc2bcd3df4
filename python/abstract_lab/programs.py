"""Deprecated: the staged loading programs are :mod:`abstract_lab.elementtests.staged`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.programs, for one release.
_MOVED = {
    "StrainTarget": "abstract_lab.elementtests.staged:StrainTarget",
    "StressTarget": "abstract_lab.elementtests.staged:StressTarget",
    "triaxial_program": "abstract_lab.elementtests.staged:triaxial_program",
    "simple_shear_program": "abstract_lab.elementtests.staged:simple_shear_program",
}

__getattr__ = moved(__name__, _MOVED)
