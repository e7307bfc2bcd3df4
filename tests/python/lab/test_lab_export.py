"""Export of a PathResult (pandas DataFrame, CSV) and its agreement with integrate_path."""

import csv
import subprocess
import sys

import numpy as np
import pytest

import abstract_models
import abstract_records
from abstract_lab import ModifiedCamClay, drained_triaxial, undrained_triaxial


@pytest.fixture(scope="module")
def undrained():
    model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=150.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return undrained_triaxial(model, 0.02, 8)


def test_dataframe_has_units_in_names_and_one_row_per_state(undrained):
    pd = pytest.importorskip("pandas")
    frame = undrained.to_dataframe(stress_unit="MPa")
    assert isinstance(frame, pd.DataFrame) and len(frame) == undrained.n_steps + 1 == 9
    # The result's stresses are kPa; 1 MPa = 1000 kPa, strains and the void ratio unchanged.
    for column, values in [
        ("eps_xx (-)", undrained.axial_strain),
        ("sigma'_yy (MPa)", undrained.stress[:, 1] / 1e3),
        ("p' (MPa)", undrained.p / 1e3),
        ("q (MPa)", undrained.q / 1e3),
        ("sigma'_a - sigma'_r (MPa)", undrained.deviator / 1e3),
        ("Delta_u (MPa)", undrained.excess_pore_pressure / 1e3),
        ("pc (MPa)", undrained.state[:, 0] / 1e3),
        ("e (-)", undrained.void_ratio),
        ("gamma_xy (-)", undrained.strain[:, 3]),
    ]:
        np.testing.assert_allclose(frame[column].to_numpy(), values, rtol=1e-15)
    assert frame["increment"].tolist() == list(range(9))
    assert frame["sub-increments (-)"].tolist() == [0] + [1] * 8  # row 0: no increment made yet
    assert frame.attrs["kind"] == "triaxial"


def test_csv_round_trip_and_drained_results_have_no_pore_pressure(undrained, tmp_path):
    undrained.to_csv(tmp_path / "undrained.csv")
    with open(tmp_path / "undrained.csv", newline="") as stream:
        rows = list(csv.reader(stream))
    header, body = rows[0], np.array(rows[1:], dtype=float)
    assert body.shape == (9, len(header)) and "q (kPa)" in header and "Delta_u (kPa)" in header
    np.testing.assert_array_equal(body[:, header.index("q (kPa)")], undrained.q)  # full precision
    np.testing.assert_array_equal(body[:, header.index("e (-)")], undrained.void_ratio)

    undrained.to_csv(tmp_path / "undrained_pa.csv", stress_unit="Pa")
    with open(tmp_path / "undrained_pa.csv", newline="") as stream:
        rows = list(csv.reader(stream))
    np.testing.assert_allclose(
        np.array(rows[1:], dtype=float)[:, rows[0].index("q (Pa)")], undrained.q * 1e3, rtol=1e-15
    )  # 1 kPa = 1000 Pa
    with pytest.raises(ValueError, match=r"Unknown stress unit 'psi'"):
        undrained.to_csv(tmp_path / "psi.csv", stress_unit="psi")
    assert not (tmp_path / "psi.csv").exists()

    model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=150.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    drained = drained_triaxial(model, 0.01, 3)
    assert drained.excess_pore_pressure is None
    assert not any(name.startswith("Delta_u") for name in drained.columns())


def test_workbench_imports_and_writes_csv_without_pandas(tmp_path):
    """pandas is imported only by to_dataframe: with pandas unavailable the workbench imports,
    runs and writes CSV, and to_dataframe says what is missing."""
    script = f"""
import sys
sys.modules["pandas"] = None  # any import of pandas fails
import abstract_lab
from abstract_lab import LinearElastic, drained_triaxial
model = LinearElastic(K=1e4, G=5e3)
model.set_sigma_prime_tilde([50.0] * 3 + [0.0] * 3)
result = drained_triaxial(model, 0.001, 2)
result.to_csv({str(tmp_path / "elastic.csv")!r})
try:
    result.to_dataframe()
except ImportError as error:
    print("ImportError:", error)
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert "needs pandas" in run.stdout
    assert (tmp_path / "elastic.csv").read_text().startswith("increment,eps_xx (-)")


def test_rows_agree_with_integrate_path():
    """Row 0 of a PathResult is the initial state; rows 1..N are the N rows integrate_path
    returns for the same strain increments."""

    def native():
        model = abstract_models.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc=150.0)
        model.settings = abstract_records.Settings(STOL=1e-6)
        model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
        return model

    result = undrained_triaxial(native(), 0.03, 12)
    stresses, states = abstract_models.integrate_path(native(), np.diff(result.strain, axis=0))
    assert stresses.shape[0] == result.n_steps == result.stress.shape[0] - 1
    np.testing.assert_allclose(result.stress[1:], stresses, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(result.state[1:], states, rtol=1e-12)
    np.testing.assert_array_equal(result.stress[0], [100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
