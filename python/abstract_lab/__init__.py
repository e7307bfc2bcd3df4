"""Workbench around abstract: reference models, element tests, derivative checks, plots.

``abstract_lab.calibrate`` and ``abstract_lab.study`` are the modules of those names, and they
can be called as the functions they hold: ``abstract_lab.study(factory, samples, tests)`` is
``abstract_lab.study.study(factory, samples, tests)``.  ``abstract_lab.plot`` is imported on
first use (it needs matplotlib).

* :mod:`abstract_lab.models`: LinearElastic, VonMises, DruckerPrager, ModifiedCamClay.
* :mod:`abstract_lab.elementtests`: element tests (isotropic compression, oedometer, triaxial
  tests, simple shear, a general mixed-control path: :mod:`~abstract_lab.elementtests.standard`)
  returning a :class:`PathResult` (:mod:`~abstract_lab.elementtests.results`), run on the native
  driver (:mod:`~abstract_lab.elementtests.element_test`); :func:`prepare` and :func:`run_tests`
  run many at once (:mod:`~abstract_lab.elementtests.batches`).
* :func:`check_derivatives`: finite-difference check of a model's derivatives.
* :func:`verify`: the checks a model should pass before it is trusted, in one call
  (:mod:`abstract_lab.verification`; :mod:`abstract_lab.testing` for a test suite).
* :mod:`abstract_lab.labtests`: :class:`LabTest`, one lab test as data (CSV / DataFrame).
* :func:`calibrate`: fit parameters to lab tests (SciPy least squares), in process or on Dask.
* :func:`study`: parameter studies (grids, Latin hypercubes) over lab tests, with sensitivities.
* :mod:`abstract_lab.elementtests.staged`: loading programs chaining strain- and stress-target
  stages (cyclic triaxial and simple shear tests).
* :mod:`abstract_lab.plot`: p'-q, q-axial strain, e-ln p', volume change, excess pore pressure,
  simple shear and oedometer plots (imported on demand, it needs matplotlib).
* :meth:`PathResult.to_dataframe` / :meth:`PathResult.to_csv`: export with units in the column
  names (pandas is imported only by ``to_dataframe``).
* :mod:`abstract_lab.checks`, :mod:`abstract_lab.progress`: the argument checks and the progress
  bar all of them share.

``abstract_lab.paths``, ``programs``, ``loading``, ``mixed_control``, ``results`` and
``batches`` are the names of earlier releases: they still give what they held, with a
DeprecationWarning.
"""

import importlib as _importlib
import inspect as _inspect
import sys as _sys
import types as _types
from typing import Any as _Any

from .calibrate import CalibrationResult, Parameter, calibrate
from .derivatives import DerivativeCheck, check_derivatives
from .elementtests import (
    ElementTest,
    PathError,
    PathResult,
    StrainTarget,
    StressTarget,
    constant_p_triaxial,
    drained_triaxial,
    general_path,
    isotropic_compression,
    oedometer,
    prepare,
    run_tests,
    simple_shear,
    simple_shear_program,
    triaxial_program,
    undrained_triaxial,
)
from .labtests import LabTest, read_lab_tests
from .models import DruckerPrager, LinearElastic, ModifiedCamClay, VonMises
from .scaleout import ModelFactory
from .study import StudyResult, grid, latin_hypercube, study
from .verification import VerificationReport, verify

__all__ = [
    "DerivativeCheck",
    "check_derivatives",
    "VerificationReport",
    "verify",
    "LinearElastic",
    "VonMises",
    "DruckerPrager",
    "ModifiedCamClay",
    "PathError",
    "PathResult",
    "general_path",
    "isotropic_compression",
    "oedometer",
    "undrained_triaxial",
    "drained_triaxial",
    "constant_p_triaxial",
    "simple_shear",
    "LabTest",
    "read_lab_tests",
    "ModelFactory",
    "Parameter",
    "CalibrationResult",
    "calibrate",
    "StudyResult",
    "grid",
    "latin_hypercube",
    "study",
    "StrainTarget",
    "StressTarget",
    "triaxial_program",
    "simple_shear_program",
    "ElementTest",
    "prepare",
    "run_tests",
]


class _CallableModule(_types.ModuleType):
    """A module that, called, calls the function it is named after: ``abstract_lab.study`` is the
    module (``import abstract_lab.study`` gives it) and ``abstract_lab.study(...)`` still runs a
    study, as it did when the package's attribute was the function."""

    def __call__(self, *args: _Any, **kwargs: _Any) -> _Any:
        return getattr(self, self.__name__.rpartition(".")[2])(*args, **kwargs)


for _name in ("calibrate", "study"):
    _module = _sys.modules[f"{__name__}.{_name}"]
    _module.__class__ = _CallableModule
    _module.__signature__ = _inspect.signature(getattr(_module, _name))  # type: ignore[attr-defined]
    globals()[_name] = _module  # through globals(): type checkers keep seeing the function
del _name, _module


# Modules of earlier releases whose names moved into abstract_lab.elementtests (each warns when a
# name is read from it).
_MOVED_MODULES = ("batches", "loading", "mixed_control", "paths", "programs", "results")


def __getattr__(name: str) -> _Any:
    if name == "plot" or name in _MOVED_MODULES:  # on first use: plot imports matplotlib
        return _importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
