"""Plots: PNG files written, axes labelled with units, loci and critical state line drawn."""

import numpy as np
import pytest

pytest.importorskip("matplotlib")

from abstract_lab import LinearElastic, ModifiedCamClay, drained_triaxial, undrained_triaxial  # noqa: E402
from abstract_lab import plot  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def cam_clay_results():
    results = []
    for test in (undrained_triaxial, drained_triaxial):
        model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=200.0)
        model.set_sigma_prime_tilde([100.0] * 3 + [0.0] * 3)
        results.append(test(model, 0.05, 30))
    return model, results


def test_summary_and_single_plots_write_labelled_pngs(cam_clay_results, tmp_path):
    model, results = cam_clay_results
    figures = {
        "summary": plot.summary(results, model, title="MCC", path=tmp_path / "summary.png"),
        "stress_path": plot.stress_path(results, model, path=tmp_path / "stress_path.png"),
        "q": plot.q_axial_strain(results[0], path=tmp_path / "q.png"),
        "e": plot.e_ln_p(results, stress_unit="MPa", path=tmp_path / "e.png"),
        "ev": plot.volumetric_axial_strain(results, path=tmp_path / "ev.png"),
    }
    for name in ("summary", "stress_path", "q", "e", "ev"):
        assert (tmp_path / f"{name}.png").read_bytes()[:8] == PNG_SIGNATURE
    labels = {(ax.get_xlabel(), ax.get_ylabel()) for ax in figures["summary"].axes}
    assert labels == {("p' (kPa)", "q (kPa)"), ("axial strain ε_a (%)", "q (kPa)"),
                      ("p' (kPa, log scale)", "void ratio e (-)"), ("axial strain ε_a (%)", "volumetric strain ε_v (%)")}
    assert figures["e"].axes[0].get_xlabel() == "p' (MPa, log scale)"

    ax = figures["stress_path"].axes[0]
    legend = [text.get_text() for text in ax.get_legend().get_texts()]
    assert "critical state line" in legend and "initial yield locus" in legend
    csl = next(line for line in ax.get_lines() if line.get_label() == "critical state line")
    x, y = csl.get_data()
    np.testing.assert_allclose(np.asarray(y), model.M * np.asarray(x))
    # Each path: the path, its start marker, its initial and final yield loci.
    initial = [line for line in ax.get_lines() if line.get_linestyle() == "--" and len(line.get_xdata()) > 0]
    assert len(initial) == len(results)
    p, q = initial[0].get_data()
    pc0 = results[0].state[0, 0]
    inside = np.isfinite(q)
    np.testing.assert_allclose(np.asarray(q)[inside] ** 2, model.M**2 * p[inside] * (pc0 - p[inside]), atol=1e-6)


def test_results_without_void_ratio_or_model(tmp_path):
    model = LinearElastic(K=1e4, G=5e3)
    model.set_sigma_prime_tilde([50.0] * 3 + [0.0] * 3)
    result = drained_triaxial(model, 0.01, 5)
    figure = plot.summary(result, path=tmp_path / "elastic.png")
    assert (tmp_path / "elastic.png").stat().st_size > 0
    assert len(figure.axes[2].get_lines()) == 0  # no void ratio to plot
