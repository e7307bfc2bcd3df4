"""End-to-end tests of abstract.Elastoplastic on small Python models.

The models (support.models) record every call the native integration makes into them,
so the tests can see which operations a solve reached and with what. Expected stresses come
from closed forms: linear elasticity, the von Mises crossing of a straight elastic trial path
(a quadratic in alpha), and the deviatoric flow of von Mises (p' = p'_0 + K eps_v).
"""

import math

import numpy as np
import pytest

import abstract
import abstract_records

from support.log import parse_log
from support.models import (
    HOOKS,
    MeanStressCap,
    VonMises,
    VonMisesBase,
    VonMisesWithElasticHook,
    isotropic_D_e,
    p_q,
    tensor,
    with_settings,
)

K, G, Q_Y = 1.0e4, 5.0e3, 60.0  # the VonMises defaults

# Start stress and strain increment (Voigt) of the increments the tests integrate.
PATHS = {
    "elastic": ([120.0, 90.0, 80.0, 10.0, 0.0, 5.0], [1e-4, -5e-5, 0.0, 1e-4, 0.0, 0.0]),
    "partial": ([120.0, 90.0, 80.0, 10.0, 0.0, 5.0], [4e-3, -1e-3, -2e-3, 2e-3, 0.0, 0.0]),
    # q = 60 at the start: on the yield surface.
    "on_surface": ([140.0, 80.0, 80.0, 0.0, 0.0, 0.0], [2e-3, 0.0, 0.0, 0.0, 0.0, 0.0]),
    # Reverses the deviator: unloads elastically through q = 0, then reloads to the surface.
    "unload_reload": ([140.0, 80.0, 80.0, 0.0, 0.0, 0.0], [-1.2e-2, 6e-3, 6e-3, 0.0, 0.0, 0.0]),
}


class ModelError(Exception):
    """An error of the kind a user's model raises."""


class Log:
    """The console log, switched on for one model and read back through capfd."""

    def __init__(self, capfd):
        self.capfd = capfd

    def on(self, model, severity="debug"):
        # Set after the model is built: every constructor sets the threshold back to none.
        model.initialise_log(severity)
        self.capfd.readouterr()

    def records(self):
        return parse_log(self.capfd.readouterr().out)

    def messages(self, severity, tag):
        return [m for s, t, m in self.records() if s == severity and t == tag]


@pytest.fixture
def log(capfd):
    yield Log(capfd)
    abstract.Model().initialise_log("none")


def prepared(model, path):
    start, increment = PATHS[path]
    model.set_sigma_prime_tilde(start)
    model.set_Delta_epsilon_tilde(increment)
    return model


def snapshot(model):
    """Stress, stored state variables, p' and q, read without calling into the model."""
    return model.get_sigma_prime_tilde(), model.state.copy(), model.p_prime, model.q


def assert_unchanged(model, before):
    for now, then in zip(snapshot(model), before):
        np.testing.assert_array_equal(now, then)


def deviator(sigma):
    return sigma - np.trace(sigma) / 3.0 * np.eye(3)


def crossing(path):
    """Elastic fraction at which the straight elastic trial path of a VonMises model meets q = q_y.

    q(alpha)^2 = 3/2 |s_0 + alpha Delta_s|^2 is a quadratic in alpha; the crossing is its largest
    root in [0, 1] (0 when the path leaves the surface outward at once).
    """
    start, increment = PATHS[path]
    s0 = deviator(tensor(start))
    ds = deviator(tensor(isotropic_D_e(K, G) @ np.array(increment)))
    roots = np.roots([1.5 * np.sum(ds * ds), 3.0 * np.sum(s0 * ds), 1.5 * np.sum(s0 * s0) - Q_Y**2])
    inside = [r.real for r in roots if abs(r.imag) < 1e-12 and -1e-9 <= r.real <= 1.0]
    return max(0.0, max(inside, default=1.0))


# ---------------------------------------------------------------------------------------------
# Settings


DEFAULTS = {
    "solver": "Explicit",
    "method": "ModifiedEuler",
    "FTOL": 1e-8,
    "LTOL": 1e-6,
    "STOL": 1e-4,
    "EPS": 1e-16,
    "DT_MIN": 1e-6,
    "MAXITS_PEG": 10,
    "MAXITS_YSC": 30,
    "NSUB": 10,
}


def test_new_model_has_the_default_settings():
    settings = VonMises().settings
    assert {name: getattr(settings, name) for name in DEFAULTS} == DEFAULTS


def test_settings_copy_is_independent_until_assigned_back(log):
    model = prepared(VonMises(), "on_surface")
    copy = model.settings
    copy.method, copy.FTOL = "RKDP", 1e-9
    assert model.settings.method == "ModifiedEuler" and model.settings.FTOL == 1e-8
    model.settings = copy
    assert (model.settings.method, model.settings.FTOL) == ("RKDP", 1e-9)
    # The next increment is integrated with the new scheme and reports the new tolerance.
    log.on(model)
    model.solve()
    records = log.records()
    assert ("DEBUG", "Integrator::solve", "Method: RKDP") in records
    assert any(t == "RKDP::compute_initial_estimate" for _, t, _ in records)
    assert not any(t == "ModifiedEuler::compute_initial_estimate" for _, t, _ in records)
    closing = [m for _, t, m in records if t == "Explicit::solve" and m.startswith("Elastoplastic stress")]
    assert closing and "FTOL = 1e-09" in closing[0]


# ---------------------------------------------------------------------------------------------
# Splitting an increment at the yield surface


# The by-hand fractions: loaded outward from the surface, plastic at once; the reversal takes the
# deviator s_0 to s_0 - 3 s_0 (alpha s_0 - 3 alpha s_0), back on the surface where |1 - 3 alpha| = 1.
@pytest.mark.parametrize("path, by_hand", [("partial", None), ("on_surface", 0.0), ("unload_reload", 2.0 / 3.0)])
def test_plastic_increment_starts_at_the_closed_form_crossing(path, by_hand, log):
    alpha = crossing(path)
    if by_hand is None:
        assert 0.0 < alpha < 1.0
    else:
        assert alpha == pytest.approx(by_hand, abs=1e-12)
    model = prepared(VonMises(), path)
    log.on(model, "info")
    model.solve()
    reported = [m for m in log.messages("INFO", "Elastoplastic::solve") if m.startswith("Plastic increment; alpha = ")]
    assert len(reported) == 1
    assert float(reported[0].rsplit("=", 1)[1]) == pytest.approx(alpha, rel=1e-5, abs=1e-12)
    # Perfectly plastic von Mises: the final stress lies on the surface, and the flow being
    # deviatoric, p' follows the elastic volumetric strain alone.
    start, increment = PATHS[path]
    p, q = p_q(model.get_sigma_prime_tilde())
    assert q == pytest.approx(Q_Y, abs=1e-8)
    assert p == pytest.approx(np.mean(start[:3]) + K * sum(increment[:3]), rel=1e-12)
    assert (model.p_prime, model.q) == pytest.approx((p, q), rel=1e-12)


def test_fully_elastic_increment_applies_D_e_and_keeps_the_state(log):
    model = prepared(VonMisesWithElasticHook(), "elastic")
    model.elastic_increment = (7.0,)  # the elastic hook changes q_y: solve must not store that
    log.on(model, "info")
    model.solve()
    start, increment = PATHS["elastic"]
    expected = np.array(start) + isotropic_D_e(K, G) @ np.array(increment)
    assert p_q(expected)[1] < Q_Y
    np.testing.assert_allclose(model.get_sigma_prime_tilde(), expected, rtol=1e-14, atol=1e-12)
    np.testing.assert_array_equal(model.get_state_variables(), [Q_Y])
    assert model.calls_to("set_state_variables")[-1][0].tolist() == [Q_Y]
    assert model.calls_to("compute_derivatives") == []
    assert log.messages("INFO", "Elastoplastic::solve") == ["Fully elastic stress increment integrated directly."]


def test_point_on_the_surface_loaded_outward_is_plastic_from_the_start(log):
    model = prepared(VonMises(), "on_surface")
    log.on(model)
    model.solve()
    debug = log.messages("DEBUG", "Elastoplastic::solve")
    assert "Elastic strain increment, Delta_epsilon_e = [0, 0, 0, 0, 0, 0]" in debug
    assert "Plastic strain increment, Delta_epsilon_tilde_p = [0.002, 0, 0, 0, 0, 0]" in debug
    # Only the elastic trial of the intersection asks for the stiffness with a strain
    # increment; every other call wants the tangent (zero increment).
    increments = [args[1] for args in model.calls_to("compute_D_e") if np.any(args[1])]
    assert len(increments) == 1
    np.testing.assert_array_equal(increments[0], tensor(PATHS["on_surface"][1]))


def test_second_solve_without_a_new_increment_does_nothing(log):
    model = prepared(VonMisesWithElasticHook(), "partial")
    model.solve()
    before = snapshot(model)
    model.calls.clear()
    log.on(model)
    model.solve()
    assert model.calls == []
    assert log.records() == []
    assert_unchanged(model, before)


def test_after_a_plastic_increment_every_stress_measure_is_refreshed():
    model = prepared(VonMises(), "partial")
    model.solve()

    def point(sigma_tilde):
        reference = abstract.Model()
        reference.set_sigma_prime_tilde(sigma_tilde)
        return reference

    old, new = point(PATHS["partial"][0]), point(model.get_sigma_prime_tilde())
    assert (model.p_prime, model.q) == (new.p_prime, new.q)
    np.testing.assert_array_equal(model.sigma_prime_tilde, new.sigma_prime_tilde)
    for name in ("I_1", "I_2", "I_3", "J_2", "J_3"):
        assert getattr(model, name) == getattr(new, name) != getattr(old, name), name
    assert model.J_1 == new.J_1


# ---------------------------------------------------------------------------------------------
# Drift correction. A MeanStressCap point outside its surface is integrated from alpha = 0;
# its plastic substep keeps p' (the flow removes the volumetric stiffness), so the point is
# still off the surface when the drift correction sees it.

OUTSIDE = ([110.0, 110.0, 110.0, 0.0, 0.0, 0.0], [1e-3, 1e-3, 1e-3, 0.0, 0.0, 0.0])


def test_linear_yield_function_is_corrected_in_one_iteration(log):
    model = MeanStressCap()
    model.set_sigma_prime_tilde(OUTSIDE[0])
    model.set_Delta_epsilon_tilde(OUTSIDE[1])
    log.on(model)
    model.solve()
    converged = [
        m
        for m in log.messages("DEBUG", "Elastoplastic::check_yield_surface_drift")
        if m.startswith("Yield surface drift correction converged")
    ]
    assert converged == ["Yield surface drift correction converged in 1 iterations."]
    np.testing.assert_allclose(
        model.get_sigma_prime_tilde(), [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], rtol=0.0, atol=1e-10
    )


@pytest.mark.parametrize("MAXITS_YSC, gradient", [(1, "deviatoric"), (3, "deviatoric"), (30, "deviatoric")])
def test_drift_correction_gives_up_after_MAXITS_YSC_iterations(MAXITS_YSC, gradient, log):
    # A deviatoric gradient never changes p', so the correction cannot converge.
    model = with_settings(MeanStressCap(gradient=gradient), MAXITS_YSC=MAXITS_YSC)
    model.set_sigma_prime_tilde(OUTSIDE[0])
    model.set_Delta_epsilon_tilde(OUTSIDE[1])
    before = snapshot(model)
    log.on(model, "fatal")
    with pytest.raises(ValueError) as error:
        model.solve()
    assert str(error.value) == "Maximum number of yield surface correction iterations performed."
    # Two derivatives for the modified Euler stages, one per correction.
    assert len(model.calls_to("compute_derivatives")) == 2 + MAXITS_YSC
    fatal = log.messages("FATAL", "Elastoplastic::check_yield_surface_drift")
    head = f"Maximum number of {MAXITS_YSC} yield surface correction iterations performed and |f| = "
    assert len(fatal) == 1 and fatal[0].startswith(head) and fatal[0].endswith(" > FTOL = 1e-08.")
    # p' after the substep: 110 (exact gradient) or 110 + K eps_v (deviatoric gradient).
    p_after = 110.0 if gradient == "exact" else 110.0 + 1.0e4 * 3e-3
    assert float(fatal[0][len(head) :].split(" ")[0]) == pytest.approx(p_after - 100.0, rel=1e-5)
    # The error carries the point where the correction stopped: p' unchanged by the corrections.
    assert error.value.f == pytest.approx(p_after - 100.0, rel=1e-5)
    assert error.value.FTOL == 1e-8
    assert np.mean(error.value.sigma_prime_tilde[:3]) == pytest.approx(p_after, rel=1e-9)
    assert error.value.state.shape == (0,)
    assert_unchanged(model, before)


# ---------------------------------------------------------------------------------------------
# Errors of the Python model


@pytest.mark.parametrize("error_class", [ModelError, ValueError])
@pytest.mark.parametrize("hook", HOOKS)
def test_model_exception_reaches_the_caller_unchanged(hook, error_class):
    model = prepared(VonMisesWithElasticHook(), "partial")
    before = snapshot(model)
    error = error_class(f"{hook} failed")
    model.fail[hook] = error
    with pytest.raises(error_class) as raised:
        model.solve()
    assert raised.value is error
    assert str(raised.value) == f"{hook} failed"
    assert_unchanged(model, before)
    # Nothing was marked solved: once the model is mended the same increment integrates.
    model.fail.clear()
    model.solve()
    assert model.calls_to(hook)
    assert model.q == pytest.approx(Q_Y, abs=1e-8) and model.q != before[3]


PURE_HOOKS = [hook for hook in HOOKS if hook != "compute_elastic_state_variable_increment"]


@pytest.mark.parametrize("missing", PURE_HOOKS)
def test_missing_override_raises_runtime_error(missing):
    methods = {hook: VonMises.__dict__[hook] for hook in PURE_HOOKS if hook != missing}
    model = prepared(type(f"VonMisesWithout_{missing}", (VonMisesBase,), methods)(), "partial")
    with pytest.raises(RuntimeError) as error:
        model.solve()
    assert str(error.value) == f'Tried to call pure virtual function "Elastoplastic::{missing}"'


# A result that cannot be converted: RuntimeError naming the hook, what it must return and what
# it returned (not an argument TypeError of solve, not an empty message for None).
DERIVATIVES = "an abstract_records.Derivatives"
VECTOR = "a vector of numbers (shape (n,) or (n, 1))"


@pytest.mark.parametrize(
    "hook, result, expected, returned",
    [
        ("compute_derivatives", None, DERIVATIVES, "None"),
        ("compute_derivatives", "derivatives", DERIVATIVES, "a str"),
        (
            "compute_derivatives",
            abstract_records.Derivatives.__new__(abstract_records.Derivatives),
            DERIVATIVES,
            "a Derivatives",
        ),
        ("compute_f", "0.5", "a number", "a str"),
        ("compute_f", [0.5, 1.0], "a number", "a list of shape (2,)"),
        ("compute_elastic_state_variable_increment", np.zeros((2, 2)), VECTOR, "an array of shape (2, 2)"),
        ("get_state_variables", {"sigma_y": 60.0}, VECTOR, "a dict"),
    ],
    ids=[
        "derivatives None",
        "derivatives str",
        "derivatives uninitialised",
        "f str",
        "f list",
        "state 2x2",
        "state dict",
    ],
)
def test_unconvertible_results_name_the_hook_and_the_value(hook, result, expected, returned):
    model = prepared(type("Wrong", (VonMises,), {hook: lambda self, *args: result})(), "partial")
    before = model.get_sigma_prime_tilde()
    with pytest.raises(RuntimeError) as error:
        model.solve()
    assert str(error.value) == f"{hook} must return {expected}; it returned {returned}."
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), before)


def test_elastic_state_hook_not_defined_uses_the_zero_default():
    model = prepared(VonMises(), "partial")
    model.solve()
    # Every yield function value was taken with q_y unchanged, trial points included.
    states = [args[1].tolist() for args in model.calls_to("compute_f")]
    assert len(states) > 3 and all(state == [Q_Y] for state in states)


def test_elastic_state_hook_defined_receives_stress_state_and_strain():
    model = prepared(VonMisesWithElasticHook(), "partial")
    model.elastic_increment = (1.0,)
    model.solve()
    calls = model.calls_to("compute_elastic_state_variable_increment")
    assert calls
    for sigma_prime, state, Delta_epsilon_tilde in calls:
        assert (sigma_prime.shape, state.shape, Delta_epsilon_tilde.shape) == ((3, 3), (1,), (6,))
        assert sigma_prime.dtype == state.dtype == Delta_epsilon_tilde.dtype == np.float64
    # The first call is the elastic trial over the whole increment, from the start point.
    np.testing.assert_array_equal(calls[0][0], tensor(PATHS["partial"][0]))
    np.testing.assert_array_equal(calls[0][2], PATHS["partial"][1])
    # Its result reaches the trial yield function values.
    trial_states = [args[1].tolist() for args in model.calls_to("compute_f")]
    assert trial_states.count([Q_Y + 1.0]) == len(calls)


# ---------------------------------------------------------------------------------------------
# Settings and model outputs that cannot be integrated are rejected by the solve that meets them.

METHOD = "Invalid method defined. This option is not yet implemented."
SOLVER = "Invalid solver defined. This option is not yet implemented."
# The exception adds the value and the valid names to the fatal record.
METHODS = '; the methods are "ModifiedEuler" and "RKDP".'
SOLVERS = '; the solvers are "Explicit" and "Implicit".'


@pytest.mark.parametrize(
    "path, changes, message",
    [
        ("on_surface", {"method": "modifiedEuler"}, METHOD + ' method = "modifiedEuler"' + METHODS),
        ("on_surface", {"method": "Euler"}, METHOD + ' method = "Euler"' + METHODS),
        ("partial", {"method": "RKDP "}, METHOD + ' method = "RKDP "' + METHODS),
        ("on_surface", {"solver": "explicit"}, SOLVER + ' solver = "explicit"' + SOLVERS),
        ("partial", {"solver": "implicit", "method": "RKDP"}, SOLVER + ' solver = "implicit"' + SOLVERS),
        ("on_surface", {"MAXITS_YSC": 0}, "Invalid setting MAXITS_YSC = 0: it must be at least 1."),
        ("partial", {"DT_MIN": 2.0}, "Invalid setting DT_MIN = 2: it must be a positive number at most 1."),
        ("unload_reload", {"NSUB": 0}, "Invalid setting NSUB = 0: it must be at least 1."),
        ("unload_reload", {"NSUB": -2}, "Invalid setting NSUB = -2: it must be at least 1."),
        ("partial", {"MAXITS_PEG": 0}, "Invalid setting MAXITS_PEG = 0: it must be at least 1."),
        ("unload_reload", {"MAXITS_PEG": -1}, "Invalid setting MAXITS_PEG = -1: it must be at least 1."),
        ("on_surface", {"DT_MIN": 0.0}, "Invalid setting DT_MIN = 0: it must be a positive number at most 1."),
        ("partial", {"DT_MIN": -1e-6}, "Invalid setting DT_MIN = -1e-06: it must be a positive number at most 1."),
        ("on_surface", {"DT_MIN": math.nan}, "Invalid setting DT_MIN = nan: it must be a positive number at most 1."),
        ("on_surface", {"DT_MIN": math.inf}, "Invalid setting DT_MIN = inf: it must be a positive number at most 1."),
        # No estimate can beat a zero error tolerance: refused before the first substep.
        ("on_surface", {"STOL": 0.0}, "Invalid setting STOL = 0: it must be a positive finite number."),
        ("partial", {"STOL": 0.0, "method": "RKDP"}, "Invalid setting STOL = 0: it must be a positive finite number."),
        # Every substep rejected at DT_MIN: the step shrinks to DT_MIN and is refused there.
        ("partial", {"STOL": 1e-300, "EPS": 0.0}, "Minimum step size reached without an accepted substep."),
    ],
)
def test_unusable_setting_is_rejected_and_the_model_kept(path, changes, message, log):
    model = with_settings(prepared(VonMises(), path), **changes)
    before = snapshot(model)
    log.on(model, "fatal")
    with pytest.raises(ValueError) as error:
        model.solve()
    assert str(error.value) == message
    assert_unchanged(model, before)
    for record in (METHOD, SOLVER):
        if message.startswith(record):
            assert log.messages("FATAL", "Integrator::solve") == [record]
    # With the defaults back, the same increment integrates.
    model.settings = type(model.settings)()
    model.solve()
    assert model.q == pytest.approx(Q_Y, abs=1e-8)


@pytest.mark.parametrize(
    "path, changes",
    [
        ("elastic", {"method": "Euler"}),
        ("elastic", {"solver": "implicit"}),
        ("elastic", {"DT_MIN": 0.0}),
        ("elastic", {"STOL": 0.0}),
        ("partial", {"NSUB": 0}),  # Pegasus from inside: no refinement of the bounds
        ("on_surface", {"NSUB": 0}),  # plastic from the start: neither refinement nor Pegasus
        ("on_surface", {"MAXITS_PEG": 0}),
    ],
)
def test_unusable_setting_is_harmless_where_not_reached(path, changes):
    model = with_settings(prepared(VonMises(), path), **changes)
    model.solve()
    expected = with_settings(prepared(VonMises(), path))
    expected.solve()
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), expected.get_sigma_prime_tilde())


@pytest.mark.parametrize(
    "path, attribute, value, message",
    [
        ("on_surface", "B_s", (0.0, 0.0), "B_s has 2 entries but the state has 1."),
        ("partial", "B_s", (), "B_s has 0 entries but the state has 1."),
        (
            "elastic",
            "elastic_increment",
            (0.0, 0.0),
            "The elastic state variable increment has 2 entries but the state has 1.",
        ),
        ("partial", "elastic_increment", (), "The elastic state variable increment has 0 entries but the state has 1."),
        # The stiffness of the elastic part turns NaN after the intersection's trial.
        (
            "elastic",
            "nan_stiffness_from_call",
            2,
            "compute_D_e returned a non-finite stiffness for sigma_prime_tilde = [120, 90, 80, 10, 0, 5] and "
            "Delta_epsilon_tilde = [0.0001, -5e-05, 0, 0.0001, 0, 0].",
        ),
    ],
)
def test_unusable_model_output_is_rejected_and_the_model_kept(path, attribute, value, message):
    model = prepared(VonMisesWithElasticHook(), path)
    before = snapshot(model)
    setattr(model, attribute, value)
    with pytest.raises(ValueError) as error:
        model.solve()
    assert str(error.value) == message
    assert_unchanged(model, before)
    assert not model.calls_to("set_state_variables")
    delattr(model, attribute)  # back to the class default
    model.solve()
    assert model.calls_to("set_state_variables")


class NanOutsideTheSurface(VonMises):
    """A yield function that is not defined outside the surface (NaN there)."""

    def compute_f(self, sigma_prime, state):
        f = super().compute_f(sigma_prime, state)
        return f if f <= 0.0 else math.nan


def test_non_finite_yield_function_is_rejected_and_the_model_kept():
    model = prepared(NanOutsideTheSurface(), "partial")
    before = snapshot(model)
    with pytest.raises(
        ValueError, match=r"^compute_f returned nan for sigma_prime_tilde = \[.*\] and state = \[60\]\.$"
    ):
        model.solve()
    assert_unchanged(model, before)
    assert not model.calls_to("set_state_variables")
