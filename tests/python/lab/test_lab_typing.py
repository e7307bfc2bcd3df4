"""The type stubs of the extension modules stay in step with the modules, and the lab
package type-checks against them.  Both run mypy in a subprocess; skipped without mypy."""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import abstract

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")

ROOT = Path(__file__).resolve().parents[3]
# pybind11's metaclass, and the methods a subclass defines (declared for type checkers only).
ALLOWLIST = ROOT / "stubs" / "stubtest-allowlist.txt"


def mypy_environment():
    """MYPYPATH for the stubs of the source tree or stubs installed beside the extension
    modules; none is needed for installed stub-only packages (abstract-stubs/__init__.pyi)."""
    site = Path(abstract.__file__).parent
    for directory in (ROOT / "stubs", site):
        if all((directory / f"{name}.pyi").is_file() for name in ("abstract", "abstract_records", "abstract_models")):
            return dict(os.environ, MYPYPATH=str(directory))
    if (site / "abstract-stubs" / "__init__.pyi").is_file():
        return dict(os.environ)
    pytest.skip("no stubs found for abstract and abstract_records")


def cache_dir(name):
    """mypy's cache in the build tree, one folder per set of options: a later run checks only
    what changed since (mypy compares each file's hash, so the results are those of a cold
    run); its writes replace whole files, so runs side by side cannot corrupt it."""
    return str(ROOT / "build" / "mypy-cache" / name)


def run(arguments, tmp_path, extra_path=None):
    env = mypy_environment()
    if extra_path is not None:
        env["MYPYPATH"] = os.pathsep.join(filter(None, [env.get("MYPYPATH"), str(extra_path)]))
    return subprocess.run([sys.executable, "-m", *arguments], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubs_match_the_installed_modules(tmp_path):
    completed = run(["mypy.stubtest", "abstract", "abstract_records", "abstract_models", "--allowlist",
                     str(ALLOWLIST)], tmp_path)
    assert completed.returncode == 0, completed.stdout + completed.stderr


MODEL_WITH_WRONG_RETURNS = """
import numpy as np
from numpy.typing import NDArray
import abstract

class Bad(abstract.Elastoplastic):
    def compute_f(self, sigma_prime: NDArray[np.float64], state: NDArray[np.float64]) -> NDArray[np.float64]:
        return sigma_prime - state[0]

    def compute_derivatives(self, sigma_prime: NDArray[np.float64], state: NDArray[np.float64]) -> float:
        return 0.0

class Good(abstract.Elastoplastic):
    def compute_f(self, sigma_prime: NDArray[np.float64], state: NDArray[np.float64]) -> float:
        return float(sigma_prime[0, 0] - state[0])
"""


def test_mypy_flags_model_methods_with_wrong_return_types(tmp_path):
    (tmp_path / "model.py").write_text(MODEL_WITH_WRONG_RETURNS)
    completed = run(["mypy", "--cache-dir", cache_dir("model"), "model.py"], tmp_path)
    errors = [line for line in completed.stdout.splitlines() if ": error:" in line]
    assert completed.returncode == 1, completed.stdout + completed.stderr
    assert len(errors) == 2, completed.stdout
    assert re.search(r'model\.py:7: .* of "compute_f" incompatible with return type "float" in supertype '
                     r'"abstract\.Elastoplastic"', errors[0]), errors[0]
    assert re.search(r'model\.py:10: .* of "compute_derivatives" incompatible with return type "Derivatives"',
                     errors[1]), errors[1]


def test_lab_package_type_checks(tmp_path):
    package = Path(__import__("abstract_lab").__file__).parent
    assert (package / "py.typed").is_file()
    # Checked by package name: given as a path inside site-packages, mypy would take
    # site-packages for a source root and trip over the modules installed there.
    site = Path(abstract.__file__).parent
    extra = None if package.parent == site else package.parent
    completed = run(["mypy", "--strict", "--cache-dir", cache_dir("lab-strict"), "-p", "abstract_lab"], tmp_path,
                    extra)
    assert completed.returncode == 0, completed.stdout + completed.stderr
