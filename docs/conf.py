"""Sphinx configuration of the documentation site: hand-written pages and the API pages of the
installed modules (autodoc).  Built by ``make docs`` with warnings as errors; no network."""

project = "abstract"
author = "The abstract developers"
copyright = "2026, " + author
release = "0.1.0"

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "sphinx.ext.mathjax",
    "sphinx.ext.napoleon",
]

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
