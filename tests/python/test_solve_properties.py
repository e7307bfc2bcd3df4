"""Property-based tests of the solve (hypothesis, derandomised and bounded): random stresses inside
the yield surface and random strain increments for the von Mises and Modified Cam Clay models
written in Python and in C++, with the default and with random settings. Every solve either ends
within FTOL of the surface or inside it with finite values, or raises with the model unchanged."""

import math
import re

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import abstract_models
import abstract_records
from abstract_lab.reference import ModifiedCamClay

from support.models import VonMises, tensor

M, PC = 1.2, 200.0
MODELS = {
    "python von Mises": (lambda: VonMises(K=1.0e4, G=5.0e3, q_y=60.0), "von Mises", 60.0),
    "native von Mises": (lambda: abstract_models.VonMises(E=2.0e5, nu=0.3, sigma_y=250.0, H=1.0e4), "von Mises", 250.0),
    "python Modified Cam Clay": (
        lambda: ModifiedCamClay(M=M, lambda_=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=PC),
        "Cam Clay",
        PC,
    ),
    "native Modified Cam Clay": (
        lambda: abstract_models.ModifiedCamClay(M=M, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=PC),
        "Cam Clay",
        PC,
    ),
}

PROPERTY_SETTINGS = settings(
    derandomize=True, max_examples=60, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow]
)

unit = st.floats(-1.0, 1.0, allow_nan=False)


def deviator_of_unit_q(components):
    """A deviatoric Voigt stress with q = 1 from five numbers (a fixed one if they are all zero)."""
    a, b, c, d, e = components
    s = np.array([2 * a, -a + b, -a - b, c, d, e])
    s[:3] -= s[:3].mean()
    q = math.sqrt(1.5 * (s[:3] @ s[:3] + 2 * s[3:] @ s[3:]))
    return s / q if q > 1e-6 else np.array([2.0, -1.0, -1.0, 0.0, 0.0, 0.0]) / 3.0


@st.composite
def start_and_increment(draw, family, size):
    """A stress strictly inside the surface and a strain increment of a drawn magnitude."""
    deviator = deviator_of_unit_q(draw(st.tuples(*[unit] * 5)))
    r = draw(st.floats(0.0, 0.999))
    if family == "von Mises":
        p = draw(st.floats(-300.0, 300.0))
        q = r * size
    else:
        p = draw(st.floats(0.05 * PC, 0.99 * PC))
        q = r * M * p * math.sqrt(PC / p - 1.0)
    start = np.array([p, p, p, 0.0, 0.0, 0.0]) + q * deviator
    scale = draw(st.sampled_from([1e-6, 1e-4, 1e-3, 1e-2]))
    increment = scale * np.array(draw(st.tuples(*[unit] * 6)))
    return start, increment


def observed(model):
    return (
        model.get_sigma_prime_tilde(),
        np.array(model.get_state_variables(), dtype=float),
        model.p_prime,
        model.q,
        model.I_1,
        model.J_3,
    )


def check_outcome(model, start, increment, acceptable_error):
    """Solve once; either the result lies within FTOL of the surface or inside it, with finite
    values, or the error is acceptable and the model is as before."""
    model.set_sigma_prime_tilde(start)
    model.set_Delta_epsilon_tilde(increment)
    before = observed(model)
    try:
        model.solve()
    except (ValueError, RuntimeError) as error:
        assert acceptable_error(str(error)), str(error)
        for now, then in zip(observed(model), before):
            np.testing.assert_array_equal(now, then)
        return None
    sigma, state = model.get_sigma_prime_tilde(), np.array(model.get_state_variables(), dtype=float)
    assert np.all(np.isfinite(sigma)) and np.all(np.isfinite(state))
    f = model.compute_f(tensor(sigma), state)
    assert f <= model.settings.FTOL, (f, sigma, state)
    return f


# Failures that valid settings can meet: a p' <= 0 reached by a Cam Clay stage, the error control
# or the drift correction giving up.
NUMERICAL = (
    "Invalid elastic parameters.",
    "Minimum step size reached without an accepted substep.",
    "Maximum number of yield surface correction iterations performed.",
)


@pytest.mark.parametrize("name", MODELS)
def test_solve_from_inside_ends_on_or_inside_the_surface(name):
    make, family, size = MODELS[name]

    @PROPERTY_SETTINGS
    @given(start_and_increment(family, size), st.sampled_from(["ModifiedEuler", "RKDP"]))
    def run(case, method):
        model = make()
        model.settings = abstract_records.Settings(method=method)
        check_outcome(model, *case, lambda message: message in NUMERICAL)

    run()


# Settings drawn from usable and unusable values; `bad` tells whether a value is unusable.
SETTING_VALUES = {
    "FTOL": ([math.nan, math.inf, -1e-8, 0.0, 1e-10, 1e-8, 1e-3], lambda v, s: not (0 < v < math.inf)),
    "LTOL": ([math.nan, math.inf, -1e-6, 0.0, 1e-6, 0.5, 1.0, 1.5], lambda v, s: not (0 <= v <= 1.0)),
    "STOL": ([math.nan, math.inf, -1e-4, 0.0, 1e-6, 1e-4, 1e-2], lambda v, s: not (0 < v < math.inf)),
    "EPS": ([math.nan, -1e-16, 0.0, 1e-16, 1e-3], lambda v, s: not (0 <= v < s.STOL)),
    "DT_MIN": ([math.nan, math.inf, -1e-6, 0.0, 1e-6, 1e-2, 0.5, 2.0], lambda v, s: not (0 < v <= 1.0)),
    "NSUB": ([-1, 0, 1, 2, 10, 100], lambda v, s: v < 1),
    "MAXITS_PEG": ([-1, 0, 1, 10, 50], lambda v, s: v < 1),
    "MAXITS_YSC": ([-1, 0, 1, 30], lambda v, s: v < 1),
}
NAMED = re.compile(r"^Invalid setting (\w+) = \S+: it must be ")


@pytest.mark.parametrize("name", ["python von Mises", "native von Mises", "native Modified Cam Clay"])
def test_random_settings_work_or_are_named(name):
    make, family, size = MODELS[name]
    drawn_settings = st.fixed_dictionaries(
        {key: st.sampled_from(values) for key, (values, _) in SETTING_VALUES.items()}
    )

    @PROPERTY_SETTINGS
    @given(start_and_increment(family, size), drawn_settings, st.sampled_from(["ModifiedEuler", "RKDP"]))
    def run(case, values, method):
        model = make()
        model.settings = abstract_records.Settings(method=method, **values)
        current = model.settings

        def acceptable(message):
            named = NAMED.match(message)
            if named is None:
                return message in NUMERICAL
            setting = named[1]
            return SETTING_VALUES[setting][1](getattr(current, setting), current)

        check_outcome(model, *case, acceptable)

    run()
