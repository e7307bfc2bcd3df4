"""Lab-test records: CSV and DataFrame round trips with units and column maps, the element
test a record implies, and the shipped synthetic data set."""

import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from abstract_lab import LabTest, ModifiedCamClay, drained_triaxial, read_lab_tests

DATA = Path(__file__).resolve().parents[3] / "examples" / "data"


def cam_clay(e0=0.9):
    return ModifiedCamClay(M=0.95, lam=0.18, kappa=0.035, nu=0.25, e0=e0, pc0=400.0)


def test_csv_with_its_own_names_and_units_reads_into_kpa_and_fractions(tmp_path):
    path = tmp_path / "lab.csv"
    path.write_text("# kind: drained_triaxial\n# p0: 0.2\n# e0: 0.9\n# axial_strain: 15\n# comment with spaces: x\n"
                    "Ea (%),Dev. stress (MPa),Vol. strain (%),Remark\n0.5,0.05,0.2,a\n1.0,0.08,0.35,b\n")
    test = LabTest.from_csv(path, columns={"Ea (%)": "axial_strain", "Dev. stress (MPa)": "q",
                                           "Vol. strain (%)": "volumetric_strain"},
                            stress_unit="MPa", strain_unit="%", name="T1")
    assert (test.name, test.kind, test.e0) == ("T1", "drained_triaxial", 0.9)
    np.testing.assert_allclose(test.sigma0, [200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
    assert test.program == {"axial_strain": pytest.approx(0.15), "n_steps": 100}
    assert list(test.data.columns) == ["axial_strain", "q", "volumetric_strain"]  # Remark dropped
    np.testing.assert_allclose(test.data.to_numpy(), [[0.005, 50.0, 0.002], [0.01, 80.0, 0.0035]])
    assert test.measured == ["q", "volumetric_strain"]


@pytest.mark.parametrize("stress_unit, strain_unit", [("kPa", "fraction"), ("MPa", "%")])
def test_csv_and_frame_round_trips_keep_the_record(tmp_path, stress_unit, strain_unit):
    data = pd.DataFrame({"shear_strain": [0.01, 0.02], "shear_stress": [12.5, 20.25], "p": [99.0, 97.5]})
    test = LabTest.create("SS1", "simple_shear", initial_stress=[120.0, 80.0], e0=0.8, data=data,
                          shear_strain=0.2, n_steps=40, constant_volume=True, metadata={"lab": "north"})
    path = tmp_path / "ss.csv"
    test.to_csv(path, header="first line\nsecond line", stress_unit=stress_unit, strain_unit=strain_unit,
                float_format="%.12g")
    assert path.read_text().startswith("# first line\n# second line\n")
    for back in (LabTest.from_csv(path), LabTest.from_frame(test.to_frame())):
        assert (back.name, back.kind, back.e0, back.metadata) == ("SS1", "simple_shear", 0.8, {"lab": "north"})
        assert back.program == {"shear_strain": pytest.approx(0.2), "n_steps": 40, "constant_volume": True}
        np.testing.assert_allclose(back.sigma0, [120.0, 80.0, 80.0, 0.0, 0.0, 0.0])
        pd.testing.assert_frame_equal(back.data, data, rtol=1e-12)


@pytest.mark.parametrize("arguments, message", [
    (dict(kind="torsion"), "Unknown lab test kind 'torsion'"),
    (dict(kind="oedometer", n_steps=10), r"the oedometer program needs \['axial_strain'\]"),
    (dict(kind="oedometer", axial_strain=0.1, p_final=3.0), r"unknown program entries \['p_final'\]"),
    (dict(kind="oedometer", axial_strain=0.1, data={"axial_stress": [1.0]}), "needs the measured column 'axial_strain'"),
    (dict(kind="oedometer", axial_strain=0.1, data={"axial_strain": [0.1], "sigma1": [1.0]}),
     r"unknown measured quantities \['sigma1'\]"),
])
def test_invalid_records_are_refused_by_name(arguments, message):
    with pytest.raises(ValueError, match=message):
        LabTest.create("bad", p0=100.0, e0=0.9, **arguments)


def test_unknown_unit_is_refused(tmp_path):
    with pytest.raises(ValueError, match=r"Unknown stress unit 'psi'"):
        LabTest.from_frame(pd.DataFrame({"axial_strain": [0.1]}), name="x", kind="oedometer", e0=0.9, p0=1.0,
                           axial_strain=0.1, stress_unit="psi")


def test_run_is_the_element_test_of_abstract_lab_paths():
    test = LabTest.create("CID", "drained_triaxial", p0=200.0, e0=0.9, axial_strain=0.05, n_steps=25)
    result = test.run(cam_clay())
    reference = drained_triaxial(cam_clay(), 0.05, 25, sigma_prime_tilde=[200.0] * 3 + [0.0] * 3)
    np.testing.assert_array_equal(result.stress, reference.stress)
    curves = test.curves(result)
    # Drained with constant radial stress: p' = p0 + q/3, no excess pore pressure; the void
    # ratio follows the volumetric strain, e = (1 + e0) exp(-eps_vol) - 1 (the model's state).
    np.testing.assert_allclose(curves["p"], 200.0 + curves["q"] / 3.0, rtol=1e-9)
    np.testing.assert_allclose(curves["pore_pressure"], 0.0, atol=1e-6)
    np.testing.assert_allclose(curves["void_ratio"], 1.9 * np.exp(-curves["volumetric_strain"]) - 1.0, rtol=1e-12)


def test_shipped_synthetic_data_set():
    tests = read_lab_tests(DATA)
    kinds = sorted(t.kind for t in tests)
    assert kinds == ["drained_triaxial"] * 3 + ["oedometer"] + ["undrained_triaxial"] * 3
    for test in tests:
        text = (DATA / f"{test.name}.csv").read_text()
        assert text.startswith("# SYNTHETIC lab test, not a measurement")
        assert len(test.data) == test.program["n_steps"] // 2 and test.data.notna().all().all()
    # Overconsolidated specimens sit on the unloading line of the stated parameters.
    by_name = {t.name: t for t in tests}
    assert by_name["CIU_p80"].e0 == pytest.approx(0.85 + 0.035 * math.log(400.0 / 80.0), rel=1e-12)
