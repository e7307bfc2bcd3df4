"""Kratos's GeoMechanicsApplication loading exported libraries at run time through its UMAT and
UDSM constitutive laws, at one material point (kratos_point.py, in a process of its own): the
same stresses, state variables and tangents as our element test, in Kratos's sign and order."""

import importlib.util
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from export_paths import ACTIVE_3D, ACTIVE_PLANE_STRAIN, cyclic_path, reference, relative_error
from hosts import cam_clay, von_mises

import abstract_export

# Looked up, not imported: Kratos prints its banner and registers itself process-wide.
pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("KratosMultiphysics") is None, reason="the kratos extra is not installed"
)

POINT = Path(__file__).resolve().parent / "kratos_point.py"
DATA = Path(__file__).resolve().parent / "data"
# Kratos's component i is our component KRATOS[i]: xx, yy, zz, xy, yz, xz (plane strain: xx, yy, zz, xy).
KRATOS = [0, 1, 2, 3, 5, 4]


def kratos_point(**given):
    done = subprocess.run([sys.executable, str(POINT)], input=json.dumps(given), capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    result = json.loads(done.stdout.split("RESULT\n", 1)[1].splitlines()[0])
    return {k: np.array(v) for k, v in result.items()}


@pytest.fixture(scope="module")
def kratos_libraries(tmp_path_factory):
    out = tmp_path_factory.mktemp("kratos")
    made = {}
    for name, model in [("mcc", cam_clay()), ("vm", von_mises())]:
        made[name] = out / f"lib{name}_kratos.so"
        abstract_export.export(model, made[name], interface=["umat", "udsm"], umat_order="kratos")
    made["shear"] = out / "libshear_kratos.so"
    abstract_export.export(
        abstract_export.CppModel(
            [DATA / "ShearModuli.cpp"],
            "ShearModuli",
            {"K": 1000.0, "G": 500.0, "G_xy": 100.0, "G_xz": 200.0, "G_yz": 300.0},
            {"unused": 0.0},
        ),
        made["shear"],
        interface=["umat", "udsm"],
        umat_order="kratos",
    )
    return made


CASES = [
    # law, library, model, start stress (ours), scale, plane strain
    ("SmallStrainUMAT3DLaw", "mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, False),
    ("SmallStrainUMAT2DPlaneStrainLaw", "mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, True),
    ("SmallStrainUDSM3DLaw", "mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, False),
    ("SmallStrainUDSM2DPlaneStrainLaw", "mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, True),
    ("SmallStrainUMAT3DLaw", "vm", von_mises, [0.0] * 6, 2e-4, False),
    ("SmallStrainUDSM3DLaw", "vm", von_mises, [0.0] * 6, 2e-4, False),
]


@pytest.mark.parametrize(
    "law, library, make_model, start, scale, plane_strain", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES]
)
def test_material_point_equals_element_test(kratos_libraries, law, library, make_model, start, scale, plane_strain):
    order = KRATOS[:4] if plane_strain else KRATOS
    host_increments = -cyclic_path(plane_strain, scale)[:, order]
    totals = np.cumsum(host_increments, axis=0)
    # Kratos hands the library the difference of two total strains: ours are those differences.
    increments = np.zeros((len(totals), 6))
    increments[:, order] = -np.diff(totals, axis=0, prepend=np.zeros((1, len(order))))
    stresses, states, tangents = reference(
        make_model, start, increments, ACTIVE_PLANE_STRAIN if plane_strain else ACTIVE_3D
    )
    described = abstract_export.info(kratos_libraries[library])["models"][0]
    m = states.shape[1]
    # The UMAT's STATEV with the library's slot; the UDSM's state is the model's alone (task 1
    # fills it: Kratos's UDSM law takes nothing from STATE_VARIABLES).
    state = list(states[0]) + [0.0] if "UMAT" in law else [0.0] * m
    got = kratos_point(
        library=str(kratos_libraries[library]),
        law=law,
        parameters=list(described["parameters"].values()),
        state=state,
        initial_stress=(-np.asarray(start)[order]).tolist(),
        strains=totals.tolist(),
    )
    np.testing.assert_array_equal(got["stress"][0], -np.asarray(start)[order])
    assert relative_error(got["stress"][1:], -stresses[1:, order]) < 1e-12
    assert relative_error(got["tangent"][1:], tangents[:, order][:, :, order]) < 1e-12
    assert relative_error(got["state"][1:, :m], states[1:]) < 1e-12
    if "UMAT" in law:
        assert np.all(got["state"][:, m] == 0.0)


@pytest.mark.parametrize("law", ["SmallStrainUMAT3DLaw", "SmallStrainUDSM3DLaw"])
def test_component_order_reaches_the_model(kratos_libraries, law):
    # Shear strains in Kratos's xy, yz and xz answered by the model's G_xy, G_yz and G_xz: the
    # library reads Kratos's order (its UMAT law hands over xx, yy, zz, xy, yz, xz unchanged).
    got = kratos_point(
        library=str(kratos_libraries["shear"]),
        law=law,
        parameters=[1000.0, 500.0, 100.0, 200.0, 300.0],
        state=[0.0, 0.0] if "UMAT" in law else [0.0],
        strains=[[0.0, 0.0, 0.0, 1e-3, 2e-3, 4e-3]],
    )
    np.testing.assert_allclose(
        got["stress"][1], [0.0, 0.0, 0.0, 100.0 * 1e-3, 300.0 * 2e-3, 200.0 * 4e-3], rtol=1e-14, atol=1e-15
    )
    np.testing.assert_allclose(np.diag(got["tangent"][1])[3:], [100.0, 300.0, 200.0], rtol=1e-14)


def test_failed_increment_with_a_null_pnewdt_does_not_crash_kratos(kratos_libraries):
    # Kratos passes no PNEWDT: the failure is in the library's slot of STATEV, the stress stays.
    described = abstract_export.info(kratos_libraries["mcc"])["models"][0]
    got = kratos_point(
        library=str(kratos_libraries["mcc"]),
        law="SmallStrainUMAT3DLaw",
        parameters=list(described["parameters"].values()),
        state=[200.0, 0.0],
        initial_stress=[-100.0, -100.0, -100.0, 0.0, 0.0, 0.0],
        strains=[[-1e-3, 0, 0, 0, 0, 0], [-5.0, 0, 0, 3.0, 0, 0]],
    )
    assert list(got["state"][:, 1]) == [0.0, 0.0, 1.0]
    np.testing.assert_array_equal(got["stress"][2], got["stress"][1])
