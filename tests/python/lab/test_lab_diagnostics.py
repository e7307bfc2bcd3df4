"""Per-increment integration diagnostics carried by PathResult, read from the model after each solve."""

import numpy as np

import abstract_models
import abstract_records
from abstract_lab import ModifiedCamClay, drained_triaxial, undrained_triaxial

PARAMETERS = dict(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0)
P0, PC0 = 50.0, 200.0  # heavily overconsolidated: a long elastic stretch first


def native():
    model = abstract_models.ModifiedCamClay(pc=PC0, **PARAMETERS)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    return model


def test_undrained_diagnostics_match_the_closed_form_and_the_model_totals():
    """Undrained: the elastic stretch keeps p' = p0 and K, G constant, so q = 3G eps_a until
    first yield at q_y = M sqrt(p0 (pc0 - p0)); the yielding increment's alpha is the fraction of
    it below q_y (to 1e-8).  Elastic increments have alpha 1 and no substeps, plastic ones
    alpha 0 (they start on the surface); with one solve per increment the substeps and drift
    corrections sum to the model's own running totals."""
    model = native()
    n, strain = 40, 0.04
    result = undrained_triaxial(model, strain, n)
    assert set(result.diagnostics) == {
        "alpha",
        "plastic",
        "unload_reload",
        "pegasus_iterations",
        "substeps_accepted",
        "substeps_rejected",
        "drift_iterations",
    }
    # Aligned with the rows: row 0, before any increment, has alpha NaN, counts 0, flags False.
    assert all(values.shape == (n + 1,) for values in result.diagnostics.values())
    row_0 = {name: values[0] for name, values in result.diagnostics.items()}
    assert np.isnan(row_0.pop("alpha")) and not any(row_0.values())
    d = {name: values[1:] for name, values in result.diagnostics.items()}
    K = (1.0 + PARAMETERS["e0"]) * P0 / PARAMETERS["kappa"]
    G = 1.5 * K * (1.0 - 2.0 * PARAMETERS["nu"]) / (1.0 + PARAMETERS["nu"])
    eps_yield = PARAMETERS["M"] * np.sqrt(P0 * (PC0 - P0)) / (3.0 * G)
    step = strain / n
    first = int(eps_yield // step)  # 0-based index of the yielding increment
    assert np.all(d["alpha"][:first] == 1.0) and np.all(d["substeps_accepted"][:first] == 0)
    np.testing.assert_allclose(d["alpha"][first], eps_yield / step - first, rtol=0, atol=1e-8)
    assert d["pegasus_iterations"][first] > 0
    assert np.all(d["alpha"][first + 1 :] == 0.0) and np.all(d["substeps_accepted"][first:] > 0)
    np.testing.assert_array_equal(d["plastic"], np.arange(n) >= first)  # from the yielding increment on
    assert not np.any(d["unload_reload"])
    totals = abstract_models.integration_counts(model)
    assert d["substeps_accepted"].sum() == totals["substeps"]
    assert d["drift_iterations"].sum() == totals["corrections"]


def test_mixed_control_reports_the_accepted_solves_and_exports_them(tmp_path):
    """Drained (mixed control, Newton trials and sub-increments): the yielding increment has
    0 < alpha < 1, the counts cover the accepted solves only (fewer substeps than the model
    made in all its trials), and the diagnostics appear in the exported columns.  (At the loose
    sub-increment tolerance the yielding increment is one sub-increment, whose first solve
    crosses the yield surface; finer ones may end the first sub-increment before it.)"""
    model = ModifiedCamClay(pc0=PC0, **PARAMETERS)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    result = drained_triaxial(model, 0.05, 10, subincrement_tolerance=1e-3)
    alpha = result.diagnostics["alpha"][1:]
    crossing = np.flatnonzero((alpha > 0.0) & (alpha < 1.0))
    assert crossing.size == 1 and np.all(alpha[: crossing[0]] == 1.0) and np.all(alpha[crossing[0] + 1 :] == 0.0)
    assert np.all(result.diagnostics["substeps_accepted"][1:][crossing[0] :] > 0)
    np.testing.assert_array_equal(result.diagnostics["plastic"][1:], np.arange(10) >= crossing[0])
    assert result.diagnostics["substeps_accepted"].sum() < abstract_models.integration_counts(model)["substeps"]
    columns = result.columns()
    assert np.isnan(columns["alpha (-)"][0]) and columns["substeps_accepted (-)"][0] == 0
    assert columns["plastic (-)"][0] == 0
    np.testing.assert_array_equal(columns["alpha (-)"][1:], alpha)
