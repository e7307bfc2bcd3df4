"""The documentation site builds without a warning (every link between its pages leading
somewhere), the examples of its pages and docstrings run as doctests, the gallery shows what the
examples print and the figures they write, every public name of the packages has its entry, and
the README's model runs, its links leading to files of the repository."""

import fcntl
import importlib
import inspect
import os
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "docs" / "_ext"))
from internal_links import broken_links  # noqa: E402

PACKAGES = ("abstract", "abstract_records", "abstract_models", "abstract_lab", "abstract_jit", "abstract_fe")


@pytest.fixture(scope="module")
def doctrees(tmp_path_factory):
    """One environment for both builders: the second reuses the pages the first has read."""
    return tmp_path_factory.mktemp("doctrees")


def sphinx(builder, doctrees, out, source=ROOT / "docs", **environment):
    # From the root of the repository, as `make docs` runs it: the pages read examples/data. A
    # build of the repository's pages writes the gallery into docs/gallery, so builds in other
    # test processes (pytest -n without --dist loadfile) wait for it rather than race on its files.
    command = [
        sys.executable,
        "-m",
        "sphinx",
        "-W",
        "--keep-going",
        "-q",
        "-b",
        builder,
        "-d",
        str(doctrees),
        str(source),
        str(out),
    ]
    lock_path = ROOT / "build" / "docs-source.lock"
    lock_path.parent.mkdir(exist_ok=True)
    with open(lock_path, "w") as lock:
        if Path(source) == ROOT / "docs":
            fcntl.flock(lock, fcntl.LOCK_EX)
        return subprocess.run(
            command, capture_output=True, text=True, timeout=600, cwd=ROOT, env=dict(os.environ, **environment)
        )


@pytest.fixture(scope="module")
def html(doctrees, tmp_path_factory):
    """The site, with every example of the gallery run again (not only those that changed)."""
    out = tmp_path_factory.mktemp("html")
    return sphinx("html", doctrees, out, ABSTRACT_GALLERY_RERUN="1"), out


def test_html_builds_without_warnings(html):
    run, out = html
    assert run.returncode == 0, run.stdout + run.stderr
    api = (out / "api" / "abstract.html").read_text()
    # autodoc found the bound classes with their named arguments and docstrings
    assert "compute_lode_angle" in api and "sigma_prime" in api
    # the pages written in Markdown are pages of the site, checked like the others
    assert "felupe" in (out / "explanations" / "finite_elements.html").read_text()
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    index = (out / "index.html").read_text()
    assert f"abstract {version}" in index  # the version, written once
    assert "pydata-sphinx-theme" in index
    for section in ("tutorials", "how-to", "explanations", "gallery"):
        assert f'href="{section}/index.html"' in index, section
    assert not broken_links(out)


def test_a_broken_internal_link_fails_the_build(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    (source / "conf.py").write_text(
        f"import sys\nsys.path.insert(0, {str(ROOT / 'docs' / '_ext')!r})\nextensions = ['internal_links']\n"
    )
    (source / "index.rst").write_text(
        'Home\n====\n\n.. raw:: html\n\n   <a href="gone.html">a</a> <a href="#home">b</a> <a href="#nowhere">c</a>\n'
    )
    run = sphinx("html", tmp_path / "doctrees", tmp_path / "out", source)
    assert run.returncode != 0
    assert "index.html: gone.html (no such file in the build)" in run.stderr
    assert "index.html: #nowhere (no anchor #nowhere on that page)" in run.stderr
    assert "#home" not in run.stderr  # the section's own anchor


def test_gallery_pages_show_what_the_examples_print_and_draw(html):
    run, out = html
    assert run.returncode == 0, run.stdout + run.stderr
    page = (out / "gallery" / "thick_cylinder.html").read_text()
    assert "sphx-glr-script-out" in page and "limit pressure: FE" in page  # the script's printed output
    figures = re.findall(r'src="(\.\./_images/sphx_glr_thick_cylinder_\d+\.png)"', page)
    assert len(figures) == 2, figures  # the curve and the fields it writes
    assert all((out / "gallery" / figure).is_file() for figure in figures)
    # the long examples are shown, not run
    long = (out / "gallery" / "calibrate_mcc.html").read_text()
    assert "LocalCluster" in long and "sphx-glr-script-out" not in long


def test_every_public_name_has_its_entry(html):
    run, out = html
    assert run.returncode == 0, run.stdout + run.stderr
    from sphinx.util.inventory import InventoryFile

    with open(out / "objects.inv", "rb") as file:
        inventory = InventoryFile.load(file, "", lambda base, uri: uri)
    entries = (
        {name for kind in inventory.data.values() for name in kind}
        if hasattr(inventory, "data")
        else {name for kind in inventory.values() for name in kind}
    )
    missing = []
    for package, name, value in public_names():
        names = {f"{package}.{name}"}
        if getattr(value, "__module__", None) and getattr(value, "__qualname__", None):
            names.add(f"{value.__module__}.{value.__qualname__}")
        if not names & entries:
            missing.append(f"{package}.{name}")
    assert not missing


def public_names():
    """(package, name, value) of every public name of the packages but their submodules."""
    for package in PACKAGES:
        module = importlib.import_module(package)
        for name in getattr(module, "__all__", [n for n in dir(module) if not n.startswith("_")]):
            value = getattr(module, name)
            if not inspect.ismodule(value):
                yield package, name, value


def test_every_public_class_and_function_has_an_examples_section():
    # The constants are described on the API pages; the rest carry an example the doctest build runs.
    examples = re.compile(r"^Examples\n--------\n(?:.*\n)*?>>> ", re.M)
    missing = [
        f"{package}.{name}"
        for package, name, value in public_names()
        if callable(value) and not examples.search(inspect.cleandoc(value.__doc__ or ""))
    ]
    assert not missing


def test_page_examples_pass(doctrees, tmp_path):
    run = sphinx("doctest", doctrees, tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    report = (tmp_path / "output.txt").read_text()
    for page in (
        "explanations/conventions",
        "how-to/writing_models",
        "how-to/tolerances",
        "how-to/logging",
        "explanations/verify",
        "tutorials/first_model",
        "tutorials/element_tests",
        "tutorials/calibration",
        "tutorials/dask_study",
        "tutorials/compiled_models",
        "tutorials/footing",
        "how-to/lab_files",
        "how-to/failed_solves",
        "how-to/native_subclass",
        "how-to/parallel",
        "tutorials/libraries",
        "explanations/implicit",
        "how-to/fe_interfaces",
        # the Examples sections of the docstrings
        "api/abstract_lab",
        "api/abstract_jit",
        "api/abstract_fe",
        "api/abstract_models",
        "api/abstract",
        "api/abstract_records",
    ):
        section = re.search(rf"Document: {page}\n-+\n(.*?)\n\n", report, re.S)
        assert section, f"no doctest ran on {page}:\n{report}"
        assert re.search(r"\b[1-9]\d* passed and 0 failed\.", section[1]), section[1]


def test_a_failing_docstring_example_fails_the_doctest_build(tmp_path):
    # The Examples sections reach the doctest builder through autodoc, as on the API pages.
    source = tmp_path / "source"
    source.mkdir()
    (source / "drift.py").write_text(
        'def half(x):\n    """Half of x.\n\n    Examples\n    --------\n'
        '    >>> from drift import half\n    >>> half(3)\n    1.5\n    >>> half(4)\n    3\n    """\n'
        "    return x / 2\n"
    )
    (source / "conf.py").write_text(
        f"import sys\nsys.path.insert(0, {str(source)!r})\n"
        "extensions = ['sphinx.ext.autodoc', 'sphinx.ext.doctest', 'sphinx.ext.napoleon']\n"
    )
    (source / "index.rst").write_text("Home\n====\n\n.. automodule:: drift\n   :members:\n")
    run = sphinx("doctest", tmp_path / "doctrees", tmp_path / "out", source)
    assert run.returncode != 0
    report = (tmp_path / "out" / "output.txt").read_text()
    assert "1 failure in tests" in report and "half(4)" in report, report


def test_the_readme_model_runs_and_its_links_lead_somewhere(tmp_path):
    readme = (ROOT / "README.md").read_text()
    [model] = [block for block in re.findall(r"```python\n(.*?)```", readme, re.S) if "class VonMises" in block]
    (tmp_path / "model.py").write_text(model)
    run = subprocess.run([sys.executable, "model.py"], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    # perfect plasticity with deviatoric flow: q stops at sigma_y = 60, p' stays at its start, 100
    assert run.stdout.split("\n")[:2] == ["100.0 60.0", "True"], run.stdout
    targets = re.findall(r"\]\(([^)#]+)\)", readme)
    assert len(targets) > 10 and not [target for target in targets if not (ROOT / target).exists()]
