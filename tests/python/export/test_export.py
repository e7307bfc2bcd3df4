"""abstract_export.export and info, the command line, and a user's C++ model exported."""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from export_paths import cyclic_path, reference
from hosts import cam_clay, run_umat, von_mises

import abstract
import abstract_export
import abstract_models

DATA = Path(__file__).resolve().parent / "data"


def test_info_says_what_the_library_holds(libraries):
    described = abstract_export.info(libraries["mcc_updated"])
    assert described["name"] == "mcc_updated"
    assert described["version"] == described["abstract_version"]
    assert described["interfaces"] == ["umat", "udsm"]
    (model,) = described["models"]
    assert model["type"] == "ModifiedCamClay"
    assert model["parameters"] == {"M": 1.2, "lambda": 0.2, "kappa": 0.04, "nu": 0.25, "G": 0.0, "e0": 1.0}
    assert model["state_variables"] == {"pc": 200.0, "e": 1.0}
    assert model["statev"] == ["pc", "e", "failed"]
    assert model["settings"] == {
        "solver": "Explicit",
        "method": "ModifiedEuler",
        "FTOL": 1e-8,
        "LTOL": 1e-6,
        "STOL": 1e-4,
        "EPS": 1e-16,
        "DT_MIN": 1e-6,
        "MAXITS_PEG": 10,
        "MAXITS_YSC": 30,
        "NSUB": 10,
    }


def test_a_library_exported_again_to_the_same_path_is_described_as_it_is_now(tmp_path):
    # The first library stays loaded in this process: the second, written over the same path,
    # must still be the one described.
    path = tmp_path / "libvm.so"
    for sigma_y in (1.0, 2.0):
        model = abstract_models.VonMises(E=1000.0, nu=0.3, sigma_y=sigma_y, H=0.0)
        described = abstract_export.export(model, path, interface="umat")
        assert described["models"][0]["state_variables"] == {"sigma_y": sigma_y}
        assert abstract_export.info(path)["models"][0]["state_variables"] == {"sigma_y": sigma_y}


def test_settings_and_state_at_export_are_carried(drivers, tmp_path):
    import abstract_records

    model = cam_clay()
    model.settings = abstract_records.Settings(method="RKDP", STOL=1e-6)
    model.set_state_variables(np.array([250.0]))
    path = tmp_path / "librkdp.so"
    described = abstract_export.export(model, path, name="clay", version="2.1")
    assert (described["name"], described["version"]) == ("clay", "2.1")
    assert described["models"][0]["settings"]["method"] == "RKDP"
    assert described["models"][0]["state_variables"] == {"pc": 250.0}
    increments = cyclic_path(False, 1e-3)

    def same_model():
        m = cam_clay(pc=250.0)
        m.settings = model.settings
        return m

    stresses, states, _ = reference(same_model, [100.0] * 3 + [0.0] * 3, increments, [0, 1, 2, 3, 4, 5])
    got, got_state, _, _ = run_umat(drivers["umat"], path, [-100.0] * 3 + [0.0] * 3, [250.0, 0.0], -increments)
    np.testing.assert_allclose(got, -stresses[1:], rtol=0, atol=1e-12 * np.abs(stresses).max())


class Subclass(abstract_models.ModifiedCamClay):
    def compute_f(self, sigma_prime, state):
        return super().compute_f(sigma_prime, state)


@pytest.mark.parametrize(
    "models, options, error, text",
    [
        (None, {"interface": "abaqus"}, ValueError, "interface must be one of"),
        (None, {"interface": []}, ValueError, "at least one"),
        (None, {"parameters": "file"}, ValueError, "parameters must be one of"),
        (None, {"umat_order": "plaxis"}, ValueError, "umat_order must be one of"),
        (None, {"tangent": "secant"}, ValueError, "tangent must be one of"),
        (None, {"perturbation": 0.0}, ValueError, "perturbation must be"),
        ("subclass", {}, TypeError, "a Python subclass runs Python code"),
        ("linear", {}, TypeError, "got .*LinearElastic"),
        ([], {}, ValueError, "at least one model"),
    ],
    ids=["interface", "no_interface", "parameters", "order", "tangent", "perturbation", "subclass", "other", "empty"],
)
def test_bad_arguments_are_refused_and_nothing_is_written(tmp_path, models, options, error, text):
    class LinearElastic:
        pass

    given = (
        {
            None: cam_clay(),
            "subclass": Subclass(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0),
            "linear": LinearElastic(),
        }.get(models, models)
        if not isinstance(models, list)
        else models
    )
    path = tmp_path / "libx.so"
    with pytest.raises(error, match=text):
        abstract_export.export(given, path, **options)
    assert not path.exists()


def test_compiler_error_is_reported_and_nothing_is_written(tmp_path):
    source = tmp_path / "Broken.cpp"
    source.write_text("class Broken : public Elastoplastic { this is not C++ };\n")
    path = tmp_path / "libbroken.so"
    with pytest.raises(RuntimeError, match="Compiling the exported library failed"):
        abstract_export.export(abstract_export.CppModel([source], "Broken", {"a": 1.0}, {"k": 1.0}), path)
    assert not path.exists()


def test_info_of_another_library_is_refused():
    # A library of ours that is not an export: the extension module's core.
    core = Path(abstract.__file__).resolve().parent / "libabstract_core.so"
    with pytest.raises(ValueError, match="not a library written by abstract_export"):
        abstract_export.info(core)


def test_a_users_cpp_model_equals_the_shipped_one(drivers, tmp_path):
    # The user's von Mises with linear hardening (data/HardeningMises.cpp, written against
    # Elastoplastic) and the shipped VonMises are the same equations written twice.
    user = abstract_export.CppModel(
        [DATA / "HardeningMises.cpp"],
        "HardeningMises",
        {"E": 2.0e5, "nu": 0.3, "H": 1.0e4},
        {"k": 250.0},
        parameter_units=["stress", "-", "stress"],
        state_units=["stress"],
    )
    path = tmp_path / "libuser.so"
    described = abstract_export.export(user, path, interface=["umat", "udsm"])
    assert described["models"][0]["parameters"] == {"E": 2.0e5, "nu": 0.3, "H": 1.0e4}
    increments = cyclic_path(False, 2e-4)
    stresses, states, tangents = reference(von_mises, [0.0] * 6, increments, [0, 1, 2, 3, 4, 5])
    got, got_state, got_tangent, pnewdt = run_umat(drivers["umat"], path, np.zeros(6), [250.0, 0.0], -increments)
    scale = np.abs(stresses).max()
    np.testing.assert_allclose(got, -stresses[1:], rtol=0, atol=1e-9 * scale)
    np.testing.assert_allclose(got_state[:, 0], states[1:, 0], rtol=1e-9)
    np.testing.assert_allclose(got_tangent, tangents, rtol=0, atol=1e-6 * np.abs(tangents).max())


def test_command_line_exports_and_describes(tmp_path):
    script = tmp_path / "my_models.py"
    script.write_text(
        "import abstract, abstract_models\n"
        "def clay():\n"
        "    return abstract_models.ModifiedCamClay(M=1.0, lambda_=0.2, kappa=0.05, nu=0.3, e0=0.8, "
        "pc=150.0)\n"
    )
    path = tmp_path / "libcli.so"
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "abstract_export",
            "export",
            f"{script}:clay",
            str(path),
            "--interface",
            "umat",
            "--interface",
            "udsm",
            "--version",
            "3",
        ],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    printed = json.loads(done.stdout)
    assert printed["version"] == "3" and printed["models"][0]["parameters"]["M"] == 1.0
    shown = subprocess.run(
        [sys.executable, "-m", "abstract_export", "info", str(path)], capture_output=True, text=True, check=True
    )
    assert json.loads(shown.stdout) == printed
    bad = subprocess.run(
        [sys.executable, "-m", "abstract_export", "export", f"{script}:nothing", str(path)],
        capture_output=True,
        text=True,
    )
    assert bad.returncode == 1 and "has no attribute 'nothing'" in bad.stderr
