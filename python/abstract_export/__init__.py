"""Export a model of ours as a shared library for the user-material interfaces of FE codes.

:func:`export` writes one self-contained library (no Python at run time) with the Abaqus UMAT
entry point ``umat_`` and the Plaxis UDSM entry points (``User_Mod`` with its tasks 1 to 6 and
the count and name functions); :func:`info` reads back what a library holds. The command line
``abstract-export`` (``python -m abstract_export``) does the same for scripts and build systems.
:mod:`abstract_export.kratos` writes the Kratos material of a library and runs a triaxial test of
it in Kratos.
"""

from . import kratos
from .library import CppModel, export, info

__all__ = ["CppModel", "export", "info", "kratos"]
