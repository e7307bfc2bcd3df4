"""Calibration against lab tests: recovery of the generating parameters of the shipped
synthetic data set, residuals, failures of trial parameter sets, argument checks; what cannot be
a fit is refused, and what the fit does with the data (rows without values, points beyond the
program, quantities that repeat one another) is said in the result."""

import dataclasses
import math
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import abstract_lab
import abstract_models
from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, Parameter, calibrate, read_lab_tests
from abstract_lab.calibrate import curve_residuals as residuals_of
from abstract_lab.scaleout import Outcome

DATA = Path(__file__).resolve().parents[3] / "examples" / "data"
TRUE = {"M": 0.95, "lam": 0.18, "kappa": 0.035, "pc0": 400.0}  # examples/data/make_synthetic_clay.py
FACTORY = ModelFactory(ModifiedCamClay, nu=0.25, preconsolidation="pc0")
# The data's own equations (void ratio updated with the volumetric strain) in the native model,
# which agrees with the Python class that wrote the data (test_native_driver.py) and runs a
# fit of every test in seconds rather than minutes.
NATIVE_UPDATED = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")


@pytest.fixture(scope="module")
def tests():
    return read_lab_tests(DATA)


@pytest.fixture(scope="module")
def fit(tests):
    # Starts 30 % off, in both directions; kappa and pc0 on a log scale.
    parameters = {
        "M": (TRUE["M"] * 1.3, 0.3, 3.0),
        "lam": (TRUE["lam"] * 0.7, 0.02, 0.6),
        "kappa": (TRUE["kappa"] * 1.3, 0.002, 0.2, True),
        "pc0": (TRUE["pc0"] * 1.3, 20.0, 5000.0, True),
    }
    # Every measured quantity, as by default: the data set's p' and void ratios repeat other
    # curves, which calibrate warns about.
    with pytest.warns(UserWarning, match="counts the same information twice"):
        return calibrate(NATIVE_UPDATED, parameters, tests, progress=False)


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
    assert np.sqrt(np.mean(fit.residuals**2)) == pytest.approx(0.01, rel=0.2)
    assert fit.optimum_failures == []


def test_fit_plot_shows_every_test_and_quantity_with_strains_in_percent_and_the_stress_paths(fit, tmp_path):
    import matplotlib

    matplotlib.use("Agg")
    figure = fit.plot(tmp_path / "fit.png")
    panels = [ax for ax in figure.axes if ax.get_visible() and ax.axison]
    assert len(panels) == sum(len(q) for q in fit.quantities.values()) + len(fit.tests)
    assert (tmp_path / "fit.png").stat().st_size > 10_000
    n_cols = max(len(q) for q in fit.quantities.values()) + 1
    with_paths = 0
    for row, test in enumerate(fit.tests):
        first = figure.axes[row * n_cols]
        measured, computed = first.lines
        x = np.asarray(test.data[test.abscissa], dtype=float)
        if test.abscissa == "axial_strain":
            np.testing.assert_allclose(measured.get_xdata(), 100.0 * x)
            np.testing.assert_allclose(computed.get_xdata(), 100.0 * fit.curves[test.name]["axial_strain"])
            assert first.get_xlabel() == "axial strain [%]"
        path = figure.axes[row * n_cols + n_cols - 1]
        assert path.get_title() == f"{test.name}: stress path"
        assert (path.get_xlabel(), path.get_ylabel()) == ("p' [kPa]", "q [kPa]")
        np.testing.assert_array_equal(path.lines[-1].get_xdata(), fit.curves[test.name]["p"])
        np.testing.assert_array_equal(path.lines[-1].get_ydata(), fit.curves[test.name]["q"])
        assert path.get_xlim()[0] == 0.0
        if {"p", "q"} <= set(test.measured):
            with_paths += 1
            np.testing.assert_array_equal(path.lines[0].get_xdata(), test.data["p"])
            np.testing.assert_array_equal(path.lines[0].get_ydata(), test.data["q"])
        elif test.kind == "oedometer":  # from both effective stresses
            with_paths += 1
            axial, radial = test.data["axial_stress"], test.data["radial_stress"]
            np.testing.assert_allclose(path.lines[0].get_xdata(), (axial + 2.0 * radial) / 3.0, rtol=1e-14)
            np.testing.assert_allclose(path.lines[0].get_ydata(), axial - radial, rtol=1e-14)
    assert with_paths == 7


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
    result = calibrate(
        Picky(), {"M": (1.19, 0.5, 3.0)}, chosen, quantities=["q", "pore_pressure"], diff_step=0.05, progress=False
    )
    assert result.parameters["M"] == pytest.approx(TRUE["M"], rel=0.01)
    assert result.failures and all("too large" in message for _, message in result.failures)
    assert all(values["M"] > 1.2 for values, _ in result.failures)


@pytest.mark.parametrize(
    "parameters, message",
    [
        ({}, "at least one parameter"),
        ({"M": (2.0, 0.5, 1.5)}, "start value 2.0 lies outside its bounds"),
        ({"M": (1.0, -1.0, 2.0, True)}, "log-scaled parameter needs positive bounds"),
        ({"M": (1.0, 2.0)}, "give start, \\(start, lower, upper\\)"),
    ],
)
def test_invalid_parameters_are_refused(tests, parameters, message):
    with pytest.raises(ValueError, match=message):
        calibrate(FACTORY, parameters, tests[:1])


def test_parameter_objects_and_missing_measurements():
    assert Parameter("pc0", 300.0, 10.0, 1e4, log=True).to_value(np.log(300.0)) == pytest.approx(300.0)
    bare = LabTest.create("bare", "oedometer", p0=100.0, e0=1.0, axial_strain=0.1)
    with pytest.raises(ValueError, match="bare: the lab test has no measured curves"):
        abstract_lab.calibrate(FACTORY, {"M": 1.0}, [bare])


# ---------------------------------------------------------------------------------------------
# Small fits on the native model (fast): M of noise-free curves computed for M = 1.1.

NATIVE = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, lam=0.2, kappa=0.04, pc=200.0, preconsolidation="pc")


def undrained(data=None, name="CIU", **program):
    program = {"axial_strain": 0.1, "n_steps": 20, **program}
    return LabTest.create(name, "undrained_triaxial", p0=150.0, e0=0.9, data=data, **program)


@pytest.fixture(scope="module")
def measured():
    """q, p' and u every second increment to 10 % axial strain (increments of 0.5 %)."""
    test = undrained()
    curves = test.curves(test.run(NATIVE({"M": 1.1}, test)))
    return curves.iloc[2::2][["axial_strain", "q", "p", "pore_pressure"]].reset_index(drop=True)


def test_rows_without_values_are_left_out_and_a_short_program_is_extended_as_the_notes_say(measured):
    data = measured[["axial_strain", "q", "pore_pressure"]].copy()
    data.loc[3, "q"] = np.nan
    data.loc[6, "axial_strain"] = np.nan
    # The program stops at half the measured range: extended to 10 % with increments of the same size.
    fit = calibrate(NATIVE, {"M": (0.9, 0.5, 2.0)}, [undrained(data, axial_strain=0.05, n_steps=10)], progress=False)
    assert fit.success and fit.parameters["M"] == pytest.approx(1.1, rel=1e-6)
    assert fit.tests[0].program == {"axial_strain": pytest.approx(0.1), "n_steps": 20}
    assert fit.curves["CIU"]["axial_strain"].iloc[-1] == pytest.approx(0.1)
    assert fit.residuals.size == (10 - 2) + (10 - 1)
    notes = "\n".join(fit.notes)
    assert "2 of 10 rows have no value of q or of axial_strain (NaN) and are left out of its fit: rows 3, 6" in notes
    assert "1 of 10 rows have no value of pore_pressure" in notes and "rows 6 (counting" in notes
    assert "the program ends at axial_strain = 0.05 but the measurements reach 0.1" in notes


class Native:
    """The native model for M; the parameter "ignored" changes nothing."""

    def __call__(self, parameters, test):
        return NATIVE({"M": parameters["M"]}, test)


@pytest.mark.parametrize(
    "change, error, message",
    [
        (
            dict(data=lambda d: d.assign(axial_strain=-d["axial_strain"])),
            ValueError,
            r"CIU: measured axial_strain at rows \[0, 1, 2, .*lies before the start of the test",
        ),
        (
            dict(data=lambda d: d.assign(q=np.nan, pore_pressure=np.nan)),
            ValueError,
            "CIU: no measured row with a value",
        ),
        (
            dict(
                factory=ModelFactory(
                    abstract_models.ModifiedCamClay, nu=0.25, lam=0.2, kappa=0.04, preconsolidation="pc"
                )
            ),
            TypeError,
            "the preconsolidation pressure 'pc' is neither a parameter nor a fixed argument",
        ),
        (
            dict(factory=ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, lam=0.04, kappa=0.2, pc=200.0)),
            ValueError,
            r"every test fails at the start values \{'M': 0.9\}.*lambda > kappa > 0",
        ),
        (dict(subincrement_tolerance=-1.0), ValueError, "subincrement_tolerance must be a positive number"),
        (dict(subincrement_tolerance="tight"), ValueError, "got subincrement_tolerance='tight'"),
    ],
)
def test_what_cannot_be_a_fit_is_refused_at_once(measured, change, error, message):
    data = change.pop("data", lambda d: d)(measured[["axial_strain", "q", "pore_pressure"]])
    factory = change.pop("factory", NATIVE)
    with pytest.raises(error, match=message):
        calibrate(factory, {"M": (0.9, 0.5, 2.0)}, [undrained(data)], progress=False, **change)


class Untouchable:
    """A factory that must not be called: the arguments are refused before any element test.
    Its model's preconsolidation argument is "pc", as in NATIVE."""

    preconsolidation = "pc"

    def __call__(self, parameters, test):
        raise AssertionError("an element test ran")


@pytest.mark.parametrize(
    "options, error, message",
    [
        (
            dict(weights={"qq": 100.0}),
            ValueError,
            r"weights: 'qq' is not a fitted quantity, so its weight would be ignored; the fitted quantities are "
            r"\['pore_pressure', 'q'\]",
        ),
        (
            dict(weights={"q": 2.0, "pore_pressure": -1.0}),
            ValueError,
            r"weights: the weight of 'pore_pressure' must be a finite number >= 0 \(a factor of its residuals\); got -1.0",
        ),
        (
            dict(weights={"q": math.nan}),
            ValueError,
            r"weights: the weight of 'q' must be a finite number >= 0 .*got nan",
        ),
        (dict(weights={"q": "2"}), TypeError, r"weights: the weight of 'q' must be a number; got '2' \(str\)"),
        (
            dict(weights={"CIU": {"p": 2.0}}),
            ValueError,
            r"weights\['CIU'\]: 'p' is not a fitted quantity, so its weight would be ignored; CIU fits \['q', "
            r"'pore_pressure'\]",
        ),
        (
            dict(weights={"CIX": {"q": 2.0}}),
            ValueError,
            r"weights by test name: \['CIX'\] name no test; the tests are "
            r"\['CIU'\]",
        ),
        (dict(weights=[2.0]), TypeError, r"weights must be a mapping of quantity to factor"),
        (dict(n_steps=0), ValueError, r"n_steps must be at least 1; got 0"),
        (dict(n_steps=True), TypeError, r"n_steps must be None \(each test's own program\) or an int; got True"),
        (
            dict(diff_step=0.0),
            ValueError,
            r"diff_step must be a positive finite number \(the step of the internal "
            r"variables\); got 0.0",
        ),
        (dict(diff_step=math.nan), ValueError, r"diff_step must be a positive finite number .*got nan"),
        (dict(diff_step="1e-3"), TypeError, r"diff_step must be a number .*got '1e-3' \(str\)"),
        (
            dict(failure_residual="10"),
            TypeError,
            r"failure_residual must be a number \(the residual of a point a "
            r"failed trial does not reach\); got '10' \(str\)",
        ),
    ],
)
def test_unusable_options_are_refused_before_any_element_test_runs(measured, options, error, message):
    data = measured[["axial_strain", "q", "pore_pressure"]]
    with pytest.raises(error, match=message):
        calibrate(Untouchable(), {"M": (0.9, 0.5, 2.0)}, [undrained(data)], progress=False, **options)


def test_weights_by_test_and_quantity_weigh_the_residuals(measured):
    data = measured[["axial_strain", "q", "pore_pressure"]]
    tests = [undrained(data), undrained(data, name="CIU_2")]
    plain = calibrate(NATIVE, {"M": (0.9, 0.5, 2.0)}, tests, progress=False, max_nfev=1)
    weighted = calibrate(
        NATIVE, {"M": (0.9, 0.5, 2.0)}, tests, weights={"CIU_2": {"pore_pressure": 3.0}}, progress=False, max_nfev=1
    )
    # Residuals of CIU (q, then u), then of CIU_2 (q, then u): only CIU_2's u three times as large.
    factors = np.repeat([1.0, 1.0, 1.0, 3.0], len(data))
    np.testing.assert_allclose(weighted.residuals, factors * plain.residuals, rtol=1e-12)


def test_a_preconsolidation_pressure_every_test_sets_is_not_fitted(measured):
    data = measured[["axial_strain", "q", "pore_pressure"]]
    own = [
        LabTest.create(
            "CIU_a", "undrained_triaxial", p0=150.0, e0=0.9, pc0=300.0, axial_strain=0.1, n_steps=20, data=data
        ),
        LabTest.create(
            "CIU_b", "undrained_triaxial", p0=150.0, e0=0.9, ocr=2.0, axial_strain=0.1, n_steps=20, data=data
        ),
    ]
    with pytest.raises(
        ValueError,
        match=r"calibrate: 'pc' cannot be identified: every test gives its specimen's "
        r"preconsolidation pressure \(pc0 or ocr of the LabTest\).*fit a common "
        r"overconsolidation ratio",
    ):
        calibrate(Untouchable(), {"M": (0.9, 0.5, 2.0), "pc": (250.0, 100.0, 1000.0)}, own, progress=False)
    # One test without its own value identifies it: the fit runs.
    fit = calibrate(
        NATIVE,
        {"M": (0.9, 0.5, 2.0), "pc": (250.0, 160.0, 1000.0)},
        [own[0], undrained(data)],
        progress=False,
        max_nfev=2,
    )
    assert math.isfinite(fit.standard_errors["pc"])


def test_a_test_failing_at_the_optimum_and_a_parameter_without_effect_are_said(measured):
    data = measured[["axial_strain", "q"]]
    # Starts beyond the yield surface (q = 300 kPa at p' = 200 kPa): fails for every M.
    outside = LabTest.create(
        "outside", "undrained_triaxial", initial_stress=[400.0, 100.0], e0=0.9, axial_strain=0.1, n_steps=20, data=data
    )
    fit = calibrate(
        Native(), {"M": (0.9, 0.5, 2.0), "ignored": (1.0, 0.1, 10.0)}, [undrained(data), outside], progress=False
    )
    assert fit.parameters["M"] == pytest.approx(1.1, rel=1e-6)
    assert not fit.success and "1 of 2 tests fail at the optimum" in fit.message
    assert len(fit.optimum_failures) == 1 and fit.optimum_failures[0].startswith("outside: ")
    assert math.isfinite(fit.standard_errors["M"]) and fit.standard_errors["ignored"] == math.inf
    assert fit.confidence_intervals["ignored"] == (-math.inf, math.inf)
    assert any("do not depend on ['ignored']" in note for note in fit.notes)


def test_calibration_results_compare_equal_by_content(measured):
    data = measured[["axial_strain", "q"]]
    # The parameter without effect leaves NaN in the correlations, which equal themselves.
    parameters = {"M": (0.9, 0.5, 2.0), "ignored": (1.0, 0.1, 10.0)}
    first = calibrate(Native(), parameters, [undrained(data)], progress=False, max_nfev=2)
    again = calibrate(Native(), parameters, [undrained(data)], progress=False, max_nfev=2)
    assert first.correlation.isna().any().any()
    assert first == again and not first != again
    longer = calibrate(Native(), parameters, [undrained(data)], progress=False, max_nfev=3)
    assert first != longer
    assert first != dataclasses.replace(first, notes=first.notes + ["another note"])
    assert first != dataclasses.replace(first, curves={"CIU": first.curves["CIU"].iloc[:-1]})
    assert (first == "a fit") is False
    with pytest.raises(TypeError, match="unhashable"):
        hash(first)


@pytest.fixture(scope="module")
def offset_fit(measured):
    """A fit of M to q with a known wavy offset (so neither RMSE nor R2 is trivial) and u, and
    a test that fails for every M (none of its points is reached)."""
    data = measured[["axial_strain", "q", "pore_pressure"]].copy()
    data["q"] += 4.0 * np.sin(40.0 * data["axial_strain"])
    outside = LabTest.create(
        "outside",
        "undrained_triaxial",
        initial_stress=[400.0, 100.0],
        e0=0.9,
        axial_strain=0.1,
        n_steps=20,
        data=data[["axial_strain", "q"]],
    )
    return calibrate(NATIVE, {"M": (0.9, 0.5, 2.0)}, [undrained(data), outside], progress=False)


def test_goodness_of_fit_and_the_comparison_table_follow_their_definitions(offset_fit):
    fit = offset_fit
    ciu = fit.tests[0]
    # The computed curves anew at the fitted M, interpolated at the measured strains.
    model_curves = ciu.curves(ciu.run(NATIVE(fit.parameters, ciu)))
    x = ciu.data["axial_strain"].to_numpy()
    table = fit.comparison()
    assert list(table.columns) == ["test", "quantity", "abscissa", "x", "measured", "computed", "residual"]
    goodness = fit.goodness_of_fit()
    for quantity in ("q", "pore_pressure"):
        y = ciu.data[quantity].to_numpy()
        computed = np.interp(x, model_curves["axial_strain"], model_curves[quantity])
        rows = table[(table["test"] == "CIU") & (table["quantity"] == quantity)]
        np.testing.assert_allclose(rows["x"], x, rtol=0, atol=0)
        np.testing.assert_allclose(rows["computed"], computed, rtol=1e-12)
        np.testing.assert_allclose(rows["residual"], computed - y, rtol=1e-9, atol=1e-9)
        row = goodness.loc[("CIU", quantity)]
        rmse = np.sqrt(np.mean((computed - y) ** 2))
        r2 = 1.0 - np.sum((computed - y) ** 2) / np.sum((y - y.mean()) ** 2)
        assert (row["n_points"], row["n_not_reached"]) == (len(x), 0)
        assert row["rmse"] == pytest.approx(rmse, rel=1e-9) and row["r2"] == pytest.approx(r2, rel=1e-9)
        assert row["nrmse"] == pytest.approx(rmse / (y.max() - y.min()), rel=1e-9)
    assert 2.0 < goodness.loc[("CIU", "q"), "rmse"] < 4.0 and 0.5 < goodness.loc[("CIU", "q"), "r2"] < 1.0
    # The test that fails everywhere: no point reached, so no figures.
    outside = goodness.loc[("outside", "q")]
    assert (outside["n_points"], outside["n_not_reached"]) == (len(x), len(x))
    assert math.isnan(outside["rmse"]) and math.isnan(outside["r2"])
    assert table[table["test"] == "outside"]["computed"].isna().all()


def test_calibration_results_export_to_csv_and_xlsx(offset_fit, tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    offset_fit.export(tmp_path / "fit.csv")
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "fit.csv"), offset_fit.comparison())
    offset_fit.export(str(tmp_path / "fit.xlsx"))
    book = openpyxl.load_workbook(tmp_path / "fit.xlsx")
    assert book.sheetnames == ["parameters", "goodness_of_fit", "comparison"]
    parameters = list(book["parameters"].iter_rows(values_only=True))
    assert parameters[0] == ("parameter", "value", "standard_error", "lower_95", "upper_95")
    assert parameters[1][0] == "M" and parameters[1][1] == pytest.approx(offset_fit.parameters["M"], rel=1e-15)
    comparison = list(book["comparison"].iter_rows(values_only=True))
    assert comparison[0] == ("test", "quantity", "abscissa", "x", "measured", "computed", "residual")
    assert len(comparison) == 1 + len(offset_fit.comparison())
    goodness = list(book["goodness_of_fit"].iter_rows(values_only=True))
    assert goodness[0] == ("test", "quantity", "n_points", "n_not_reached", "rmse", "nrmse", "r2")
    assert goodness[1][:2] == ("CIU", "q")
    with pytest.raises(ValueError, match=r"export: path '.*fit.txt' must end in .csv or .xlsx; got the suffix '.txt'"):
        offset_fit.export(tmp_path / "fit.txt")
    assert not (tmp_path / "fit.txt").exists()


def test_quantities_that_repeat_one_another_are_warned_about(measured):
    with pytest.warns(UserWarning, match=r"CIU: an undrained test's excess pore pressure follows from q and p'"):
        fit = calibrate(NATIVE, {"M": (0.9, 0.5, 2.0)}, [undrained(measured)], progress=False, max_nfev=1)
    assert any("counts the same information twice" in note for note in fit.notes)


def test_subincrement_tolerance_reaches_the_element_tests():
    drained = LabTest.create(
        "CID",
        "drained_triaxial",
        p0=150.0,
        e0=0.9,
        axial_strain=0.1,
        n_steps=4,
        data={"axial_strain": [0.05, 0.1], "q": [150.0, 200.0]},
    )
    fit = calibrate(NATIVE, {"M": (1.1, 0.5, 2.0)}, [drained], subincrement_tolerance=None, progress=False, max_nfev=1)
    model = NATIVE(fit.parameters, drained)
    coarse = drained.curves(drained.run(model, subincrement_tolerance=None))
    pd.testing.assert_frame_equal(fit.curves["CID"], coarse)
    fine = drained.curves(drained.run(NATIVE(fit.parameters, drained)))
    assert not np.allclose(fine["q"], coarse["q"], rtol=1e-6)
