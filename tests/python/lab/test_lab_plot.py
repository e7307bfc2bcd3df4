"""Plots: PNG files written, axes labelled with units, loci and critical state line drawn."""

import dataclasses
import subprocess
import sys

import numpy as np
import pytest

pytest.importorskip("matplotlib")

from abstract_lab import (  # noqa: E402
    LinearElastic,
    ModifiedCamClay,
    drained_triaxial,
    oedometer,
    plot,  # noqa: E402
    simple_shear,
    undrained_triaxial,
)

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
    assert labels == {
        ("p' (kPa)", "q (kPa)"),
        ("axial strain ε_a (%)", "q (kPa)"),
        ("p' (kPa, log scale)", "void ratio e (-)"),
        ("axial strain ε_a (%)", "volumetric strain ε_v (%)"),
        ("axial strain ε_a (%)", "excess pore pressure Δu (kPa)"),
    }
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
    # No void ratio: no e-ln p' panel; the three panels with data remain.
    assert [ax.get_title() for ax in figure.axes] == ["Effective stress path", "Deviatoric stress", "Volume change"]


def curve_colors(figure, name):
    """The colour of the curve labelled ``name`` in each axes of ``figure`` that has one."""
    return [line.get_color() for ax in figure.axes for line in ax.get_lines() if line.get_label() == name]


def test_summary_panels_follow_the_kind_of_test_and_keep_colours(tmp_path):
    """Simple shear: tau-gamma and tau-sigma'_v panels; oedometer: e against sigma'_v on a log
    axis; undrained triaxial: excess pore pressure instead of (zero) volume change.  Each result
    has one colour in every panel it appears in, different from the other results'."""

    def clay():
        model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=200.0)
        model.set_sigma_prime_tilde([100.0] * 3 + [0.0] * 3)
        return model

    results = [
        simple_shear(clay(), 0.05, 10, name="shear"),
        oedometer(clay(), 0.05, 10, name="oedometer"),
        undrained_triaxial(clay(), 0.05, 10, name="undrained"),
    ]
    figure = plot.summary(results, path=tmp_path / "mixed.png")
    titles = [ax.get_title() for ax in figure.axes]
    assert titles == [
        "Effective stress path",
        "Deviatoric stress",
        "Shear stress",
        "Simple shear stress path",
        "Oedometer compression",
        "Compression",
        "Excess pore pressure",
    ]
    oedometer_axes = figure.axes[titles.index("Oedometer compression")]
    assert oedometer_axes.get_xscale() == "log"
    x, y = next(line for line in oedometer_axes.get_lines() if line.get_label() == "oedometer").get_data()
    np.testing.assert_array_equal(x, results[1].stress[:, 0])
    np.testing.assert_array_equal(y, results[1].void_ratio)
    shear_axes = figure.axes[titles.index("Shear stress")]
    x, y = next(line for line in shear_axes.get_lines() if line.get_label() == "shear").get_data()
    np.testing.assert_allclose(x, 100.0 * results[0].shear_strain)
    np.testing.assert_array_equal(y, results[0].stress[:, 3])
    colours = [set(curve_colors(figure, r.name)) for r in results]
    assert all(len(c) == 1 for c in colours) and len(set.union(*colours)) == 3
    assert len(curve_colors(figure, "shear")) == 4  # stress path, tau-gamma, tau-sigma'_v, e-ln p'


def test_signed_deviator_and_tension_positive_data():
    """Extension plots below the axis in p'-q and q-eps_a; a tension-positive result (negated
    stresses) gets axes that reach its data, and a log-scale plot says the workbench expects
    compression positive."""
    model = LinearElastic(K=1e4, G=5e3)
    model.set_sigma_prime_tilde([50.0] * 3 + [0.0] * 3)
    extension = drained_triaxial(model, -0.004, 4)
    ax = plot.stress_path(extension).axes[0]
    assert np.min(ax.get_lines()[0].get_ydata()) < -50.0 and ax.get_ylim()[0] < -50.0

    flipped = dataclasses.replace(extension, stress=-extension.stress, strain=-extension.strain)
    ax = plot.stress_path(flipped).axes[0]
    assert ax.get_xlim()[0] <= -50.0
    clay = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=200.0)
    clay.set_sigma_prime_tilde([100.0] * 3 + [0.0] * 3)
    compressed = undrained_triaxial(clay, 0.01, 2)
    negative = dataclasses.replace(compressed, stress=-compressed.stress)
    with pytest.raises(ValueError, match="expects compression positive"):
        plot.e_ln_p(negative)


def test_abstract_lab_plot_is_there_on_first_use_as_the_readme_writes_it():
    # A fresh interpreter: importing the package does not import matplotlib, naming the module does.
    code = (
        "import sys, abstract_lab\n"
        "assert 'matplotlib' not in sys.modules\n"
        "print(abstract_lab.plot.summary.__module__, 'matplotlib' in sys.modules)\n"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0 and run.stdout.split() == ["abstract_lab.plot", "True"], run.stderr


@pytest.mark.parametrize("unit, per_kpa", [("kPa", 1.0), ("MPa", 1e-3), ("Pa", 1e3)])
def test_stress_unit_converts_the_drawn_stresses(cam_clay_results, unit, per_kpa):
    model, results = cam_clay_results
    undrained = results[0]
    (path_line, *_) = plot.stress_path(undrained, stress_unit=unit).axes[0].get_lines()
    np.testing.assert_allclose(path_line.get_xdata(), per_kpa * undrained.p)
    np.testing.assert_allclose(path_line.get_ydata(), per_kpa * undrained.deviator)
    (u_line, *_) = plot.excess_pore_pressure(undrained, stress_unit=unit).axes[0].get_lines()
    np.testing.assert_allclose(u_line.get_ydata(), per_kpa * undrained.excess_pore_pressure)


def test_an_unknown_stress_unit_is_refused(cam_clay_results):
    with pytest.raises(ValueError, match=r"Unknown stress unit 'psi'"):
        plot.summary(cam_clay_results[1], stress_unit="psi")
