"""abstract_lab.verify: no false alarm on the shipped models, every seeded fault named by its
check with a hint, the report's forms, and the one-line pytest helper."""

import copy

import numpy as np
import pytest

import abstract_models
import abstract_records
from abstract_lab import ModifiedCamClay, VonMises, verify
from abstract_lab.testing import assert_verified, verification_tests
from abstract_lab.verification import CHECKS, FAILED, NOT_APPLICABLE, PASSED

from support.faulty_models import FAULTS, cam_clay, curved_envelope, drucker_prager, von_mises

N = 8  # states drawn per verification: enough for every check, quick on Python models


class LabelledCamClay(abstract_models.ModifiedCamClay):
    """A Python subclass of a native model that redefines its yield function."""

    def compute_f(self, sigma_prime, state):
        return super().compute_f(sigma_prime, state)


def native_cam_clay(cls=abstract_models.ModifiedCamClay):
    model = cls(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


def rkdp(model):
    model.settings = abstract_records.Settings(method="RKDP")
    return model


SHIPPED = {
    "von Mises": von_mises,
    "native von Mises": lambda: abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=200.0, H=1e4),
    "Drucker-Prager": drucker_prager,
    "Cam clay, void ratio updated": cam_clay,
    "Cam clay, void ratio fixed, RKDP": lambda: rkdp(cam_clay(void_ratio="fixed")),
    "native Cam clay": native_cam_clay,
    "Python subclass of native Cam clay": lambda: native_cam_clay(LabelledCamClay),
}


@pytest.mark.parametrize("make", SHIPPED.values(), ids=SHIPPED.keys())
def test_shipped_models_pass(make):
    report = verify(make, n=N)
    assert report.ok, str(report)
    # the checks that apply to any elastoplastic model did run
    for name in ("derivatives", "elasticity", "yield_surface", "integration", "determinism"):
        assert report[name].status == PASSED, str(report)


class TangentCamClay(ModifiedCamClay):
    """K = v p'/kappa taken at the start of each increment (a tangent stiffness): a correct
    hypoelastic model whose one-increment results differ from fine ones at first order."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return super().compute_D_e(sigma_prime, np.zeros((3, 3)))


@pytest.mark.parametrize(
    "make, n, seed",
    [
        (native_cam_clay, 96, 5),
        (native_cam_clay, 96, 26),
        (native_cam_clay, 200, 6),
        (native_cam_clay, 200, 88),
        (native_cam_clay, 1000, 9),
        (cam_clay, 96, 5),
        (lambda: cam_clay(TangentCamClay), 48, 0),
    ],
    ids=[
        "native 96/5",
        "native 96/26",
        "native 200/6",
        "native 200/88",
        "native 1000/9",
        "Python 96/5",
        "tangent stiffness",
    ],
)
def test_cam_clay_passes_at_many_draws(make, n, seed):
    """Draws with surface states near the apex p' = 0, where K = v p'/kappa vanishes."""
    report = verify(make, n=n, seed=seed)
    assert report.ok, str(report)
    assert "elastic increments match 50 pieces" in report["integration"].summary, str(report)


@pytest.fixture(scope="module")
def compiled_example(tmp_path_factory):
    """The compiled Modified Cam Clay of examples/compiled_model.py, compiled into a folder of this module."""
    pytest.importorskip("numba")
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("ABSTRACT_JIT_CACHE_DIR", str(tmp_path_factory.mktemp("jit_cache")))
        import abstract_jit.models

        return abstract_jit.models.modified_cam_clay()


def test_compiled_example_passes(compiled_example):
    """As examples/compiled_model.py runs it: RKDP; verified as an instance."""
    model = rkdp(compiled_example(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0))
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    report = verify(model, n=N)
    assert report.ok, str(report)
    assert report["integration"].status == PASSED and report["determinism"].status == PASSED, str(report)
    assert "order 5" in report["integration"].summary or "order 4" in report["integration"].summary


@pytest.fixture(scope="module", params=FAULTS, ids=FAULTS.keys())
def fault(request):
    make, check, words = FAULTS[request.param]
    return verify(make, n=N), check, words


def test_seeded_fault_is_named_by_its_check(fault):
    report, check, words = fault
    assert not report.ok
    result = report[check]
    assert result.status == FAILED, str(report)
    assert words in result.hint, result.hint
    assert all(0 <= i < len(report.states) for i in result.failing)
    assert result.worst is not None and result.worst.sigma_prime is not None  # where it was found
    # the text and Markdown forms carry the verdict, the worst state and the hint
    text, markdown = str(report), report.to_markdown()
    assert "FAILED" in text and result.hint in text and "worst:" in text
    assert f"| {result.title} | **FAILED** |" in markdown and result.hint in markdown


def test_report_plot_marks_failing_states(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    report = verify(curved_envelope, n=N)
    ax = report.plot()
    labels = [text.get_text() for text in ax.texts]
    assert "yield_surface" in labels  # at the worst point found, a chord point outside the surface
    assert any(c.get_label() == "failing" for c in ax.collections)
    ax.figure.savefig(tmp_path / "report.png")
    matplotlib.pyplot.close(ax.figure)


def test_declared_non_convex_model_gets_a_note():
    report = verify(curved_envelope, n=N, convex=False)
    assert report["yield_surface"].status == PASSED
    assert any("not convex" in note for note in report["yield_surface"].notes), str(report)


def test_given_instance_is_left_unchanged_and_draws_are_reproducible():
    model = cam_clay()
    model.settings = abstract_records.Settings(STOL=1e-5)
    before = (model.get_sigma_prime_tilde(), model.get_state_variables(), copy.copy(model.settings))
    first, second = verify(model, n=4, seed=3), verify(model, n=4, seed=3)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), before[0])
    np.testing.assert_array_equal(model.get_state_variables(), before[1])
    assert model.settings == before[2] and first.settings.STOL == 1e-5
    assert len(first.states) == len(second.states)
    for a, b in zip(first.states, second.states):
        np.testing.assert_array_equal(a.sigma_prime, b.sigma_prime)
        np.testing.assert_array_equal(a.state, b.state)


class Unfinished(VonMises):
    def compute_f(self, sigma_prime, state):
        raise NotImplementedError("compute_f")


def start_outside():
    model = von_mises()
    model.set_sigma_prime_tilde([120.0, 0.0, 0.0, 0.0, 0.0, 0.0])  # q = 120 > sigma_y = 50
    return model


@pytest.mark.parametrize(
    "make, words",
    [(start_outside, "lies outside the yield surface"), (lambda: von_mises(Unfinished), "compute_f must accept")],
    ids=["start outside the surface", "compute_f raises"],
)
def test_no_state_to_draw(make, words):
    report = verify(make, n=N)
    assert report["yield_surface"].status == FAILED and words in report["yield_surface"].hint, str(report)
    assert all(report[name].status == NOT_APPLICABLE for name in CHECKS if name != "yield_surface")


def test_stresses_in_pascals_need_a_larger_FTOL():
    """f of the order of 1e8 cannot be brought within FTOL = 1e-8 by the drift correction."""
    report = verify(lambda: abstract_models.VonMises(E=2e11, nu=0.3, sigma_y=2.5e8, H=1e10), n=N)
    assert report["integration"].status == FAILED and "raise FTOL" in report["integration"].hint, str(report)
    assert report["derivatives"].status == report["hardening"].status == PASSED


def test_stress_at_the_apex_is_reported_not_failed():
    model = drucker_prager()
    apex = -model.k / model.eta
    report = verify(model, n=0, states=[[apex + 1e-9, apex, apex, 0.0, 0.0, 0.0]])
    assert report["derivatives"].status == PASSED
    assert any("within one finite-difference step" in note for note in report["derivatives"].notes)


def test_isotropy_when_declared():
    class Anisotropic(VonMises):
        """Stiffer in x: D_e does not rotate with the stress."""

        def compute_D_e(self, sigma_prime, Delta_epsilon):
            D = np.array(super().compute_D_e(sigma_prime, Delta_epsilon))
            D[0, 0] *= 2.0
            return D

    def make():
        return Anisotropic(E=2e4, nu=0.3, sigma_y=50.0, H=800.0)

    assert verify(make, n=4)["isotropy"].status == NOT_APPLICABLE
    declared = verify(make, n=4, isotropic=True)["isotropy"]
    assert declared.status == FAILED and "D_e" in declared.summary
    assert verify(von_mises, n=0, isotropic=False)["isotropy"].status == NOT_APPLICABLE

    class DeclaredIsotropic(Anisotropic):
        isotropic = True

    by_attribute = verify(lambda: DeclaredIsotropic(E=2e4, nu=0.3, sigma_y=50.0, H=800.0), n=4)["isotropy"]
    assert by_attribute.status == FAILED and "declared isotropic" in by_attribute.hint


def test_isotropic_form_of_D_e_with_2G_can_be_declared_cubic():
    twice = FAULTS["2G on the shear diagonal"][0]
    report = verify(twice, n=4)
    assert "2 times G" in report["isotropy"].worst.details, str(report)
    assert verify(twice, n=4, isotropic=False)["isotropy"].status == NOT_APPLICABLE


@pytest.mark.parametrize(
    "subject, options, error, words",
    [
        (42, {}, TypeError, "abstract.Elastoplastic"),
        (lambda: 42, {}, TypeError, "got int"),
        (lambda x: x, {}, TypeError, "without arguments"),
        (von_mises, {"n": -1}, ValueError, "n must be"),
        (von_mises, {"states": [([1.0] * 6, [1.0, 2.0])]}, ValueError, "1 state variables, got 2"),
        (von_mises, {"states": [[np.nan] * 6]}, ValueError, r"states\[0\]: the stress must be finite"),
        (
            von_mises,
            {"states": [[0.0] * 6, ([0.0] * 6, [np.inf])]},
            ValueError,
            r"states\[1\]: the state variables must be finite",
        ),
        (von_mises, {"states": [[0.0] * 5]}, ValueError, r"states\[0\]: a stress must be a Voigt 6-vector"),
    ],
    ids=[
        "not a model",
        "factory returns no model",
        "factory needs arguments",
        "negative n",
        "state length",
        "stress not finite",
        "state not finite",
        "five components",
    ],
)
def test_arguments_are_checked(subject, options, error, words):
    with pytest.raises(error, match=words):
        verify(subject, **options)


def test_assert_verified():
    assert assert_verified(von_mises, n=4).ok
    with pytest.raises(AssertionError, match="hint: .*wrong sign"):
        assert_verified(FAULTS["B_s of the wrong sign"][0], n=4)


test_helper_on_a_sound_model = verification_tests(von_mises, n=4)


def test_helper_makes_one_test_per_check():
    faulty = verification_tests(FAULTS["B_s of the wrong sign"][0], n=4)
    (mark,) = [m for m in faulty.pytestmark if m.name == "parametrize"]
    assert list(mark.args[1]) == list(CHECKS)
    faulty("derivatives")  # passes
    with pytest.raises(pytest.fail.Exception, match="Hardening consistency failed.*\n.*worst.*\n.*hint"):
        faulty("hardening")
    drucker = verification_tests(drucker_prager, n=4)
    with pytest.raises(pytest.skip.Exception, match="no state variables"):
        drucker("hardening")
    assert faulty.report() is faulty.report()  # verified once


def test_progress_is_shown_on_request(capsys):
    verify(lambda: abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=200.0, H=1e4), n=0, progress=True)
    err = capsys.readouterr().err
    assert "verify [0/8] drawing states" in err and "verify [8/8] done" in err
    verify(lambda: abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=200.0, H=1e4), n=0)  # not on a pipe
    assert capsys.readouterr().err == ""
