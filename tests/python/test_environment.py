"""The set-up installs what the lock holds: every package at its locked version, every requirement
of pyproject.toml locked, and the package's own requirements left as ranges for its users."""

import importlib.metadata
import os
import tomllib
from pathlib import Path

import pytest
from packaging.requirements import Requirement
from packaging.utils import canonicalize_name

ROOT = Path(__file__).resolve().parents[2]
LOCK = ROOT / "constraints.txt"
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())


def locked_versions():
    """The lock's pins as {canonical name: version}."""
    pins = {}
    for line in LOCK.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            requirement = Requirement(line)
            (specifier,) = requirement.specifier
            assert specifier.operator == "==", f"{line!r} in the lock is not an exact pin"
            pins[canonicalize_name(requirement.name)] = specifier.version
    return pins


def project_requirements():
    """Every requirement pyproject.toml names: the build system's, the package's and its extras'."""
    project = PYPROJECT["project"]
    extras = [r for group in project["optional-dependencies"].values() for r in group]
    return [Requirement(r) for r in PYPROJECT["build-system"]["requires"] + project["dependencies"] + extras]


def test_every_requirement_of_the_project_is_locked():
    pins = locked_versions()
    missing = sorted({canonicalize_name(r.name) for r in project_requirements()} - set(pins))
    assert not missing, f"not in {LOCK.name}: {missing} (run `make lock`)"
    for requirement in project_requirements():
        assert requirement.specifier.contains(pins[canonicalize_name(requirement.name)], prereleases=True), (
            f"the lock's {requirement.name}=={pins[canonicalize_name(requirement.name)]} is outside {requirement}"
        )


def test_the_package_requirements_stay_ranges_for_users():
    project = PYPROJECT["project"]
    for text in project["dependencies"] + [r for group in project["optional-dependencies"].values() for r in group]:
        assert not any(s.operator in ("==", "===") for s in Requirement(text).specifier), (
            f"{text!r}: exact versions belong in the lock, not in the package's requirements"
        )


@pytest.mark.skipif(
    os.environ.get("ABSTRACT_LOCK", "") == "",
    reason="not run against the lock (make test-latest, or pytest outside make)",
)
def test_the_environment_holds_the_locked_versions():
    wrong = []
    for name, version in locked_versions().items():
        try:
            installed = importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            wrong.append(f"{name}: not installed (locked {version})")
            continue
        if installed != version:
            wrong.append(f"{name}: {installed} installed, {version} locked")
    assert not wrong, "\n".join(wrong)
