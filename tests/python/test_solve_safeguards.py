"""Safeguards of the solve: an unload-reload with a short elastic part, non-finite model outputs,
unusable settings, non-finite elastic increments, re-entrant solves, interrupted native loops,
failing rows of a path and the diagnostics of the last solve."""

import math
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records

from support.models import VonMises, isotropic_D_e, with_settings

METHODS = ["ModifiedEuler", "RKDP"]
NATIVE_VM = dict(E=2.0e5, nu=0.3, sigma_y=250.0, H=1.0e4)


def solve_in_pieces(model, start, increment, pieces):
    model.set_sigma_prime_tilde(np.asarray(start, dtype=float))
    for _ in range(pieces):
        model.set_Delta_epsilon_tilde(np.asarray(increment, dtype=float) / pieces)
        model.solve()
    return model.get_sigma_prime_tilde(), model.get_state_variables()


def mcc_on_surface(p, M=1.2, pc=200.0):
    """Triaxial compression stress with f = q^2 + M^2 p (p - pc) = 0."""
    q = M * p * math.sqrt(pc / p - 1.0)
    return [p + 2.0 * q / 3.0, p - q / 3.0, p - q / 3.0, 0.0, 0.0, 0.0]


def native_state(model):
    """Stress, state and derived measures, read without solving."""
    return (
        model.get_sigma_prime_tilde(),
        np.array(model.get_state_variables()),
        model.p_prime,
        model.q,
        model.I_1,
        model.J_2,
    )


def assert_same_state(now, before):
    for a, b in zip(now, before):
        np.testing.assert_array_equal(a, b)


# ---------------------------------------------------------------------------------------------
# Unload-reload from the surface whose elastic part is shorter than the first tenth of the
# increment: one solve must agree with the same strain in 1000 pieces.

SHORT_ELASTIC = {
    # Perfectly plastic, K = 1e4, G = 5e3, q_y = 60: the deviator reverses elastically from
    # sigma_a - sigma_r = +60 to -60 over alpha = 120 / (2 G * 0.15) = 0.08.
    "python von Mises": (VonMises, [140, 80, 80, 0, 0, 0], [-0.1, 0.05, 0.05, 0, 0, 0], 0.08),
    "native von Mises": (
        lambda: abstract_models.VonMises(**NATIVE_VM),
        [250, 0, 0, 0, 0, 0],
        [-0.05, 0.025, 0.025, 0, 0, 0],
        500.0 / (2.0 * 2.0e5 / 2.6 * 0.075),
    ),
    "native Modified Cam Clay": (
        lambda: abstract_models.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.005, nu=0.25, e0=1.1, pc=200.0),
        mcc_on_surface(100.0),
        [-0.04, 0.02, 0.02, 0, 0, 0],
        None,
    ),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", SHORT_ELASTIC)
def test_short_elastic_part_of_an_unload_reload_agrees_with_small_pieces(case, method):
    make, start, increment, alpha = SHORT_ELASTIC[case]
    one = with_settings(make(), method=method)
    sigma_1, state_1 = solve_in_pieces(one, start, increment, 1)
    assert one.diagnostics.unload_reload
    assert 0.0 < one.diagnostics.alpha < 0.1  # inside the first of the NSUB = 10 subintervals
    if alpha is not None:  # isochoric elastic reversal: closed form
        assert one.diagnostics.alpha == pytest.approx(alpha, rel=1e-6)
    sigma_n, state_n = solve_in_pieces(with_settings(make(), method=method), start, increment, 1000)
    assert np.max(np.abs(sigma_1 - sigma_n)) <= 0.005 * np.max(np.abs(sigma_n))
    np.testing.assert_allclose(state_1, state_n, rtol=0.005)


@pytest.mark.parametrize("method", METHODS)
def test_perfectly_plastic_reversal_ends_on_the_opposite_side_of_the_surface(method):
    # Isochoric strain keeps p' = 100; the reversed deviator stops on the surface at -60.
    model = with_settings(VonMises(), method=method)
    sigma, _ = solve_in_pieces(model, [140, 80, 80, 0, 0, 0], [-0.1, 0.05, 0.05, 0, 0, 0], 1)
    np.testing.assert_allclose(sigma, [60, 120, 120, 0, 0, 0], atol=1e-6)


# ---------------------------------------------------------------------------------------------
# Non-finite model outputs: ValueError naming the function, the stress and the state; model as
# before.


class FaultyVonMises(VonMises):
    """VonMises whose `faulty` function returns `value` from its call number `from_call` on."""

    faulty, value, from_call = None, math.nan, 0

    def _spoilt(self, name):
        return name == self.faulty and len(self.calls_to(name)) > self.from_call

    def compute_f(self, sigma_prime, state):
        return self.value if self._spoilt("compute_f") else super().compute_f(sigma_prime, state)

    def compute_derivatives(self, sigma_prime, state):
        derivatives = super().compute_derivatives(sigma_prime, state)
        if self._spoilt("compute_derivatives"):
            derivatives.B_s = [self.value]
        return derivatives

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return np.full((6, 6), self.value) if self._spoilt("compute_D_e") else isotropic_D_e(self.K, self.G)


@pytest.mark.parametrize(
    "faulty, from_call, what",
    [
        ("compute_f", 0, "compute_f returned nan"),
        ("compute_f", 3, "compute_f returned nan"),  # NaN only once the refinement runs
        ("compute_derivatives", 0, "compute_derivatives returned a non-finite B_s"),
        ("compute_derivatives", 2, "compute_derivatives returned a non-finite B_s"),
        ("compute_D_e", 0, "compute_D_e returned a non-finite stiffness"),
        ("compute_D_e", 4, "compute_D_e returned a non-finite stiffness"),
    ],
)
@pytest.mark.parametrize("value", [math.nan, math.inf])
def test_non_finite_model_output_is_an_error_naming_function_stress_and_state(faulty, from_call, what, value):
    model = FaultyVonMises()
    model.faulty, model.from_call, model.value = faulty, from_call, value
    model.set_sigma_prime_tilde([140.0, 80.0, 80.0, 0.0, 0.0, 0.0])  # on the surface
    model.set_Delta_epsilon_tilde([-0.1, 0.05, 0.05, 0.0, 0.0, 0.0])  # unload-reload
    before = native_state(model)
    with pytest.raises(ValueError) as error:
        model.solve()
    message = str(error.value).replace("inf", "nan")
    assert message.startswith(what)
    argument = "state = [60]" if faulty != "compute_D_e" else "Delta_epsilon_tilde = ["
    assert re.search(r" for sigma_prime_tilde = \[[^]]+\] and ", message) and argument in message, message
    assert_same_state(native_state(model), before)
    model.faulty = None
    model.solve()
    assert model.q == pytest.approx(60.0)


def test_non_finite_state_of_a_native_model_is_named():
    model = abstract_models.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    model.set_state_variables(np.array([math.nan]))
    model.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
    with pytest.raises(
        ValueError,
        match=r"^compute_f returned nan for sigma_prime_tilde = \[100, 100, 100, 0, 0, "
        r"0\] and state = \[nan\]\.$",
    ):
        model.solve()
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [100.0, 100.0, 100.0, 0.0, 0.0, 0.0])


# ---------------------------------------------------------------------------------------------
# Settings that make the algorithm meaningless: ValueError naming the setting, model as before.


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("FTOL", math.nan, "a positive finite number"),
        ("FTOL", math.inf, "a positive finite number"),
        ("FTOL", 0.0, "a positive finite number"),
        ("FTOL", -1e-8, "a positive finite number"),
        ("LTOL", math.nan, "a number from 0 to 1"),
        ("LTOL", math.inf, "a number from 0 to 1"),
        ("LTOL", 1.5, "a number from 0 to 1"),
        ("LTOL", -1e-6, "a number from 0 to 1"),
        ("STOL", math.nan, "a positive finite number"),
        ("STOL", -1e-4, "a positive finite number"),
        ("STOL", math.inf, "a positive finite number"),
        ("EPS", math.nan, "a number at least 0 and below STOL = 0.0001"),
        ("EPS", -1e-16, "a number at least 0 and below STOL = 0.0001"),
        ("EPS", 1e-4, "a number at least 0 and below STOL = 0.0001"),
        ("MAXITS_YSC", -1, "at least 1"),
        ("MAXITS_YSC", 0, "at least 1"),
        ("DT_MIN", 2.0, "a positive number at most 1"),
        ("DT_MIN", 1.0 + 2.0**-52, "a positive number at most 1"),
        ("DT_MIN", 0.0, "a positive number at most 1"),
    ],
)
@pytest.mark.parametrize("kind", ["native", "python"])
def test_unusable_setting_is_named_and_the_model_kept(name, value, expected, kind):
    if kind == "native":
        model, start = abstract_models.VonMises(**NATIVE_VM), [250.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    else:
        model, start = VonMises(), [140.0, 80.0, 80.0, 0.0, 0.0, 0.0]
    model.set_sigma_prime_tilde(start)  # on the surface, unloaded and reloaded: every setting is read
    model.set_Delta_epsilon_tilde([-0.1, 0.05, 0.05, 0.0, 0.0, 0.0])
    with_settings(model, **{name: value})
    before = native_state(model)
    with pytest.raises(ValueError) as error:
        model.solve()
    shown = {math.nan: "nan", math.inf: "inf"}.get(value, f"{value:g}")
    assert str(error.value) == f"Invalid setting {name} = {shown}: it must be {expected}."
    assert_same_state(native_state(model), before)
    model.settings = abstract_records.Settings()
    model.solve()


def test_nan_FTOL_is_refused_for_an_elastic_increment_too():
    model = abstract_models.VonMises(**NATIVE_VM)
    model.set_Delta_epsilon_tilde([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0])
    with_settings(model, FTOL=math.nan)
    with pytest.raises(ValueError, match=r"^Invalid setting FTOL = nan"):
        model.solve()
    assert model.q == 0.0


# ---------------------------------------------------------------------------------------------
# Elastic.solve with a non-finite increment.


class LinearElastic(abstract.Elastic):
    def __init__(self):
        super().__init__()

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return isotropic_D_e(20.0, 12.0)

    def get_state_variables(self):
        return np.zeros(0)

    def set_state_variables(self, state):
        pass


@pytest.mark.parametrize(
    "increment", [[math.nan, 0, 0, 0, 0, 0], [0, 0, 0, math.inf, 0, 0], [1e308, 1e308, 0, 0, 0, 0]]
)
def test_elastic_solve_refuses_a_non_finite_result(increment):
    model = LinearElastic()
    model.set_sigma_prime_tilde([1.0, 2.0, 3.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde(increment)
    with pytest.raises(
        ValueError,
        match=r"^The strain increment Delta_epsilon_tilde = \[.*\] gives the non-finite "
        r"stress \[.*\] from sigma_prime_tilde = \[1, 2, 3, 0, 0, 0\]\.$",
    ):
        model.solve()
    assert (model.p_prime, model.I_1) == (2.0, 6.0)
    np.testing.assert_array_equal(model.sigma_prime_tilde, [1.0, 2.0, 3.0, 0.0, 0.0, 0.0])


# ---------------------------------------------------------------------------------------------
# A solve started from inside a solve of the same model.


class ReentrantVonMises(VonMises):
    """Calls solve() on itself from compute_f, once; keeps what that call raised."""

    swallow = True
    inner_error = None

    def compute_f(self, sigma_prime, state):
        if self.inner_error is None:
            try:
                self.solve()
            except RuntimeError as error:
                self.inner_error = error
                if not self.swallow:
                    raise
        return super().compute_f(sigma_prime, state)


def test_reentrant_solve_is_refused_and_the_outer_solve_is_unaffected():
    path = ([120.0, 90.0, 80.0, 10.0, 0.0, 5.0], [4e-3, -1e-3, -2e-3, 2e-3, 0.0, 0.0])
    model, plain = ReentrantVonMises(), VonMises()
    for m in (model, plain):
        solve_in_pieces(m, *path, 1)
    assert "already solving" in str(model.inner_error)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), plain.get_sigma_prime_tilde())
    assert model.diagnostics.as_dict() == plain.diagnostics.as_dict()


def test_reentrant_solve_error_that_escapes_leaves_the_model_unchanged():
    model = ReentrantVonMises()
    model.swallow = False
    model.set_sigma_prime_tilde([120.0, 90.0, 80.0, 10.0, 0.0, 5.0])
    model.set_Delta_epsilon_tilde([4e-3, -1e-3, -2e-3, 2e-3, 0.0, 0.0])
    before = native_state(model)
    with pytest.raises(RuntimeError, match="already solving"):
        model.solve()
    assert_same_state(native_state(model), before)
    model.solve()  # the flag is cleared: the next solve runs
    assert model.q == pytest.approx(60.0)


# ---------------------------------------------------------------------------------------------
# Interrupts: a real signal arrives while a native loop runs.


class Alarm(Exception):
    pass


@pytest.fixture
def alarm_after():
    """Raise Alarm from the SIGALRM handler `seconds` after the call."""
    previous = signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Alarm()))

    def arm(seconds):
        signal.setitimer(signal.ITIMER_REAL, seconds)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0.0)
    signal.signal(signal.SIGALRM, previous)


def reversal_on_surface(**settings):
    model = with_settings(abstract_models.VonMises(**NATIVE_VM), **settings)
    model.set_sigma_prime_tilde([250.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde([-0.05, 0.025, 0.025, 0.0, 0.0, 0.0])
    return model


def hardening_cam_clay(**settings):
    model = with_settings(
        abstract_models.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0), **settings
    )
    model.set_sigma_prime_tilde([200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde([0.05, 0.0, 0.0, 0.0, 0.0, 0.0])
    return model


@pytest.mark.parametrize(
    "make",
    [
        lambda: reversal_on_surface(NSUB=2**31 - 1),  # a refinement of 2e9 samples
        lambda: hardening_cam_clay(STOL=1e-14, DT_MIN=1e-300),  # millions of substeps
    ],
    ids=["refinement", "substeps"],
)
@pytest.mark.sigint
def test_ctrl_c_interrupts_a_native_solve_and_keeps_the_model(make):
    model = make()
    before = native_state(model)
    # Another process sends the SIGINT of a Ctrl-C (a thread of this one would need the
    # interpreter lock, which the solve holds).
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            model.solve()
    finally:
        sender.wait()
    assert_same_state(native_state(model), before)
    model.settings = abstract_records.Settings()
    model.solve()
    assert model.diagnostics.substeps_accepted >= 1


def test_ctrl_c_tests_skip_with_a_reason_where_sigint_is_ignored():
    # As under nohup: SIGINT ignored from the start of the process (exec keeps it ignored).
    here = Path(__file__).resolve().parent
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-c",
            "../../pyproject.toml",
            "--rootdir",
            "../..",
            "-q",
            "-rs",
            "-p",
            "no:cacheprovider",
            f"{Path(__file__).name}::test_ctrl_c_interrupts_a_native_solve_and_keeps_the_model",
        ],
        cwd=here,
        capture_output=True,
        text=True,
        timeout=120,
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN),
    )
    assert run.returncode == 0 and "2 skipped" in run.stdout, run.stdout[-3000:]
    assert "this process ignores SIGINT (started under nohup or in the background)" in run.stdout


def test_a_signal_interrupts_the_path_driver_at_its_current_row(alarm_after):
    loading = np.tile([1e-4, -0.5e-4, -0.5e-4, 0.0, 0.0, 0.0], (1000, 1))  # monotonic: no refinement
    path = np.vstack([loading, [[-0.05, 0.025, 0.025, 0.0, 0.0, 0.0]]])
    expected, _ = abstract_models.integrate_path(abstract_models.VonMises(**NATIVE_VM), loading)
    model = with_settings(abstract_models.VonMises(**NATIVE_VM), NSUB=2**31 - 1)
    alarm_after(0.3)
    with pytest.raises(Alarm) as error:
        abstract_models.integrate_path(model, path)
    assert error.value.rows_completed == 1000
    assert "integrate_path failed at row 1000 " in str(error.value)
    np.testing.assert_array_equal(error.value.stresses, expected)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), expected[-1])


# ---------------------------------------------------------------------------------------------
# A failing row of integrate_path: named, with the rows before it kept on the exception.


class ModelError(Exception):
    pass


class VonMisesFailingAtSolve(VonMises):
    """Redefines solve (so the driver goes through Python) and fails at solve number `fail_at`."""

    fail_at = 3

    def solve(self):
        self.solves = getattr(self, "solves", 0) + 1
        if self.solves == self.fail_at + 1:
            raise ModelError("no convergence here")
        super().solve()


def increments(n):
    return np.tile([2e-3, -1e-3, -1e-3, 0.0, 0.0, 0.0], (n, 1))


@pytest.mark.parametrize(
    "make, path, row, error_type, text",
    [
        (
            lambda: abstract_models.VonMises(**NATIVE_VM),
            np.vstack([increments(3), [[math.nan] * 6], increments(2)]),
            3,
            ValueError,
            "The strain increment Delta_epsilon_tilde = [nan, nan, nan, nan, nan, nan] is not finite.",
        ),
        (VonMisesFailingAtSolve, increments(6), 3, ModelError, "no convergence here"),
        (
            lambda: abstract_models.VonMises(**NATIVE_VM),
            np.vstack([[[math.inf] * 6], increments(2)]),
            0,
            ValueError,
            "The strain increment Delta_epsilon_tilde = [inf, inf, inf, inf, inf, inf] is not finite.",
        ),
    ],
    ids=["native row 3", "python solve row 3", "first row"],
)
def test_failing_row_of_a_path_is_named_and_the_rows_before_it_are_kept(make, path, row, error_type, text):
    expected_stresses, expected_states = abstract_models.integrate_path(make(), increments(row))
    model = make()
    with pytest.raises(error_type) as error:
        abstract_models.integrate_path(model, path)
    message = str(error.value)
    assert message.startswith(f"integrate_path failed at row {row} (at the start of that row sigma_prime_tilde = [")
    assert message.endswith(": " + text)
    assert error.value.rows_completed == row
    assert error.value.stresses.shape == (row, 6) and error.value.states.shape == (row, 1)
    np.testing.assert_array_equal(error.value.stresses, expected_stresses)
    np.testing.assert_array_equal(error.value.states, expected_states)
    start = expected_stresses[-1] if row else np.zeros(6)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), start)


# ---------------------------------------------------------------------------------------------
# Diagnostics of the last solve.


def test_diagnostics_of_elastic_partial_and_reversing_increments():
    E, nu, sigma_y = NATIVE_VM["E"], NATIVE_VM["nu"], NATIVE_VM["sigma_y"]
    model = abstract_models.VonMises(**NATIVE_VM)
    model.set_Delta_epsilon_tilde([1e-4, -nu * 1e-4, -nu * 1e-4, 0, 0, 0])  # uniaxial stress E * 1e-4
    model.solve()
    assert model.diagnostics.as_dict() == dict(
        alpha=1.0,
        unload_reload=False,
        pegasus_iterations=0,
        substeps_accepted=0,
        substeps_rejected=0,
        drift_iterations=0,
    )
    elastic = model.diagnostics

    model.set_sigma_prime_tilde(np.zeros(6))
    before = abstract_models.integration_counts(model)
    model.set_Delta_epsilon_tilde([2e-3, -nu * 2e-3, -nu * 2e-3, 0, 0, 0])
    model.solve()
    after = abstract_models.integration_counts(model)
    d = model.diagnostics
    assert d.alpha == pytest.approx(sigma_y / (E * 2e-3), rel=1e-9)  # yield at q = E eps alpha = sigma_y
    assert not d.unload_reload and d.pegasus_iterations >= 1
    assert d.substeps_accepted == after["substeps"] - before["substeps"] >= 1
    assert d.drift_iterations == after["corrections"] - before["corrections"]
    assert elastic.alpha == 1.0  # an earlier read is a copy

    model.set_Delta_epsilon_tilde([-0.05, 0.025, 0.025, 0, 0, 0])
    model.solve()
    assert model.diagnostics.unload_reload
    model.solve()  # already solved: nothing changes
    assert model.diagnostics.unload_reload


def test_diagnostics_count_rejected_substeps_and_are_read_only():
    model = abstract_models.ModifiedCamClay(M=1.2, lam=0.25, kappa=0.005, nu=0.25, e0=1.1, pc=200.0)
    model.set_sigma_prime_tilde(mcc_on_surface(150.0))
    model.set_Delta_epsilon_tilde([-0.04, 0.02, 0.02, 0, 0, 0])
    model.solve()
    d = model.diagnostics
    assert d.substeps_rejected > 0 and d.substeps_accepted > 10
    assert repr(d) == (
        f"SolveDiagnostics(alpha={d.alpha!r}, unload_reload={d.unload_reload}, "
        f"pegasus_iterations={d.pegasus_iterations}, substeps_accepted={d.substeps_accepted}, "
        f"substeps_rejected={d.substeps_rejected}, drift_iterations={d.drift_iterations})"
    )
    assert list(d.as_dict()) == [
        "alpha",
        "unload_reload",
        "pegasus_iterations",
        "substeps_accepted",
        "substeps_rejected",
        "drift_iterations",
    ]
    with pytest.raises(AttributeError):
        d.alpha = 0.5
    with pytest.raises(AttributeError):
        model.diagnostics = d
