"""Whole Kratos analyses of exported libraries: drained, undrained and constant-volume triaxial
tests on one element, run by the GeoMechanicsApplication's own analysis stage and Newton solver through its UMAT
and UDSM laws (kratos_analysis.py, in a process of its own), against our element tests of the
same model; failing increments reported to Kratos without crashing it; Kratos's two asks for
one response answered by one integration."""

import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from hosts import cam_clay, von_mises

import abstract_export
import abstract_export.kratos
import abstract_lab
import abstract_records

pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("KratosMultiphysics") is None, reason="the kratos extra is not installed"
)

ANALYSIS = Path(__file__).resolve().parent / "kratos_analysis.py"
LAWS = ["SmallStrainUMAT3DLaw", "SmallStrainUDSM3DLaw"]
N_STEPS = 20


def kratos_analysis(**given):
    done = subprocess.run([sys.executable, str(ANALYSIS)], input=json.dumps(given), capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    for marker in ("RESULT\n", "FAILED\n"):
        if marker in done.stdout:
            value = json.loads(done.stdout.split(marker, 1)[1].splitlines()[0])
            if marker == "FAILED\n":
                return value
            return {k: np.asarray(v) for k, v in value.items()}
    raise AssertionError(done.stdout[-2000:] + done.stderr[-2000:])


@pytest.fixture(scope="module")
def analysed(tmp_path_factory):
    out = tmp_path_factory.mktemp("kratos_analysis")
    made = {}
    # A Cam Clay whose substepping cannot meet its tolerance within its smallest step: every
    # plastic increment fails, while its elastic stiffness stays valid.
    strict = cam_clay()
    strict.settings = abstract_records.Settings(STOL=1e-14, DT_MIN=0.5)
    for name, model, options in [
        ("mcc", cam_clay(), {}),
        ("vm", von_mises(), {}),
        ("strict", strict, {}),
        ("mcc_props", cam_clay(), {"parameters": "props"}),
    ]:
        made[name] = out / f"lib{name}.so"
        abstract_export.export(model, made[name], interface=["umat", "udsm"], umat_order="kratos", **options)
    return made


CASES = [
    # library, model, drainage, axial strain, start (ours): Cam Clay lightly overconsolidated
    # (yields and hardens drained; compacts and hardens undrained, the pore pressure rising); von
    # Mises from zero stress.
    ("mcc", cam_clay, "drained", 0.1, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]),
    ("mcc", cam_clay, "undrained", 0.05, [150.0, 150.0, 150.0, 0.0, 0.0, 0.0]),
    ("mcc", cam_clay, "constant volume", 0.05, [150.0, 150.0, 150.0, 0.0, 0.0, 0.0]),
    ("vm", von_mises, "drained", 0.01, [0.0] * 6),
]
# Kratos's Newton iteration stops at a relative residual of 1e-10; the undrained element's water
# (bulk modulus 1e10 kPa, porosity 0.3) lets its volume change by n u / K_w, some 1e-7 of the
# axial strain (measured: 4e-8 of the stresses).
TOLERANCE = {"drained": 1e-8, "constant volume": 1e-8, "undrained": 1e-6}


@pytest.mark.parametrize("law", LAWS)
@pytest.mark.parametrize(
    "library, make_model, drainage, axial_strain, start",
    CASES,
    ids=["mcc-drained", "mcc-undrained", "mcc-constant-volume", "vm-drained"],
)
def test_triaxial_analysis_equals_element_test(analysed, law, library, make_model, drainage, axial_strain, start):
    got = kratos_analysis(
        library=str(analysed[library]),
        law=law,
        drainage=drainage,
        axial_strain=axial_strain,
        n_steps=N_STEPS,
        start=start,
    )
    # The library integrates each of Kratos's steps as one increment: no sub-increments here.
    if drainage == "drained":
        ours = abstract_lab.drained_triaxial(
            make_model(), axial_strain, N_STEPS, sigma_prime_tilde=start, subincrement_tolerance=None
        )
    else:
        d = axial_strain / N_STEPS
        ours = abstract_lab.general_path(
            make_model(),
            np.tile([d, -d / 2, -d / 2, 0.0, 0.0, 0.0], (N_STEPS, 1)),
            [False] * 6,
            sigma_prime_tilde=start,
            subincrement_tolerance=None,
        )
    stress, state = np.asarray(ours.stress), np.asarray(ours.state)
    m = state.shape[1]
    rtol, scale = TOLERANCE[drainage], np.abs(stress).max()
    assert np.abs(got["stress"] - stress).max() < rtol * scale
    assert np.abs(got["strain"] - np.asarray(ours.strain)).max() < rtol * axial_strain
    assert np.abs(got["state"][:, :m] - state).max() < rtol * np.abs(state).max()
    # Undrained at a constant cell pressure, the pore water carries what the effective radial
    # stress gave up; otherwise there is none.
    water = start[1] - stress[:, 1] if drainage == "undrained" else np.zeros(N_STEPS + 1)
    assert np.abs(got["pore_pressure"] - water).max() < rtol * scale
    assert got["spread"] < 1e-9 * scale  # a uniform strain: every integration point the same
    assert np.abs(state[-1] - state[0]).max() > 1.0  # it yielded and hardened on the way
    if "UMAT" in law:
        assert np.all(got["state"][:, m] == 0.0)


REPORTED = (
    "The library reported a failed increment in step 1 of 5 (its flag in STATEV(2)); Kratos, which "
    "passes no PNEWDT, carried on with the start stress."
)
ABORTED = "Kratos stopped after 0 of 5 steps: "
UDSM_ERROR = "the specified UDSM returns an error while call UDSM with IDTASK: 3"
BAD_KAPPA = [1.2, 0.2, -0.04, 0.25, 0.0, 1.0]
AT_REST = [0.0] * 6
P_100 = [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]
FAILURES = [
    # library, UMAT_PARAMETERS, law, drainage, start, how Kratos's run ends, what it says
    ("strict", None, "SmallStrainUMAT3DLaw", "drained", P_100, REPORTED, ""),
    ("strict", None, "SmallStrainUDSM3DLaw", "drained", P_100, ABORTED, UDSM_ERROR),
    # kappa < 0: no model, so no stiffness either; Kratos's solver meets a zero matrix.
    ("mcc_props", BAD_KAPPA, "SmallStrainUMAT3DLaw", "drained", P_100, ABORTED, "THE MATRIX IS STRUCTURALLY SINGULAR"),
    ("mcc_props", BAD_KAPPA, "SmallStrainUDSM3DLaw", "drained", P_100, ABORTED, UDSM_ERROR),
    # Cam Clay from zero stress (no initial stress given): no stiffness at p' = 0.
    ("mcc", None, "SmallStrainUMAT3DLaw", "constant volume", AT_REST, REPORTED, ""),
    ("mcc", None, "SmallStrainUDSM3DLaw", "constant volume", AT_REST, ABORTED, UDSM_ERROR),
]


@pytest.mark.parametrize(
    "library, parameters, law, drainage, start, ending, message",
    FAILURES,
    ids=["plastic-umat", "plastic-udsm", "parameter-umat", "parameter-udsm", "at-rest-umat", "at-rest-udsm"],
)
def test_failed_increment_is_reported_to_kratos_without_a_crash(
    analysed, library, parameters, law, drainage, start, ending, message
):
    # The host process ends normally (kratos_analysis checks its exit status) with Kratos's error.
    failed = kratos_analysis(
        library=str(analysed[library]),
        law=law,
        parameters=parameters,
        drainage=drainage,
        axial_strain=0.1,
        n_steps=5,
        start=start,
    )
    assert isinstance(failed, str)
    assert failed.startswith(ending)
    assert message in failed


@pytest.fixture(scope="module")
def other_libraries(tmp_path_factory):
    out = tmp_path_factory.mktemp("other")
    made = {"abaqus": out / "libabaqus.so", "two": out / "libtwo.so"}
    abstract_export.export(cam_clay(), made["abaqus"], interface="umat")
    abstract_export.export(
        {"clay": cam_clay(), "steel": von_mises()}, made["two"], interface=["umat", "udsm"], umat_order="kratos"
    )
    return made


@pytest.mark.parametrize(
    "which, options, message",
    [
        (
            "mcc",
            {"law": "SmallStrainUMAT2DPlaneStrainLaw"},
            "law must be one of 'SmallStrainUMAT3DLaw', 'SmallStrainUDSM3DLaw'; got 'SmallStrainUMAT2DPlaneStrainLaw'.",
        ),
        ("abaqus", {}, 'export it with umat_order="kratos"'),
        ("abaqus", {"law": "SmallStrainUDSM3DLaw"}, "export it with interface='udsm'"),
        ("mcc", {"model": 2}, "model must be the number of one of the library's 1 models (from 1); got 2."),
        ("mcc", {"parameters": [1.0, 2.0]}, "parameters must have the 6 values of M, lambda, kappa, nu, G, e0; got 2."),
        ("mcc", {"state": []}, "state must have the 1 values of pc; got 0."),
        ("two", {"model": 2}, "SmallStrainUMAT3DLaw passes no CMNAME, by which the UMAT of"),
    ],
)
def test_material_refuses_what_kratos_could_not_run(analysed, other_libraries, which, options, message):
    library = other_libraries.get(which) or analysed[which]
    with pytest.raises(ValueError) as raised:
        abstract_export.kratos.material(library, **options)
    assert message in str(raised.value)


def test_material_entry_for_each_law(analysed, other_libraries):
    umat = abstract_export.kratos.material(analysed["mcc"], variables={"POROSITY": 0.4})
    udsm = abstract_export.kratos.material(analysed["mcc"], law="SmallStrainUDSM3DLaw", state=[250.0])
    assert umat["Material"]["Variables"] == {
        "UDSM_NAME": str(analysed["mcc"].resolve()),
        "UDSM_NUMBER": 1,
        "IS_FORTRAN_UDSM": True,
        "UMAT_PARAMETERS": [1.2, 0.2, 0.04, 0.25, 0.0, 1.0],
        "STATE_VARIABLES": [200.0, 0.0],
        "POROSITY": 0.4,
    }
    assert udsm["Material"]["constitutive_law"] == {"name": "SmallStrainUDSM3DLaw"}
    assert udsm["Material"]["Variables"]["IS_FORTRAN_UDSM"] is False
    assert udsm["Material"]["Variables"]["STATE_VARIABLES"] == [250.0]
    second = abstract_export.kratos.material(other_libraries["two"], law="SmallStrainUDSM3DLaw", model=2)
    assert second["Material"]["Variables"]["UDSM_NUMBER"] == 2
    assert second["Material"]["Variables"]["UMAT_PARAMETERS"] == [2.0e5, 0.3, 1.0e4]


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((0.1, 0, [100.0] * 3 + [0.0] * 3), "n_steps must be a positive int; got 0."),
        ((float("nan"), 5, [100.0] * 3 + [0.0] * 3), "axial_strain must be finite and non-zero; got nan."),
        ((0.1, 5, [100.0] * 3), "sigma_prime_tilde must be 6 finite stresses; got [100.0, 100.0, 100.0]."),
        (
            (0.1, 5, [100.0] * 3 + [0.0] * 3, "wet"),
            "drainage must be one of 'drained', 'undrained', 'constant volume'; got 'wet'.",
        ),
        (
            (0.1, 5, [100.0] * 3 + [0.0] * 3, "undrained", 0.0),
            "water_bulk_modulus must be positive and finite; got 0.0.",
        ),
    ],
)
def test_triaxial_refuses_bad_arguments(analysed, arguments, message):
    positional, options = arguments[:3], dict(zip(["drainage", "water_bulk_modulus"], arguments[3:]))
    with pytest.raises(ValueError) as raised:
        abstract_export.kratos.triaxial(abstract_export.kratos.material(analysed["mcc"]), *positional, **options)
    assert str(raised.value) == message


def test_command_line_prints_the_kratos_materials_file(analysed, other_libraries):
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "abstract_export",
            "kratos",
            str(analysed["mcc"]),
            "--law",
            "SmallStrainUDSM3DLaw",
            "--model-part",
            "PorousDomain.clay",
        ],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {
        "properties": [
            abstract_export.kratos.material(
                analysed["mcc"], law="SmallStrainUDSM3DLaw", model_part_name="PorousDomain.clay"
            )
        ]
    }
    refused = subprocess.run(
        [sys.executable, "-m", "abstract_export", "kratos", str(other_libraries["abaqus"])],
        capture_output=True,
        text=True,
    )
    assert refused.returncode == 1 and 'export it with umat_order="kratos"' in refused.stderr


POINT = Path(__file__).resolve().parent / "kratos_point.py"


@pytest.mark.parametrize("law, state", [("SmallStrainUMAT3DLaw", [200.0, 0.0]), ("SmallStrainUDSM3DLaw", [0.0])])
def test_kratos_asking_twice_for_one_response_costs_one_solve(tmp_path, law, state):
    # Kratos's laws ask for the stress and then the tangent of each response from the same start
    # (the UDSM law: task 3, then task 2): the library integrates the increment once. Its debug
    # log has one "Final stress state" per solve.
    library = tmp_path / "libclay_elastic.so"
    abstract_export.export(cam_clay(), library, interface=["umat", "udsm"], umat_order="kratos", tangent="elastic")
    given = {
        "library": str(library),
        "law": law,
        "parameters": [1.2, 0.2, 0.04, 0.25, 0.0, 1.0],
        "state": state,
        "initial_stress": [-100.0] * 3 + [0.0] * 3,
        "strains": [[-1e-3 * (k + 1), 0.0, 0.0, 0.0, 0.0, 0.0] for k in range(3)],
    }
    done = subprocess.run(
        [sys.executable, str(POINT)],
        input=json.dumps(given),
        capture_output=True,
        text=True,
        env=dict(os.environ, ABSTRACT_EXPORT_LOG="debug"),
    )
    assert done.returncode == 0, done.stderr[-2000:]
    log = done.stdout + done.stderr
    responses = 1 + len(given["strains"])  # the start at zero strain, then each step
    assert log.count("Final stress state") == responses
    if "UDSM" in law:
        assert log.count("task 2,") == log.count("task 3,") == responses
