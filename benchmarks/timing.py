"""The benchmarks' timing helpers (benchmarks/timing_module.cpp), built on first use.

``load()`` compiles the small extension module ``abstract_timing`` against the installed
``abstract`` core (its headers from ``src/``, pybind11's and Eigen's from the environment) into
``build/benchmarks/`` when it is missing or older than its source, and imports it.  It needs
g++ and Eigen, as the package build does.
"""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
import sysconfig
from pathlib import Path
from types import ModuleType

ROOT = Path(__file__).resolve().parents[1]
SOURCE = ROOT / "benchmarks" / "timing_module.cpp"
BUILD = ROOT / "build" / "benchmarks"


def load() -> ModuleType:
    """The abstract_timing module, compiled if needed."""
    import pybind11

    import abstract

    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    target = BUILD / f"abstract_timing{suffix}"
    core = Path(abstract.__file__).resolve().parent  # libabstract_core.so sits beside the modules
    library = core / "libabstract_core.so"
    if not target.exists() or target.stat().st_mtime < max(SOURCE.stat().st_mtime, library.stat().st_mtime):
        BUILD.mkdir(parents=True, exist_ok=True)
        includes = [
            f"-I{ROOT / 'src' / sub}"
            for sub in ("model", "elastic", "elastoplastic", "intersection", "integrator", "models", "driver")
        ]
        command = [
            "g++",
            "-O3",
            "-DNDEBUG",
            "-std=c++17",
            "-shared",
            "-fPIC",
            "-fvisibility=hidden",
            f"-I{pybind11.get_include()}",
            f"-I{sysconfig.get_paths()['include']}",
            "-I/usr/include/eigen3",
            *includes,
            str(SOURCE),
            f"-L{core}",
            "-labstract_core",
            f"-Wl,-rpath,{core}",
            "-o",
            str(target),
        ]
        print("building the timing helpers:", os.path.relpath(target, ROOT), file=sys.stderr)
        subprocess.run(command, check=True)
    if "abstract_timing" in sys.modules:
        return sys.modules["abstract_timing"]
    module_spec = importlib.util.spec_from_file_location("abstract_timing", target)
    assert module_spec is not None and module_spec.loader is not None
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    sys.modules["abstract_timing"] = module
    return module
