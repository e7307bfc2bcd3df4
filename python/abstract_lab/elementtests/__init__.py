"""Element tests: one material point driven along a loading path by the native mixed-control driver.

* :mod:`~abstract_lab.elementtests.standard`: the standard tests (isotropic compression,
  oedometer, triaxial tests, simple shear, a general mixed-control path);
* :mod:`~abstract_lab.elementtests.staged`: loading programs chaining strain- and stress-target
  stages (cyclic triaxial and simple shear tests);
* :mod:`~abstract_lab.elementtests.results`: :class:`PathResult`, the record of a test, and
  :class:`PathError`;
* :mod:`~abstract_lab.elementtests.element_test`: :class:`ElementTest`, a test ready to run on
  the driver; :mod:`~abstract_lab.elementtests.control`: the loading programs as data;
* :mod:`~abstract_lab.elementtests.batches`: :func:`prepare` and :func:`run_tests`, many tests
  in one native call on threads;
* :mod:`~abstract_lab.elementtests.kinds`: the registry of the kinds of test.

The modules import one another downwards only, in the order kinds, control, results,
element_test, batches, standard and staged.
"""

from .batches import prepare, run_tests
from .control import Rows, Stage
from .element_test import DEFAULT_SUBINCREMENT_TOLERANCE, ElementTest
from .kinds import LAB_TEST_KINDS, RESULT_KINDS
from .results import PathError, PathResult
from .staged import StrainTarget, StressTarget, simple_shear_program, triaxial_program
from .standard import (
    constant_p_triaxial,
    drained_triaxial,
    general_path,
    isotropic_compression,
    oedometer,
    simple_shear,
    undrained_triaxial,
)

__all__ = [
    "DEFAULT_SUBINCREMENT_TOLERANCE",
    "ElementTest",
    "LAB_TEST_KINDS",
    "PathError",
    "PathResult",
    "RESULT_KINDS",
    "Rows",
    "Stage",
    "StrainTarget",
    "StressTarget",
    "constant_p_triaxial",
    "drained_triaxial",
    "general_path",
    "isotropic_compression",
    "oedometer",
    "prepare",
    "run_tests",
    "simple_shear",
    "simple_shear_program",
    "triaxial_program",
    "undrained_triaxial",
]
