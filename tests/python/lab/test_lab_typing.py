"""The type stubs of the extension modules are those the generator writes from the built
modules and stay in step with them, and the lab package type-checks against them.  The checks
run mypy or the generator in a subprocess; skipped without them."""

import difflib
import importlib
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import abstract

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")

ROOT = Path(__file__).resolve().parents[3]
STUBS = ("abstract.pyi", "abstract_records.pyi", "abstract_models.pyi")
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
    return subprocess.run(
        [sys.executable, "-m", *arguments], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600
    )


@pytest.mark.skipif(importlib.util.find_spec("pybind11_stubgen") is None, reason="pybind11-stubgen is not installed")
def test_committed_stubs_are_those_generated_from_the_modules(tmp_path):
    completed = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "generate_stubs.py"), "--output", str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted(STUBS)
    differences = []
    for name in STUBS:
        committed = (ROOT / "stubs" / name).read_text(encoding="utf-8").splitlines(keepends=True)
        generated = (tmp_path / name).read_text(encoding="utf-8").splitlines(keepends=True)
        differences += difflib.unified_diff(committed, generated, f"stubs/{name}", f"generated {name}")
    shown = "".join(differences[:200]) + (
        f"... ({len(differences) - 200} more lines)\n" if len(differences) > 200 else ""
    )
    assert not differences, (
        "the committed stubs differ from those the built modules give (signatures and "
        "docstrings): run `make stubs`\n" + shown
    )


@pytest.mark.skipif(importlib.util.find_spec("pybind11_stubgen") is None, reason="pybind11-stubgen is not installed")
def test_generator_refuses_annotations_of_what_the_modules_lack(tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(str(ROOT / "tools"))
    monkeypatch.delitem(sys.modules, "generate_stubs", raising=False)
    generator = importlib.import_module("generate_stubs")
    monkeypatch.setitem(generator.ANNOTATIONS, "abstract_models.VonMises.compute_f", {"sigma": "float"})
    monkeypatch.setitem(generator.ANNOTATIONS, "abstract_models.no_such_function", {"return": "int"})
    with pytest.raises(
        ValueError,
        match=r"abstract_models\.VonMises\.compute_f \(sigma\), "
        r"abstract_models\.no_such_function \(return\)",
    ):
        generator.generate(tmp_path)
    assert list(tmp_path.iterdir()) == []


@needs_mypy
def test_stubs_match_the_installed_modules(tmp_path):
    completed = run(
        ["mypy.stubtest", "abstract", "abstract_records", "abstract_models", "--allowlist", str(ALLOWLIST)], tmp_path
    )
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


@needs_mypy
def test_mypy_flags_model_methods_with_wrong_return_types(tmp_path):
    (tmp_path / "model.py").write_text(MODEL_WITH_WRONG_RETURNS)
    completed = run(["mypy", "--cache-dir", cache_dir("model"), "model.py"], tmp_path)
    errors = [line for line in completed.stdout.splitlines() if ": error:" in line]
    assert completed.returncode == 1, completed.stdout + completed.stderr
    assert len(errors) == 2, completed.stdout
    assert re.search(
        r'model\.py:7: .* of "compute_f" incompatible with return type "float" in supertype '
        r'"abstract\.Elastoplastic"',
        errors[0],
    ), errors[0]
    assert re.search(
        r'model\.py:10: .* of "compute_derivatives" incompatible with return type "Derivatives"', errors[1]
    ), errors[1]


@needs_mypy
def test_lab_package_type_checks(tmp_path):
    package = Path(__import__("abstract_lab").__file__).parent
    assert (package / "py.typed").is_file()
    # Checked by package name: given as a path inside site-packages, mypy would take
    # site-packages for a source root and trip over the modules installed there.
    site = Path(abstract.__file__).parent
    extra = None if package.parent == site else package.parent
    completed = run(["mypy", "--strict", "--cache-dir", cache_dir("lab-strict"), "-p", "abstract_lab"], tmp_path, extra)
    assert completed.returncode == 0, completed.stdout + completed.stderr
