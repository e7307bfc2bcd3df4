"""The checks of `make lint` catch what they are for: each tool, with the project's configuration,
passes a clean file and fails a faulty one, naming the fault."""

import os
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOLS = Path(sys.executable).parent


def ruff_check(path: Path) -> list[str]:
    return [str(TOOLS / "ruff"), "check", "--no-cache", "--config", str(ROOT / "pyproject.toml"), str(path)]


def ruff_format(path: Path) -> list[str]:
    return [str(TOOLS / "ruff"), "format", "--check", "--no-cache", "--config", str(ROOT / "pyproject.toml"), str(path)]


def clang_format(path: Path) -> list[str]:
    return [str(TOOLS / "clang-format"), f"--style=file:{ROOT / '.clang-format'}", "--dry-run", "--Werror", str(path)]


# Lines of about 110 characters: within the tree's 120, past the tools' own defaults (88 and 80).
LONG_PYTHON = "values = [" + ", ".join(["1000000"] * 11) + ", 1]\n"
LONG_CPP = "int sum() { return " + " + ".join(["1000000"] * 8) + " + 1000000000; }\n"
# (check, file name, clean text, faulty text, what the report of the faulty one names)
CASES = {
    "ruff check": (ruff_check, "module.py", "import os\n\nprint(os.sep)\n", "import os\n", "F401"),
    "ruff check, imports": (
        ruff_check,
        "module.py",
        "import os\nimport sys\n\nprint(os.sep, sys.argv)\n",
        "import sys\nimport os\n\nprint(os.sep, sys.argv)\n",
        "I001",
    ),
    "ruff format": (ruff_format, "module.py", LONG_PYTHON, "x = {'a':1}\n", "would be reformatted"),
    "clang-format": (
        clang_format,
        "unit.cpp",
        LONG_CPP,
        "int twice( int x ){return 2*x;}\n",
        "-Wclang-format-violations",
    ),
}


@pytest.mark.parametrize("name", CASES)
def test_a_formatter_or_linter_fails_a_faulty_file(tmp_path, name):
    command, file_name, clean, faulty, fault = CASES[name]
    path = tmp_path / file_name
    path.write_text(clean)
    run = subprocess.run(command(path), capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    path.write_text(faulty)
    run = subprocess.run(command(path), capture_output=True, text=True)
    assert run.returncode != 0 and fault in run.stdout + run.stderr, run.stdout + run.stderr


@pytest.mark.parametrize("imports, broken", [("", False), ("import abstract_fe", True), ("import abstract_lab", True)])
def test_the_import_contract_fails_a_package_that_imports_upwards(tmp_path, imports, broken):
    # A tree of empty packages with the project's names, one of them importing `imports`. Python
    # runs without the site module, so that the editable install's finder (which would find the
    # real packages first) is not there; the tools' own packages come on the path.
    for package in ("abstract_lab", "abstract_fe", "abstract_jit", "abstract_export"):
        (tmp_path / package).mkdir()
        (tmp_path / package / "__init__.py").write_text(imports + "\n" if package == "abstract_jit" else "")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(tmp_path), sysconfig.get_path("purelib")])}
    code = "import sys; from importlinter.cli import lint_imports_command; sys.exit(lint_imports_command())"
    run = subprocess.run(
        [sys.executable, "-S", "-c", code, str(ROOT / "pyproject.toml"), "--no-cache", "--no-logo"],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
    )
    assert (run.returncode != 0) == broken, run.stdout + run.stderr
    assert ("Layers of the packages BROKEN" in run.stdout) == broken, run.stdout + run.stderr
    if broken:
        assert f"abstract_jit -> {imports.split()[1]}" in run.stdout, run.stdout
