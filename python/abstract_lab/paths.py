"""Deprecated: the standard element tests are :mod:`abstract_lab.elementtests.standard`."""

from ._deprecation import moved

# The names that moved out of abstract_lab.paths, for one release.
_MOVED = {
    "general_path": "abstract_lab.elementtests.standard:general_path",
    "isotropic_compression": "abstract_lab.elementtests.standard:isotropic_compression",
    "oedometer": "abstract_lab.elementtests.standard:oedometer",
    "undrained_triaxial": "abstract_lab.elementtests.standard:undrained_triaxial",
    "drained_triaxial": "abstract_lab.elementtests.standard:drained_triaxial",
    "constant_p_triaxial": "abstract_lab.elementtests.standard:constant_p_triaxial",
    "simple_shear": "abstract_lab.elementtests.standard:simple_shear",
    "PathResult": "abstract_lab.elementtests.results:PathResult",
    "PathError": "abstract_lab.elementtests.results:PathError",
    "KINDS": "abstract_lab.elementtests.results:KINDS",
    "DEFAULT_SUBINCREMENT_TOLERANCE": "abstract_lab.elementtests.element_test:DEFAULT_SUBINCREMENT_TOLERANCE",
}

__getattr__ = moved(__name__, _MOVED)
