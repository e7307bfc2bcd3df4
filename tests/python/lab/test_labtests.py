"""Lab-test records: CSV and DataFrame round trips with units and column maps, files as
spreadsheets write them, errors that name the file, line, column and row, the element test a
record implies, and the shipped synthetic data set."""

import math
import re
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, drained_triaxial, read_lab_tests

DATA = Path(__file__).resolve().parents[3] / "examples" / "data"


def cam_clay(e0=0.9):
    return ModifiedCamClay(M=0.95, lam=0.18, kappa=0.035, nu=0.25, e0=e0, pc0=400.0)


def test_csv_with_its_own_names_and_units_reads_into_kpa_and_fractions(tmp_path):
    path = tmp_path / "lab.csv"
    path.write_text(
        "# kind: drained_triaxial\n# p0: 0.2\n# e0: 0.9\n# axial_strain: 15\n# comment with spaces: x\n"
        "Ea (%),Dev. stress (MPa),Vol. strain (%),Remark\n0.5,0.05,0.2,a\n1.0,0.08,0.35,b\n"
    )
    test = LabTest.from_csv(
        path,
        columns={"Ea (%)": "axial_strain", "Dev. stress (MPa)": "q", "Vol. strain (%)": "volumetric_strain"},
        stress_unit="MPa",
        strain_unit="%",
        name="T1",
    )
    assert (test.name, test.kind, test.e0) == ("T1", "drained_triaxial", 0.9)
    np.testing.assert_allclose(test.sigma0, [200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
    assert test.program == {"axial_strain": pytest.approx(0.15), "n_steps": 100}
    assert list(test.data.columns) == ["axial_strain", "q", "volumetric_strain"]  # Remark dropped
    np.testing.assert_allclose(test.data.to_numpy(), [[0.005, 50.0, 0.002], [0.01, 80.0, 0.0035]])
    assert test.measured == ["q", "volumetric_strain"]


@pytest.mark.parametrize("stress_unit, strain_unit", [("kPa", "fraction"), ("MPa", "%")])
def test_csv_and_frame_round_trips_keep_the_record(tmp_path, stress_unit, strain_unit):
    data = pd.DataFrame({"shear_strain": [0.01, 0.02], "shear_stress": [12.5, 20.25], "p": [99.0, 97.5]})
    test = LabTest.create(
        "SS1",
        "simple_shear",
        initial_stress=[120.0, 80.0],
        e0=0.8,
        data=data,
        shear_strain=0.2,
        n_steps=40,
        constant_volume=True,
        metadata={"lab": "north"},
    )
    path = tmp_path / "ss.csv"
    test.to_csv(
        path, header="first line\nsecond line", stress_unit=stress_unit, strain_unit=strain_unit, float_format="%.12g"
    )
    assert path.read_text().startswith("# first line\n# second line\n")
    for back in (LabTest.from_csv(path), LabTest.from_frame(test.to_frame())):
        assert (back.name, back.kind, back.e0, back.metadata) == ("SS1", "simple_shear", 0.8, {"lab": "north"})
        assert back.program == {"shear_strain": pytest.approx(0.2), "n_steps": 40, "constant_volume": True}
        np.testing.assert_allclose(back.sigma0, [120.0, 80.0, 80.0, 0.0, 0.0, 0.0])
        pd.testing.assert_frame_equal(back.data, data, rtol=1e-12)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(kind="torsion"), "Unknown lab test kind 'torsion'"),
        (dict(kind="oedometer", n_steps=10), r"the oedometer program needs \['axial_strain'\]"),
        (dict(kind="oedometer", axial_strain=0.1, p_final=3.0), r"unknown program entries \['p_final'\]"),
        (
            dict(kind="oedometer", axial_strain=0.1, data={"axial_stress": [1.0]}),
            "needs the measured column 'axial_strain'",
        ),
        (
            dict(kind="oedometer", axial_strain=0.1, data={"axial_strain": [0.1], "sigma1": [1.0]}),
            r"unknown measured quantities \['sigma1'\]",
        ),
    ],
)
def test_invalid_records_are_refused_by_name(arguments, message):
    with pytest.raises(ValueError, match=message):
        LabTest.create("bad", p0=100.0, e0=0.9, **arguments)


def test_unknown_unit_is_refused(tmp_path):
    with pytest.raises(ValueError, match=r"Unknown stress unit 'psi'"):
        LabTest.from_frame(
            pd.DataFrame({"axial_strain": [0.1]}),
            name="x",
            kind="oedometer",
            e0=0.9,
            p0=1.0,
            axial_strain=0.1,
            stress_unit="psi",
        )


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


def test_shipped_lab_exports_read_into_the_records_of_the_data_set():
    keys = {
        "Specimen": "name",
        "Test type": "kind",
        "Effective confining pressure": "p0",
        "Initial void ratio": "e0",
        "Final axial strain": "axial_strain",
    }
    tests = read_lab_tests(DATA / "lab_export", skiprows=1, keys=keys)  # line 0: a title
    assert [t.name for t in tests] == ["CID_p200", "CIU_p200"]
    for test in tests:
        reference = LabTest.from_csv(DATA / f"{test.name}.csv")
        assert (test.kind, test.e0, test.p0) == (reference.kind, reference.e0, reference.p0)
        assert test.metadata == {"Project": "Grey clay, borehole BH3 (synthetic)"}
        assert test.program == {k: pytest.approx(v, rel=1e-12) for k, v in reference.program.items()}
        pd.testing.assert_frame_equal(test.data, reference.data, rtol=1e-12)  # MPa and % there


# The same test, as different tools write it: kPa and fractions once read.
EXPECTED = {
    "kind": "drained_triaxial",
    "e0": 0.9,
    "p0": 200.0,
    "program": {"axial_strain": 0.15, "n_steps": 100},
    "data": [[0.005, 50.0], [0.01, 80.0]],
}
HASH_HEADER = "# kind: drained_triaxial\n# e0: 0.9\n\n# stress_unit: MPa\n# strain_unit: %\n# p0: 0.2\n"
SPREADSHEET = (
    "Triaxial test report,,\nKind: drained_triaxial,,\nE0:,0.9,\nStress unit: MPa,,\nStrain-unit: %,,\np0: 0.2,,\n,,\n"
)


@pytest.mark.parametrize(
    "text, options",
    [
        (HASH_HEADER + "# axial_strain: 15\naxial_strain,q\n0.5,0.05\n1.0,0.08\n", {}),  # a blank line in the header
        ("\ufeff" + HASH_HEADER + "# axial_strain: 15\naxial_strain,q\n0.5,0.05\n1.0,0.08\n", {}),  # "CSV UTF-8"
        (SPREADSHEET + "axial_strain,q,\n0.5,0.05,\n1.0,0.08,\n,,\n", dict(skiprows=1, axial_strain=0.15)),
        (
            SPREADSHEET.replace(",", ";") + "axial_strain;q\n0,5;0,05\n1;0,08\n",
            dict(skiprows=1, sep=";", decimal=",", axial_strain=0.15),
        ),
        (
            SPREADSHEET + "Specimen 4, grey clay,\naxial_strain,q,\n0.5,0.05,\n1.0,0.08,\n",
            dict(header=8, axial_strain=0.15),
        ),
        (
            "kind: drained_triaxial\ne0: 0.9\nstress_unit: MPa\nstrain_unit: %\np0: 0.2\naxial_strain: 15\n\n"
            "axial_strain    q\n  0.5   0.05\n  1.0   0.08\n",
            dict(sep=r"\s+"),
        ),
        (HASH_HEADER + "# axial_strain: 15\naxial_strain,q\n0.5,0.05,\n1.0,0.08,\n", {}),  # not an index column
        # A lab's own keys and kinds, units in the names of keys and columns, a value holding commas.
        (
            "Project: Grey clay, borehole BH3,,\nTest:,CID,\nVoid ratio:,0.9,\nEffective confining pressure (MPa):,0.2,\n"
            "Axial strain (%),Deviator stress [MPa],\n0.5,0.05,\n1.0,0.08,\n",
            dict(
                keys={"test": "kind", "Void ratio": "e0", "Effective confining pressure": "p0"},
                axial_strain=0.15,
                columns={"Axial strain (%)": "axial_strain", "Deviator stress [MPa]": "q"},
            ),
        ),
        # A number's unit in the next cell, a remark after it.
        (
            "Kind:,drained_triaxial,,\ne0:,0.9,,from w and Gs\np0:,0.2,MPa,\naxial_strain:,15,%\naxial_strain,q\n"
            "0.005,50\n0.01,80\n",
            {},
        ),
        # Decimal commas in the header too; a unit after a value; canonical names with their units.
        (
            "kind:;Drained triaxial\ne0:;0,9\np0 (kPa):;200\naxial_strain:;15 %\nAxial strain (%);q (MPa)\n0,5;0,05\n1;0,08\n",
            dict(sep=";", decimal=","),
        ),
        (
            "# kind: drained_triaxial\n# e0: 0.9\n# p0: 0.2 MPa\n# axial_strain: 0.15 fraction\n"
            "axial_strain [%],q [kPa],\n0.5,50,\n1.0,80,\n",
            {},
        ),
    ],
    ids=[
        "blank line",
        "byte-order mark",
        "spreadsheet",
        "decimal comma",
        "header line",
        "spaces",
        "trailing separators",
        "lab's own names",
        "unit in the next cell",
        "decimal comma everywhere",
        "units next to values",
    ],
)
def test_csv_files_as_tools_write_them_read_into_the_same_record(tmp_path, text, options):
    path = tmp_path / "T1.csv"
    path.write_bytes(text.encode("utf-8"))
    test = LabTest.from_csv(path, **options)
    assert (test.kind, test.e0, test.p0) == (EXPECTED["kind"], EXPECTED["e0"], pytest.approx(EXPECTED["p0"]))
    assert test.program == {k: pytest.approx(v) for k, v in EXPECTED["program"].items()}
    np.testing.assert_allclose(test.data.to_numpy(), EXPECTED["data"], rtol=1e-12)


def test_program_arguments_are_in_the_records_units_and_the_target_defaults_to_the_data():
    frame = pd.DataFrame({"axial_strain": [5.0, 10.0, 15.0], "q": [50.0, 80.0, 90.0]})
    test = LabTest.from_frame(
        frame, name="T", kind="drained_triaxial", e0=0.9, p0=200.0, strain_unit="%", stress_unit="kPa", axial_strain=0.2
    )
    assert test.program == {"axial_strain": 0.2, "n_steps": 100}  # a fraction, whatever the data's unit
    # Without a target the test runs to the measured point farthest from the start.
    assert LabTest.from_frame(frame, name="T", kind="drained_triaxial", e0=0.9, p0=200.0, strain_unit="%").program[
        "axial_strain"
    ] == pytest.approx(0.15)
    iso = LabTest.create("iso", "isotropic_compression", p0=100.0, e0=0.9, data={"p": [150.0, 400.0, 300.0]})
    assert iso.program == {"p_final": 400.0, "n_steps": 100}


@pytest.mark.parametrize(
    "text, options, message",
    [
        ("", {}, r"^{path}: the file is empty\.$"),
        (
            "# kind: oedometer\n# units: MPa\naxial_strain\n1\n",
            {},
            r"^{path}: line 2: cannot tell which unit 'units' sets",
        ),
        (
            "# kind: oedometer\n# e0: 1\n# p0: 1\n# stress_unit: psi\naxial_strain\n1\n",
            {},
            r"^{path}: Unknown stress unit 'psi'",
        ),
        (
            "# kind: oedometer\n# e0: 1\n# p0: 1\naxial_strain,q\n1,2\n# remark\n2,abc\n",
            {},
            r"^{path}: column 'q', row 1 \(line 7 of the file\): 'abc' is not a number\.$",
        ),
        (
            "# kind: oedometer\n# e0: 1\n# p0: 1\nEa;q\n1,5;2\n",
            dict(columns={"Ea": "axial_strain"}),
            r"^{path}: line 4: the columns are separated by ';', not ','.*give sep=';' \(and decimal=','",
        ),
        (
            "# kind: oedometer\n# e0: 1\n# p0: 1\nEa;q\n1,5;2\n",
            dict(sep=";", columns={"Ea": "axial_strain"}),
            r"^{path}: column 'Ea' \(axial_strain\), row 0 \(line 5 of the file\): '1,5' is not a number; for a "
            r"decimal comma give decimal=','",
        ),
        ("kind: oedometer\ne0: 1\np0: 1\naxial_strain,q\n1,2\n2,3,4\n", {}, r"^{path}: .*Expected 2 fields in line 6"),
        (
            "kind: oedometer\ne0: 1\np0: 1\naxial_strain,q\n1,2\n2,3,4\n",
            {},
            r"^{path}: line 6 has 3 fields, but the column header \(line 4: 'axial_strain,q'\) has 2: ",
        ),
        (
            "kind: oedometer\ne0: 1\np0: 1\naxial_strain,q\n1,2,3\n2,3\n",
            {},
            r"^{path}: line 5 has 3 fields, but the column header \(line 4: 'axial_strain,q'\) has 2: ",
        ),
        (
            "kind: oedometer\ne0: 1\np0: 1\n2nd specimen: B\naxial_strain,q\n1,2\n",
            {},
            r"^{path}: line 5 has 2 fields, but the column header \(line 4: '2nd specimen: B'\) has 1: line 4, taken as "
            r"the column header, may be a 'key: value' entry that could not be read as one",
        ),
        ("# kind: oedometer\n# e0: 1\n# p0: 1\n", {}, r"^{path}: no column header"),
    ],
    ids=[
        "empty",
        "unit",
        "unknown unit",
        "text",
        "semicolons",
        "decimal comma",
        "fields",
        "fields and why",
        "a value more in the first row",
        "a key not read",
        "no header",
    ],
)
def test_csv_problems_name_the_file_the_line_the_column_and_the_row(tmp_path, text, options, message):
    path = tmp_path / "bad.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=message.format(path=re.escape(str(path)))):
        LabTest.from_csv(path, **options)


def test_read_lab_tests_names_the_file_that_failed(tmp_path):
    LabTest.create("good", "oedometer", p0=100.0, e0=0.9, data={"axial_strain": [0.1]}).to_csv(tmp_path / "a.csv")
    (tmp_path / "b.csv").write_text("# kind: oedometer\n# e0: 0.9\naxial_strain\n0.1\n")
    with pytest.raises(ValueError, match=r"b\.csv: b: Give the initial mean effective stress p0"):
        read_lab_tests(tmp_path)


def test_a_specimens_preconsolidation_goes_to_the_model():
    factory = ModelFactory(dict, preconsolidation="pc0", M=1.0)  # dict: the model's arguments
    test = LabTest.create("OC", "drained_triaxial", p0=100.0, e0=0.9, axial_strain=0.1, ocr=2.5)
    assert test.preconsolidation == 250.0 and factory({"pc0": 400.0}, test)["pc0"] == 250.0
    given = LabTest.create("OC", "drained_triaxial", p0=100.0, e0=0.9, axial_strain=0.1, pc0=180.0)
    assert factory({}, given)["pc0"] == 180.0
    # Without a specimen's own value the soil's applies, raised to the test's p'.
    plain = LabTest.create("NC", "drained_triaxial", p0=500.0, e0=0.9, axial_strain=0.1)
    assert factory({"pc0": 400.0}, plain)["pc0"] == 500.0
    with pytest.raises(TypeError, match="the test 'OC' gives its preconsolidation pressure \\(250 kPa\\)"):
        ModelFactory(dict)({}, test)
    with pytest.raises(ValueError, match="ocr must be at least 1, got 0.5"):
        LabTest.create("x", "oedometer", p0=100.0, e0=0.9, axial_strain=0.1, ocr=0.5)


def test_csv_round_trip_keeps_the_preconsolidation_in_the_files_units(tmp_path):
    test = LabTest.create(
        "OC",
        "oedometer",
        p0=100.0,
        e0=0.9,
        axial_strain=0.1,
        pc0=300.0,
        data={"axial_strain": [0.05, 0.1], "axial_stress": [150.0, 250.0]},
    )
    test.to_csv(tmp_path / "oc.csv", stress_unit="MPa")
    assert "# pc0: 0.3\n" in (tmp_path / "oc.csv").read_text()
    back = LabTest.from_csv(tmp_path / "oc.csv")
    assert back.pc0 == pytest.approx(300.0) and back.ocr is None


UNDRAINED = "# kind: undrained_triaxial\n# e0: 0.9\n"


@pytest.mark.parametrize(
    "text, options, message",
    [
        (
            UNDRAINED + "# p0: 200\nAxial strain (%),q\n1,50\n",
            dict(strain_unit="fraction"),
            r"column 'Axial strain \(%\)' is in %, but strain_unit='fraction' was given",
        ),
        (
            UNDRAINED + "# p0: 200\n# strain_unit: fraction\nAxial strain (%),q\n1,50\n",
            {},
            r"column 'Axial strain \(%\)' is in %, but the strain_unit entry is 'fraction'",
        ),
        (
            UNDRAINED + "# p0: 200\n# stress_unit: kPa\naxial_strain,q\n0.01,50\n",
            dict(stress_unit="MPa"),
            r"stress_unit='MPa' was given, but the stress_unit entry is 'kPa': they disagree",
        ),
        (
            UNDRAINED + "# p0 (MPa): 0.2\naxial_strain,q\n0.01,50\n",
            dict(stress_unit="kPa"),
            r"the entry 'p0' \('0.2 MPa', line 3: 'p0 \(MPa\)'\) is in MPa, but stress_unit='kPa' was given",
        ),
        (
            UNDRAINED + "# p0 (MPa): 200 kPa\naxial_strain,q\n0.01,50\n",
            {},
            r"line 3 \(p0 \(MPa\): 200 kPa\): the key says 'MPa' and the value 'kPa'",
        ),
        (
            UNDRAINED + "# p0: 200\naxial_strain,q (%)\n0.01,50\n",
            {},
            r"column 'q \(%\)' states the strain unit '%' for a stress",
        ),
        (
            UNDRAINED + "# p0: 200\naxial_strain,q (psi)\n0.01,50\n",
            {},
            r"column 'q \(psi\)': Unknown stress unit 'psi'",
        ),
        (
            UNDRAINED + "# p0: 200\n# Void ratio: 0.8\naxial_strain,q\n0.01,50\n",
            dict(keys={"void ratio": "e0"}),
            r"line 4: 'Void ratio' gives e0 = '0.8', but line 2 \('e0'\) gave '0.9'; keep one",
        ),
        (
            UNDRAINED + "# p0: 200\naxial_strain,q\n0.01,50\n",
            dict(kind="drained_triaxial"),
            r"kind='drained_triaxial' was given, but the test's own kind entry is 'undrained_triaxial'",
        ),
        (
            UNDRAINED + "# p0: 200\naxial_strain,q\n0.01,50\n",
            dict(keys={"Confining": "sigma3"}),
            r"keys maps 'Confining' to 'sigma3', which is not a field of a lab test",
        ),
        (
            UNDRAINED + "# p0: 200\naxial_strain,q\n0.01,50\n",
            dict(kinds={"CU": "triaxial"}),
            r"kinds maps 'CU' to 'triaxial', which is not a kind of lab test",
        ),
        (
            UNDRAINED + "# p0: 200\nq (kPa),q\n0.01,50\n",
            dict(kind="undrained_triaxial"),
            r"the columns \['q \(kPa\)', 'q'\] all read as 'q'",
        ),
    ],
    ids=[
        "column and argument",
        "column and entry",
        "entry and argument",
        "key and argument",
        "key and value",
        "strain unit of a stress",
        "unknown unit in a name",
        "a field twice",
        "kind against the file's",
        "keys",
        "kinds",
        "one quantity twice",
    ],
)
def test_statements_that_disagree_are_refused_naming_both(tmp_path, text, options, message):
    path = tmp_path / "T.csv"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        LabTest.from_csv(path, **options)


def test_header_entries_that_are_not_fields_are_kept_whole(tmp_path):
    path = tmp_path / "OED.csv"
    path.write_text(
        "Project: Grey clay, borehole BH3,,\n# Sampled by: J. Smith, 3 March\nCell pressure (kPa):,300,\n"
        "kind: oedometer,,\ne0:,0.9,\np0:,100,\naxial_strain,axial_stress,\n0.01,120,\n"
    )
    test = LabTest.from_csv(path)
    assert test.metadata == {
        "Project": "Grey clay, borehole BH3",
        "Sampled by": "J. Smith, 3 March",
        "Cell pressure (kPa)": "300",
    }
    test.to_csv(tmp_path / "back.csv")
    assert LabTest.from_csv(tmp_path / "back.csv") == test


@pytest.mark.parametrize("p0", [0.0, math.nan, -50.0])
def test_an_initial_stress_that_is_not_a_compression_is_refused(tmp_path, p0):
    with pytest.raises(
        ValueError,
        match=re.escape(
            f"T: p0, the initial mean effective stress, must be a positive finite number (kPa), got p0={p0!r}."
        ),
    ):
        LabTest.create("T", "oedometer", p0=p0, e0=0.9, axial_strain=0.1)
    (tmp_path / "T.csv").write_text(f"# kind: oedometer\n# e0: 0.9\n# p0: {p0}\naxial_strain\n0.1\n")
    with pytest.raises(ValueError, match=r"T\.csv: T: p0, the initial mean effective stress, must be a positive"):
        LabTest.from_csv(tmp_path / "T.csv")
    with pytest.raises(ValueError, match=r"initial_stress must be finite with a positive mean effective stress"):
        LabTest.create("T", "oedometer", initial_stress=[p0, p0], e0=0.9, axial_strain=0.1)


RECORD = dict(
    name="T",
    kind="oedometer",
    p0=100.0,
    e0=0.9,
    axial_strain=0.1,
    metadata={"lab": "north"},
    data={"axial_strain": [0.01, 0.02], "axial_stress": [120.0, math.nan]},
)


@pytest.mark.parametrize(
    "change",
    [
        dict(name="U"),
        dict(e0=0.8),
        dict(p0=101.0),
        dict(metadata={}),
        dict(n_steps=50),
        dict(pc0=150.0),
        dict(data={"axial_strain": [0.01, 0.02], "axial_stress": [120.0, 130.0]}),
        dict(data={"axial_strain": [0.01, 0.02]}),
        dict(data=None),
    ],
    ids=["name", "e0", "p0", "metadata", "n_steps", "pc0", "a value", "a column", "no curves"],
)
def test_records_are_equal_when_their_fields_and_curves_are(change):
    record = LabTest.create(**RECORD)
    assert record == LabTest.create(**RECORD) and not record != LabTest.create(**RECORD)  # NaN equal to NaN
    assert record != LabTest.create(**dict(RECORD, **change))
    assert record != "T"


def test_a_folder_of_drained_and_undrained_tests_reads_each_as_what_it_is(tmp_path):
    for name, kind in [("T1", "CID"), ("T2", "CIU"), ("T3", "")]:
        (tmp_path / f"{name}.csv").write_text(
            f"Test:,{kind},\nVoid ratio:,0.9,\nConfining pressure (kPa):,100,\nAxial strain (%),q (kPa)\n0.5,10\n1,20\n"
        )
    keys = {"Test": "kind", "Void ratio": "e0", "Confining pressure": "p0"}
    tests = read_lab_tests(tmp_path, keys=keys, per_file={"T2.csv": {"pc0": 150.0}, "T3": {"kind": "oedometer"}})
    assert [(t.name, t.kind, t.pc0) for t in tests] == [
        ("T1", "drained_triaxial", None),
        ("T2", "undrained_triaxial", 150.0),
        ("T3", "oedometer", None),
    ]
    np.testing.assert_allclose(tests[0].data["axial_strain"], [0.005, 0.01])  # 0.5 % and 1 %
    with pytest.raises(
        ValueError,
        match=r"T2\.csv: T2: kind='drained_triaxial' was given, but the test's own kind "
        r"entry is 'CIU' \(undrained_triaxial\)",
    ):
        read_lab_tests(tmp_path, keys=keys, kind="drained_triaxial")
    with pytest.raises(ValueError, match=r"per_file names \['T9'\], which match no file read"):
        read_lab_tests(tmp_path, keys=keys, per_file={"T9": {}})
