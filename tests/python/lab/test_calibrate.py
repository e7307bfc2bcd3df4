"""Calibration against lab tests: recovery of the generating parameters of the shipped
synthetic data set, residuals, failures of trial parameter sets, argument checks."""

from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import abstract_lab
from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, Parameter, calibrate, read_lab_tests
from abstract_lab.calibrate import test_residuals as residuals_of
from abstract_lab.scaleout import Outcome

DATA = Path(__file__).resolve().parents[3] / "examples" / "data"
TRUE = {"M": 0.95, "lam": 0.18, "kappa": 0.035, "pc0": 400.0}  # examples/data/make_synthetic_clay.py
FACTORY = ModelFactory(ModifiedCamClay, nu=0.25, preconsolidation="pc0")


@pytest.fixture(scope="module")
def tests():
    return read_lab_tests(DATA)


@pytest.fixture(scope="module")
def fit(tests):
    # Starts 30 % off, in both directions; kappa and pc0 on a log scale.
    parameters = {"M": (TRUE["M"] * 1.3, 0.3, 3.0), "lam": (TRUE["lam"] * 0.7, 0.02, 0.6),
                  "kappa": (TRUE["kappa"] * 1.3, 0.002, 0.2, True), "pc0": (TRUE["pc0"] * 1.3, 20.0, 5000.0, True)}
    return calibrate(FACTORY, parameters, tests, progress=False)


def test_fit_recovers_the_generating_parameters_with_intervals_that_contain_them(fit):
    assert fit.success
    for name, value in TRUE.items():
        assert fit.parameters[name] == pytest.approx(value, rel=0.02)
        lower, upper = fit.confidence_intervals[name]
        assert lower < value < upper, name
        assert 0.0 < fit.standard_errors[name] < 0.01 * value
    corr = fit.correlation.to_numpy()
    np.testing.assert_allclose(np.diag(corr), 1.0)
    np.testing.assert_allclose(corr, corr.T)
    assert list(fit.summary().index) == list(TRUE)
    # 1 % noise of each curve's scale: the normalised residuals' RMS is about 0.01.
    assert np.sqrt(np.mean(fit.residuals ** 2)) == pytest.approx(0.01, rel=0.2)
    assert fit.optimum_failures == []


def test_fit_plot_shows_every_test_and_quantity(fit, tmp_path):
    import matplotlib

    matplotlib.use("Agg")
    figure = fit.plot(str(tmp_path / "fit.png"))
    panels = [ax for ax in figure.axes if ax.get_visible() and ax.axison]
    assert len(panels) == sum(len(q) for q in fit.quantities.values())
    assert (tmp_path / "fit.png").stat().st_size > 10_000


def line_test():
    data = pd.DataFrame({"axial_strain": [0.0, 0.1, 0.2, 0.3], "q": [0.0, 10.0, 20.0, 30.0]})
    return LabTest.create("line", "drained_triaxial", p0=100.0, e0=1.0, axial_strain=0.3, data=data)


def test_residuals_interpolate_at_the_measured_points_and_penalise_what_was_not_reached():
    test = line_test()
    # A computed curve q = 120 eps on a coarser grid that stops at eps = 0.25 (a failed path).
    curves = pd.DataFrame({"axial_strain": [0.0, 0.125, 0.25], "q": [0.0, 15.0, 30.0]})
    r = residuals_of(test, Outcome(curves, False, "failed"), ["q"], {"q": 30.0}, {"q": 2.0}, 10.0)
    # (120 eps - 100 eps) / 30 at eps = 0, 0.1, 0.2, times the weight 2; 10 x 2 beyond the curve.
    np.testing.assert_allclose(r, [0.0, 2.0 / 30.0 * 2.0, 4.0 / 30.0 * 2.0, 20.0])
    no_model = residuals_of(test, Outcome(None, False, "refused"), ["q"], {"q": 30.0}, {}, 10.0)
    np.testing.assert_array_equal(no_model, [10.0] * 4)


class Picky:
    """A model factory that refuses M above 1.2, as a model's own parameter check would."""

    def __call__(self, parameters, test):
        if parameters["M"] > 1.2:
            raise ValueError(f"M = {parameters['M']} is too large")
        return ModifiedCamClay(nu=0.25, lam=0.18, kappa=0.035, pc0=max(400.0, test.p0), e0=test.e0, **parameters)


def test_trial_parameters_that_fail_are_penalised_and_reported_not_raised(tests):
    chosen = [t for t in tests if t.name in ("CIU_p200", "CIU_p600")]
    result = calibrate(Picky(), {"M": (1.19, 0.5, 3.0)}, chosen, diff_step=0.05, progress=False)
    assert result.parameters["M"] == pytest.approx(TRUE["M"], rel=0.01)
    assert result.failures and all("too large" in message for _, message in result.failures)
    assert all(values["M"] > 1.2 for values, _ in result.failures)


@pytest.mark.parametrize("parameters, message", [
    ({}, "at least one parameter"),
    ({"M": (2.0, 0.5, 1.5)}, "start value 2.0 lies outside its bounds"),
    ({"M": (1.0, -1.0, 2.0, True)}, "log-scaled parameter needs positive bounds"),
    ({"M": (1.0, 2.0)}, "give start, \\(start, lower, upper\\)"),
])
def test_invalid_parameters_are_refused(tests, parameters, message):
    with pytest.raises(ValueError, match=message):
        calibrate(FACTORY, parameters, tests[:1])


def test_parameter_objects_and_missing_measurements():
    assert Parameter("pc0", 300.0, 10.0, 1e4, log=True).to_value(np.log(300.0)) == pytest.approx(300.0)
    bare = LabTest.create("bare", "oedometer", p0=100.0, e0=1.0, axial_strain=0.1)
    with pytest.raises(ValueError, match="bare: the lab test has no measured curves"):
        abstract_lab.calibrate(FACTORY, {"M": 1.0}, [bare])
