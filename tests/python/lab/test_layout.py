"""The layout of abstract_lab: the modules of earlier releases keep giving what they held (with a
DeprecationWarning naming the new place), pickles that name them still load, no module imports
itself back through others, and the kinds of test come from one registry."""

import ast
import importlib
import pathlib
import pickle

import numpy as np
import pytest

import abstract_lab
import abstract_models
from abstract_lab import labtests, scaleout
from abstract_lab.elementtests import kinds, results, standard

# (old module, name, new module): every public name that moved.
MOVED = [
    *[("paths", name, "elementtests.standard") for name in standard.__all__],
    ("paths", "PathResult", "elementtests.results"),
    ("paths", "PathError", "elementtests.results"),
    ("paths", "KINDS", "elementtests.results"),
    ("paths", "DEFAULT_SUBINCREMENT_TOLERANCE", "elementtests.element_test"),
    *[
        ("programs", name, "elementtests.staged")
        for name in ("StrainTarget", "StressTarget", "triaxial_program", "simple_shear_program")
    ],
    *[
        ("loading", name, "elementtests.control")
        for name in ("Stage", "Rows", "Program", "UNIT", "n_increments", "native_program")
    ],
    *[("loading", name, "checks") for name in ("check_steps", "check_flag", "check_flags", "MAX_INCREMENTS")],
    *[
        ("mixed_control", name, "elementtests.element_test")
        for name in (
            "ElementTest",
            "DEFAULT_SUBINCREMENT_TOLERANCE",
            "DRIVERS",
            "check_options",
            "check_start",
            "check_tolerance",
            "check_driver",
            "set_up",
            "failure_text",
        )
    ],
    ("mixed_control", "finite_vector", "checks"),
    ("mixed_control", "voigt_to_tensor", "reference"),
    *[("results", name, "elementtests.results") for name in ("PathResult", "PathError", "KINDS", "DIAGNOSTICS")],
    *[("batches", name, "elementtests.batches") for name in ("prepare", "run_tests", "finish")],
    ("batches", "run_batched", "scaleout"),
    ("batches", "check_threads", "checks"),
    ("batches", "check_count", "checks"),
]


@pytest.mark.parametrize("old, name, new", MOVED, ids=[f"{m[0]}.{m[1]}" for m in MOVED])
def test_a_moved_name_keeps_working_with_a_deprecation_warning(old, name, new):
    module = importlib.import_module(f"abstract_lab.{old}")
    with pytest.warns(
        DeprecationWarning,
        match=rf"abstract_lab\.{old}\.{name} is now abstract_lab\.{new}\.{name}: "
        rf"import {name} from abstract_lab\.{new}; the old name goes",
    ) as caught:
        value = getattr(module, name)
    assert value is getattr(importlib.import_module(f"abstract_lab.{new}"), name)
    assert [w.filename for w in caught] == [__file__]


def test_the_old_modules_are_attributes_of_the_package_and_refuse_unknown_names():
    with pytest.warns(DeprecationWarning, match="abstract_lab.paths.drained_triaxial is now "):
        assert abstract_lab.paths.drained_triaxial is abstract_lab.drained_triaxial
    with pytest.warns(DeprecationWarning, match="scaleout.run_element_test is now abstract_lab.scaleout.run_lab_test"):
        assert scaleout.run_element_test is scaleout.run_lab_test
    with pytest.raises(AttributeError, match="has no attribute 'nothing'"):
        abstract_lab.results.nothing
    for old, name in (("loading", "StageControls"), ("loading", "Control"), ("mixed_control", "PythonDriver")):
        with pytest.raises(AttributeError, match=rf"abstract_lab\.{old}\.{name} has been removed"):
            getattr(importlib.import_module(f"abstract_lab.{old}"), name)


def test_a_pickle_that_names_an_old_module_loads():
    """A PathResult pickled by an earlier release names abstract_lab.results: it loads (warning of
    the move) as the same record."""
    model = abstract_models.VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=2e3)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    result = abstract_lab.drained_triaxial(model, 0.01, 5)
    blob = pickle.dumps(result, protocol=0)
    new = b"cabstract_lab.elementtests.results\nPathResult\n"
    assert blob.count(new) == 1
    old = blob.replace(new, b"cabstract_lab.results\nPathResult\n")
    with pytest.warns(DeprecationWarning, match="abstract_lab.results.PathResult is now "):
        loaded = pickle.loads(old)
    assert type(loaded) is results.PathResult
    np.testing.assert_array_equal(loaded.stress, result.stress)
    assert loaded.name == result.name and loaded.kind == result.kind


def _package_imports():
    """Module of abstract_lab -> the modules of abstract_lab it imports (at the top or inside a
    function), read from the sources."""
    root = pathlib.Path(abstract_lab.__file__).parent
    graph = {}
    for path in root.rglob("*.py"):
        parts = path.relative_to(root).with_suffix("").parts
        name = ".".join(("abstract_lab",) + (parts[:-1] if parts[-1] == "__init__" else parts))
        package = name if parts[-1] == "__init__" else name.rpartition(".")[0]
        imported = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom):
                base = package
                for _ in range(node.level - 1):
                    base = base.rpartition(".")[0]
                where = (f"{base}.{node.module}" if node.module else base) if node.level else node.module
                imported.add(where)
                imported.update(f"{where}.{alias.name}" for alias in node.names)
            elif isinstance(node, ast.Import):
                imported.update(alias.name for alias in node.names)
        graph[name] = imported
    return {name: {m for m in imported if m in graph and m != name} for name, imported in graph.items()}


def test_no_module_of_abstract_lab_imports_itself_back():
    """Before: batches imported scaleout and labtests, which import batches (held together by
    imports inside functions)."""
    graph = _package_imports()
    assert "abstract_lab.scaleout" in graph["abstract_lab.calibrate"]  # the graph is read
    state = {}

    def visit(name, trail):
        state[name] = "open"
        for other in sorted(graph[name]):
            if other == "abstract_lab" or (other.startswith(name + ".") and name == "abstract_lab"):
                continue  # the package's own __init__ gathers its modules
            if state.get(other) == "open" and not name.startswith(other + "."):
                raise AssertionError("import cycle: " + " -> ".join(trail + [other]))
            if other not in state:
                visit(other, trail + [other])
        state[name] = "done"

    for name in sorted(graph):
        if name not in state:
            visit(name, [name])


def clay():
    model = abstract_models.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


@pytest.mark.parametrize("kind", list(kinds.LAB_TEST_KINDS.values()), ids=list(kinds.LAB_TEST_KINDS))
def test_each_kind_of_lab_test_is_run_by_the_element_test_of_its_name_and_labelled_from_the_registry(kind):
    target = {"p": 150.0, "axial_strain": 0.01, "shear_strain": 0.01}[kind.abscissa]
    test = labtests.LabTest(
        name="T",
        kind=kind.name,
        sigma0=np.array([100.0, 100, 100, 0, 0, 0]),
        e0=1.0,
        program={kind.target: target, "n_steps": 4},
    )
    result = test.run(clay())
    expected = getattr(standard, kind.name)(clay(), target, 4, name="T")
    assert result.kind == kind.result_kind and kind.result_kind in kinds.RESULT_KINDS
    np.testing.assert_array_equal(result.stress, expected.stress)
    assert labtests.KINDS[kind.name] == kind.abscissa and labtests.TARGETS[kind.name] == kind.target
    assert results.KINDS is kinds.RESULT_KINDS


def test_a_verification_report_pickled_under_the_module_of_earlier_releases_loads():
    """The report's classes live in abstract_lab.verifier.report; abstract_lab.verification, the
    module users import, still holds them, so a pickle naming it loads (without a warning)."""
    from abstract_lab import verification
    from abstract_lab.verifier import report

    assert verification.CheckResult is report.CheckResult and verification.verify is abstract_lab.verify
    check = report.CheckResult("hardening", verification.PASSED, "H agrees")
    new = b"cabstract_lab.verifier.report\nCheckResult\n"
    blob = pickle.dumps(check, protocol=0)
    assert blob.count(new) == 1
    loaded = pickle.loads(blob.replace(new, b"cabstract_lab.verification\nCheckResult\n"))
    assert loaded == check
