"""The documentation site builds without a warning, and the examples of its pages (the shear
convention, the stress helpers, the settings copy, the log) run as doctests."""
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def doctrees(tmp_path_factory):
    """One environment for both builders: the second reuses the pages the first has read."""
    return tmp_path_factory.mktemp("doctrees")


def sphinx(builder, doctrees, out):
    return subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", builder, "-d",
                           str(doctrees), str(ROOT / "docs"), str(out)], capture_output=True, text=True, timeout=600)


def test_html_builds_without_warnings(doctrees, tmp_path):
    run = sphinx("html", doctrees, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    api = (tmp_path / "api" / "abstract.html").read_text()
    # autodoc found the bound classes with their named arguments and docstrings
    assert "compute_lode_angle" in api and "sigma_prime" in api
    # the notes written in Markdown are pages of the site, checked like the others
    assert "felupe" in (tmp_path / "finite_elements.html").read_text()
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    assert f"{version} documentation" in (tmp_path / "index.html").read_text()  # the version, written once


def test_page_examples_pass(doctrees, tmp_path):
    run = sphinx("doctest", doctrees, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    report = (tmp_path / "output.txt").read_text()
    for page in ("conventions", "writing_models", "tolerances", "logging", "verify", "fe_interfaces"):
        section = re.search(rf"Document: {page}\n-+\n(.*?)\n\n", report, re.S)
        assert section, f"no doctest ran on {page}:\n{report}"
        assert re.search(r"\b[1-9]\d* passed and 0 failed\.", section[1]), section[1]
