"""Sphinx configuration of the documentation site: hand-written pages and the API pages of the
installed modules (autodoc).  Built by ``make docs`` with warnings as errors; no network."""

import tomllib
from pathlib import Path

project = "abstract"
author = "The abstract developers"
copyright = "2026, " + author
# The version is written once, in pyproject.toml.
with open(Path(__file__).resolve().parents[1] / "pyproject.toml", "rb") as _file:
    release = version = tomllib.load(_file)["project"]["version"]

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
    "sphinx.ext.napoleon",
    "myst_parser",  # the notes written in Markdown (finite_elements.md)
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}

exclude_patterns = ["_build"]
root_doc = "index"
html_theme = "alabaster"
html_static_path: list[str] = []

# The extension modules show their signatures in the first docstring line (pybind11).
autodoc_docstring_signature = True
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
autodoc_typehints = "signature"
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# Doctests run against the installed package, with NumPy at hand.
doctest_global_setup = "import numpy as np"
