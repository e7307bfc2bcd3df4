"""Parameter studies in process: samples, summary figures against closed forms, failures
reported with their messages, sensitivities and what they cannot say, results compared."""

import inspect
import math
import sys
import types

import numpy as np
import pandas as pd
import pytest

import abstract_lab
import abstract_models
from abstract_lab import LabTest, ModelFactory, ModifiedCamClay, StudyResult, grid, latin_hypercube, study

# Modified Cam Clay with its void ratio updated, in the native model (the Python class of the
# same equations is checked against it and against SciPy elsewhere; Fragile below studies it).
FACTORY = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")


def undrained_nc(p0=300.0):
    # Normally consolidated (the factory raises pc0 to p0), 30 % axial strain: at critical state.
    return LabTest.create(f"CIU_{p0:g}", "undrained_triaxial", p0=p0, e0=0.9, axial_strain=0.3, n_steps=60)


def test_figures_of_undrained_tests_reach_the_closed_form_critical_state():
    samples = grid(M=[0.8, 1.2], lam=[0.15, 0.25], kappa=[0.03], pc0=[100.0])
    tests = [undrained_nc(300.0), undrained_nc(150.0)]
    result = study(FACTORY, samples, tests, curves=True, progress=False)
    frame = result.frame
    assert len(frame) == 8 and list(frame[["sample", "test"]].iloc[1]) == [0, "CIU_150"]
    assert not frame["failed"].any() and (frame["message"] == "").all()
    # Undrained Modified Cam Clay from a normally consolidated state: v constant, so
    # kappa ln(p'/p0) + (lambda - kappa) ln(pc/pc0) = 0 with pc = 2 p' at critical state:
    # p'_cs = p0 2^-(lambda-kappa)/lambda, q_cs = M p'_cs.
    p0 = frame["test"].map({"CIU_300": 300.0, "CIU_150": 150.0})
    p_cs = p0 * 2.0 ** (-(frame["lam"] - frame["kappa"]) / frame["lam"])
    np.testing.assert_allclose(frame["final_p"], p_cs, rtol=2e-3)
    np.testing.assert_allclose(frame["final_q"], frame["M"] * p_cs, rtol=2e-3)
    np.testing.assert_allclose(frame["final_volumetric_strain"], 0.0, atol=1e-12)
    np.testing.assert_allclose(frame["final_void_ratio"], 0.9, rtol=1e-12)
    assert (frame["peak_q"] >= frame["final_q"]).all() and (frame["n_steps_completed"] == 60).all()
    curves = result.curves
    assert len(curves) == 8 * 61
    last = curves.groupby(["sample", "test"], sort=False).tail(1)
    np.testing.assert_array_equal(last["q"].to_numpy(), frame["final_q"].to_numpy())


class Fragile:
    """A factory whose model refuses kappa >= lambda (the model's own check) and M above 1.5."""

    def __call__(self, parameters, test):
        if parameters["M"] > 1.5:
            raise ValueError(f"M = {parameters['M']:g} out of range")
        return ModifiedCamClay(nu=0.25, e0=test.e0, pc0=max(100.0, test.p0), **parameters)


def test_failing_samples_are_reported_with_their_messages_and_the_rest_completes():
    samples = [
        {"M": 1.0, "lam": 0.2, "kappa": 0.03},
        {"M": 1.0, "lam": 0.02, "kappa": 0.03},  # kappa >= lambda: refused by the model
        {"M": 2.0, "lam": 0.2, "kappa": 0.03},  # refused by the factory
        {"M": 0.9, "lam": 0.2, "kappa": 0.03},
    ]
    result = study(Fragile(), samples, [undrained_nc(200.0)], progress=False)
    frame = result.frame
    assert list(frame["failed"]) == [False, True, True, False]
    assert "kappa must be smaller than lambda" in frame["message"][1]
    assert "M = 2 out of range" in frame["message"][2]
    assert frame.loc[[1, 2], "peak_q"].isna().all() and (frame.loc[[1, 2], "n_steps_completed"] == 0).all()
    assert frame.loc[[0, 3], "final_q"].notna().all()
    assert list(result.failures["sample"]) == [1, 2]


def test_latin_hypercube_fills_its_bounds_reproducibly():
    samples = latin_hypercube({"M": (0.8, 1.2), "pc0": (100.0, 1000.0)}, 40, seed=3, log=["pc0"])
    again = latin_hypercube({"M": (0.8, 1.2), "pc0": (100.0, 1000.0)}, 40, seed=3, log=["pc0"])
    pd.testing.assert_frame_equal(samples, again)
    # One sample in each of the 40 equal strata of each (log-)range.
    strata_M = np.floor((samples["M"] - 0.8) / 0.4 * 40).astype(int)
    strata_pc = np.floor(np.log10(samples["pc0"] / 100.0) * 40).astype(int)
    assert sorted(strata_M) == list(range(40)) and sorted(strata_pc) == list(range(40))


def test_sensitivity_attributes_the_spread_to_the_parameter_that_causes_it():
    # At critical state q depends on M (and lambda, kappa) but not on Poisson's ratio.
    samples = latin_hypercube({"M": (0.8, 1.2), "nu": (0.1, 0.4)}, 16, seed=1)
    factory = ModelFactory(
        abstract_models.ModifiedCamClay, lam=0.2, kappa=0.04, pc0=100.0, void_ratio="updated", preconsolidation="pc0"
    )
    result = study(factory, samples, [undrained_nc(200.0)], progress=False)
    shares = result.sensitivity(["final_q"]).loc[("CIU_200", "final_q")]
    assert shares["R2"] == pytest.approx(1.0, abs=1e-3)
    assert shares["M"] == pytest.approx(1.0, abs=2e-3) and shares["nu"] < 1e-3


class Untouchable:
    """A factory that must not be called: the arguments are refused before any element test."""

    def __call__(self, parameters, test):
        raise AssertionError("an element test ran")


def test_signed_sensitivities_of_a_linear_response_are_its_standardised_slopes():
    # y = 3 a - 2 b + 5 on a full grid (a and b uncorrelated): beta_a = 3 std(a) / std(y),
    # beta_b = -2 std(b) / std(y), std(y) = sqrt(9 var(a) + 4 var(b)), R2 = 1.
    samples = grid(a=[0.0, 1.0, 2.0, 3.0], b=[10.0, 20.0, 40.0])
    y = 3.0 * samples["a"] - 2.0 * samples["b"] + 5.0
    frame = samples.assign(sample=range(len(samples)), test="T", final_q=y, failed=False, message="")
    row = StudyResult(frame, ["a", "b"]).sensitivity(["final_q"]).loc[("T", "final_q")]
    std_a, std_b = np.std([0.0, 1.0, 2.0, 3.0]), np.std([10.0, 20.0, 40.0])
    std_y = math.sqrt(9.0 * std_a**2 + 4.0 * std_b**2)
    assert row["src_a"] == pytest.approx(3.0 * std_a / std_y, rel=1e-12)
    assert row["src_b"] == pytest.approx(-2.0 * std_b / std_y, rel=1e-12)
    assert (row["a"], row["b"]) == pytest.approx((row["src_a"] ** 2, row["src_b"] ** 2), rel=1e-12)
    assert row["R2"] == pytest.approx(1.0, rel=1e-12) and row["note"] == ""
    assert list(row.index) == ["a", "b", "src_a", "src_b", "R2", "note"]


@pytest.mark.parametrize(
    "samples, options, error, message",
    [
        ([], {}, ValueError, "at least one sample"),
        ({"test": [1.0]}, {}, ValueError, r"Parameter names \['test'\] clash"),
        (
            [1, 2],
            {},
            TypeError,
            r"samples must be a DataFrame, a mapping of parameter name to values or a list of "
            r"mappings of parameter name to value; item 0 is 1 \(int\)",
        ),
        (0.9, {}, TypeError, r"samples must be a DataFrame.*; got 0.9 \(float\)"),
        ([{1: 0.9}], {}, TypeError, r"samples: parameter names must be strings .*; got \[1\]"),
        ([{"M": "high"}], {}, ValueError, r"samples: the values of parameter 'M' must be numbers; got \['high'\]"),
        ([{"M": 0.9}], dict(n_steps=0), ValueError, r"n_steps must be at least 1; got 0"),
        (
            [{"M": 0.9}],
            dict(n_steps=10.0),
            TypeError,
            r"n_steps must be None \(each test's own program\) or an int; "
            r"got 10.0 \(float\)",
        ),
    ],
)
def test_invalid_samples_are_refused(samples, options, error, message):
    with pytest.raises(error, match=message):
        study(Untouchable(), samples, [undrained_nc()], progress=False, **options)


def test_study_plot(tmp_path):
    import matplotlib

    matplotlib.use("Agg")
    samples = grid(M=[0.9, 1.1], lam=[0.2], kappa=[0.03], pc0=[100.0])
    result = study(FACTORY, samples, [undrained_nc(200.0)], progress=False)
    figure = result.plot(path=str(tmp_path / "study.png"))
    assert len(figure.axes) == 3 * 4 and (tmp_path / "study.png").exists()
    assert not math.isnan(figure.axes[0].lines[0].get_ydata()[0])
    strains = result.plot(["axial_strain_at_peak_q"])
    assert strains.axes[0].get_ylabel() == "axial_strain_at_peak_q [%]"
    np.testing.assert_allclose(strains.axes[0].lines[0].get_ydata(), 100.0 * result.frame["axial_strain_at_peak_q"])


def test_progress_bar_counts_the_element_tests(capsys):
    samples = grid(M=[0.9, 1.0, 1.1], lam=[0.2], kappa=[0.03], pc0=[100.0])
    study(FACTORY, samples, [undrained_nc(200.0)], progress=True)
    err = capsys.readouterr().err
    assert "study" in err and "/3 " in err
    study(FACTORY, samples, [undrained_nc(200.0)], progress=False)
    assert capsys.readouterr().err == ""


# ---------------------------------------------------------------------------------------------
# Fast studies on the native model.

NATIVE = ModelFactory(abstract_models.ModifiedCamClay, kappa=0.04, pc=100.0, preconsolidation="pc")


def short_undrained(name="CIU", p0=200.0):
    return LabTest.create(name, "undrained_triaxial", p0=p0, e0=0.9, axial_strain=0.2, n_steps=20)


def test_sensitivity_says_why_a_row_has_no_numbers():
    samples = latin_hypercube({"M": (0.8, 1.2), "lam": (0.15, 0.25)}, 8, seed=2).assign(nu=0.25)
    # Starts beyond the yield surface: no sample succeeds on it.
    outside = LabTest.create(
        "outside", "undrained_triaxial", initial_stress=[700.0, 100.0], e0=0.9, axial_strain=0.2, n_steps=20
    )
    result = study(NATIVE, samples, [short_undrained(), outside], progress=False)
    shares = result.sensitivity(["final_q", "final_void_ratio"])
    ciu = shares.loc[("CIU", "final_q")]
    assert ciu["R2"] > 0.99 and ciu["M"] > 0.9 and 0.0 < ciu["lam"] < 0.1 and math.isnan(ciu["nu"])
    # q at critical state, M p'_cs, rises with M; p'_cs = p0 2^-(lambda-kappa)/lambda falls with lambda.
    assert ciu["src_M"] > 0.0 > ciu["src_lam"] and math.isnan(ciu["src_nu"])
    assert ciu["src_M"] ** 2 == pytest.approx(ciu["M"], rel=1e-12)
    assert ciu["note"] == "['nu'] do not vary"
    assert shares.loc[("CIU", "final_void_ratio"), "note"] == (
        "final_void_ratio is the same for every sample (0.9): no spread to attribute"
    )
    assert shares.loc[("outside", "final_q"), "note"] == "no sample succeeded on this test"
    assert shares.loc[[("CIU", "final_void_ratio"), ("outside", "final_q")], ["M", "lam", "R2"]].isna().all().all()
    failed = study(NATIVE, samples, [outside], progress=False)
    with pytest.raises(ValueError, match=r"No sample succeeded on any test \(8 element tests failed\).*outside"):
        failed.sensitivity()


def test_latin_hypercubes_are_decorrelated_and_correlated_samples_are_said():
    bounds = {"M": (0.8, 1.2), "lam": (0.15, 0.25), "nu": (0.1, 0.4)}
    for n, seed in [(12, 0), (16, 1), (40, 2)]:
        designs = [latin_hypercube(bounds, n, seed=seed, decorrelate=d).to_numpy() for d in (True, False)]
        r = [np.abs(np.corrcoef(x, rowvar=False)[np.triu_indices(3, 1)]).max() for x in designs]
        assert r[0] < 0.1 < r[1]  # a plain random design of this size is correlated
    # Samples where lambda rises with M: the shares cannot separate them, and the note says so.
    M = np.linspace(0.8, 1.2, 9)
    samples = pd.DataFrame({"M": M, "lam": 0.15 + 0.2 * (M - 0.8) + 0.02 * np.sin(7.0 * M), "nu": 0.25})
    shares = study(NATIVE, samples, [short_undrained()], progress=False).sensitivity(["final_q"])
    assert "parameters correlated in the samples (r = 0.9" in shares.loc[("CIU", "final_q"), "note"]
    assert "between M and lam" in shares.loc[("CIU", "final_q"), "note"]


def test_study_results_compare_equal_by_content():
    samples = grid(M=[0.9, 1.1], lam=[0.2], nu=[0.25])
    first = study(NATIVE, samples, [short_undrained()], curves=True, progress=False)
    again = study(NATIVE, samples, [short_undrained()], curves=True, progress=False)
    other = study(NATIVE, grid(M=[0.9, 1.2], lam=[0.2], nu=[0.25]), [short_undrained()], curves=True, progress=False)
    assert first == again and not first != again
    assert first != other and first != study(NATIVE, samples, [short_undrained()], progress=False)
    assert (first == "a study") is False


def test_subincrement_tolerance_reaches_the_element_tests_of_a_study():
    drained = LabTest.create("CID", "drained_triaxial", p0=150.0, e0=0.9, axial_strain=0.1, n_steps=4)
    samples = [{"M": 1.0, "lam": 0.2, "nu": 0.25}]
    curves = study(NATIVE, samples, [drained], curves=True, subincrement_tolerance=None, progress=False).curves
    coarse = drained.curves(drained.run(NATIVE(samples[0], drained), subincrement_tolerance=None))
    np.testing.assert_array_equal(curves["q"], coarse["q"])
    fine = drained.curves(drained.run(NATIVE(samples[0], drained)))
    assert not np.allclose(fine["q"], coarse["q"], rtol=1e-6)


def test_the_calibrate_and_study_modules_are_modules_that_call_their_functions():
    import abstract_lab.calibrate
    import abstract_lab.study

    for name in ("calibrate", "study"):
        module = getattr(abstract_lab, name)
        assert isinstance(module, types.ModuleType) and sys.modules[f"abstract_lab.{name}"] is module
        function = getattr(module, name)
        assert inspect.signature(module) == inspect.signature(function)
    assert abstract_lab.study.StudyResult is StudyResult
    # Callers of the functions keep working: abstract_lab.study(...) runs a study.
    result = abstract_lab.study(NATIVE, grid(M=[1.0], lam=[0.2], nu=[0.25]), [short_undrained()], progress=False)
    assert isinstance(result, StudyResult) and not result.frame["failed"].any()


def test_threads_of_a_study_give_the_same_results_and_bad_values_are_refused_first():
    samples = grid(M=[0.9, 1.1], lam=[0.2, 0.25], nu=[0.25])
    tests = [short_undrained(), short_undrained("CIU_300", 300.0)]
    one = study(NATIVE, samples, tests, curves=True, progress=False, threads=1)
    assert one == study(NATIVE, samples, tests, curves=True, progress=False, threads=2)
    for threads, error, message in [
        (1.5, TypeError, r"threads must be None \(one per CPU the process may run on\) or an int; got 1.5"),
        (0, ValueError, "threads must be at least 1; got 0"),
        (2**70, ValueError, "threads must be at most 4096"),
    ]:
        with pytest.raises(error, match=message):
            study(NATIVE, samples, tests, progress=False, threads=threads)
        with pytest.raises(error, match=message):
            abstract_lab.calibrate(NATIVE, {"M": 1.0}, tests, progress=False, threads=threads)
