"""The type stubs of the extension modules stay in step with the modules, and the lab
package type-checks against them.  Both run mypy in a subprocess; skipped without mypy."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

import abstract

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")

ROOT = Path(__file__).resolve().parents[3]
# pybind11 classes have pybind11's own metaclass, which the stubs do not spell out.
METACLASS_ALLOWLIST = (ROOT / "stubs" / "stubtest-allowlist.txt").read_text()


def mypy_environment():
    """MYPYPATH for the stubs of the source tree or stubs installed beside the extension
    modules; none is needed for installed stub-only packages (abstract-stubs/__init__.pyi)."""
    site = Path(abstract.__file__).parent
    for directory in (ROOT / "stubs", site):
        if (directory / "abstract.pyi").is_file() and (directory / "abstract_records.pyi").is_file():
            return dict(os.environ, MYPYPATH=str(directory))
    if (site / "abstract-stubs" / "__init__.pyi").is_file():
        return dict(os.environ)
    pytest.skip("no stubs found for abstract and abstract_records")


def run(arguments, tmp_path, extra_path=None):
    env = mypy_environment()
    if extra_path is not None:
        env["MYPYPATH"] = os.pathsep.join(filter(None, [env.get("MYPYPATH"), str(extra_path)]))
    return subprocess.run([sys.executable, "-m", *arguments], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubs_match_the_installed_modules(tmp_path):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(METACLASS_ALLOWLIST)
    completed = run(["mypy.stubtest", "abstract", "abstract_records", "--allowlist", str(allowlist)], tmp_path)
    assert completed.returncode == 0, completed.stdout + completed.stderr


def test_lab_package_type_checks(tmp_path):
    package = Path(__import__("abstract_lab").__file__).parent
    assert (package / "py.typed").is_file()
    # Checked by package name: given as a path inside site-packages, mypy would take
    # site-packages for a source root and trip over the modules installed there.
    site = Path(abstract.__file__).parent
    extra = None if package.parent == site else package.parent
    completed = run(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "-p", "abstract_lab"], tmp_path,
                    extra)
    assert completed.returncode == 0, completed.stdout + completed.stderr
