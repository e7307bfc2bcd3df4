"""Sphinx configuration of the documentation site: hand-written pages (tutorials, how-to guides,
explanations), the API pages of the installed modules (autodoc) and the gallery of the scripts in
examples/ (sphinx-gallery, run at build time).  Built by ``make docs`` with warnings as errors; no
network."""

import os
import sys
import tomllib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent / "_ext"))  # gallery_figures, internal_links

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
    "myst_parser",  # the pages written in Markdown
    "sphinx_gallery.gen_gallery",
    "internal_links",  # every link between the pages leads somewhere (_ext/internal_links.py)
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}

exclude_patterns = ["_build", "gallery/*.ipynb", "gallery/*.py", "gallery/*.zip", "gallery/*.json"]
root_doc = "index"
html_theme = "pydata_sphinx_theme"
html_static_path: list[str] = []
html_title = f"abstract {release}"
html_theme_options = {
    "navigation_depth": 2,
    "show_toc_level": 2,
    "header_links_before_dropdown": 6,
    "navbar_end": ["navbar-icon-links"],  # no theme switcher: the figures are drawn on white
}
html_context = {"default_mode": "light"}
html_sidebars = {"index": []}

# The extension modules show their signatures in the first docstring line (pybind11).
autodoc_docstring_signature = True
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
autodoc_typehints = "signature"
napoleon_numpy_docstring = True
napoleon_google_docstring = False

# Doctests run against the installed package, with NumPy at hand.
doctest_global_setup = "import numpy as np"

# MyST: ``$...$`` maths and ``:::`` fences in the Markdown pages; headings get anchors to link to.
myst_enable_extensions = ["dollarmath", "colon_fence"]
myst_heading_anchors = 3

# The gallery.  The scripts of examples/ run at build time, each in the examples folder (as
# ``python examples/NAME.py`` would from the repository), and their pages show what they print
# and the PNG files they write.  The examples take seconds each; the mesh refinement of the strip
# footing runs on its two coarser meshes (gallery_figures.SMALLER), and the calibration on a
# cluster of worker processes is shown without running (worker processes started from inside
# the Sphinx process would import it): its figure on the calibration tutorial is its output,
# kept in docs/.  A build runs only the examples that changed since the last (docs/gallery keeps
# their output) unless ABSTRACT_GALLERY_RERUN=1, as in the tests, which rerun them all: an
# example that a change of the library broke then fails the build.
sphinx_gallery_conf = {
    "examples_dirs": "../examples",
    "gallery_dirs": "gallery",
    "filename_pattern": r"/(?!calibrate_mcc)[^/]+\.py$",
    "reset_argv": "gallery_figures.example_arguments",
    "ignore_pattern": r"make_synthetic_clay\.py|__init__\.py",
    "image_scrapers": ("gallery_figures.written_png_scraper",),
    "reset_modules": ("gallery_figures.reset_clock",),
    "run_stale_examples": os.environ.get("ABSTRACT_GALLERY_RERUN") == "1",
    "abort_on_example_error": True,
    "only_warn_on_example_error": False,
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    "show_memory": False,
    "line_numbers": False,
    "min_reported_time": 1e9,  # no run time on the pages: it varies from build to build
    "write_computation_times": False,
    "backreferences_dir": None,
}
