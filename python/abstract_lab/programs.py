"""Deprecated: the staged loading programs are :mod:`abstract_lab.elementtests.staged`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.programs, for one release; each kept its name.
_MOVED = {
    name: f"abstract_lab.elementtests.staged:{name}"
    for name in ("StrainTarget", "StressTarget", "triaxial_program", "simple_shear_program")
}

__getattr__ = moved(__name__, _MOVED)
