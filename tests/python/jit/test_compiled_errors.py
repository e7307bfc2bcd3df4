"""Errors of compiled models: a function numba cannot compile, a function that signals failure,
returns a non-finite value or raises inside the compiled code (ValueError naming the function,
the stress and the state, the model unchanged), and wrong definitions or values."""

import re

import numpy as np
import pytest

import abstract_jit
import abstract_models
import abstract_records
from abstract_jit.models import mcc_derivatives, mcc_elastic_stiffness, mcc_yield_function

MCC = dict(M=1.2, lambda_=0.25, kappa=0.05, nu=0.25, e0=1.1)
SIGMA_0 = np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0])


# Modified Cam Clay whose functions fail once q^2 exceeds the parameter q2_max, in the way the
# parameter `mode` selects.
def faulty_yield_function(sigma_prime, state, p):
    f = mcc_yield_function(sigma_prime, state, p)
    if p.mode == 1 and _q2(sigma_prime) > p.q2_max:
        return np.nan, 0
    if p.mode == 2 and _q2(sigma_prime) > p.q2_max:
        return f, 5
    return f, 0


def faulty_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    mcc_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s)
    if p.mode == 3 and _q2(sigma_prime) > p.q2_max:
        return 7
    if p.mode == 4 and _q2(sigma_prime) > p.q2_max:
        H_s[0] = np.inf
    if p.mode == 6 and _q2(sigma_prime) > p.q2_max:
        H_s[2] = 1.0  # past the end of an array of one value
    if p.mode == 7 and _q2(sigma_prime) > p.q2_max:
        B_s[0] = state[5]
    return 0


def faulty_elastic_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    if p.mode == 5 and _q2(sigma_prime) > p.q2_max:
        raise ValueError("no stiffness here")
    return mcc_elastic_stiffness(sigma_prime, Delta_epsilon, p, D_e)


def _q2(sigma_prime):
    s = sigma_prime
    return 0.5 * ((s[0, 0] - s[1, 1]) ** 2 + (s[1, 1] - s[2, 2]) ** 2 + (s[2, 2] - s[0, 0]) ** 2)


@pytest.fixture(scope="module")
def faulty():
    return abstract_jit.compile_model(
        "Faulty",
        parameters={
            "M": None,
            "lambda_": None,
            "kappa": None,
            "nu": None,
            "G": 0.0,
            "e0": None,
            "mode": None,
            "q2_max": None,
        },
        state_variables=["pc"],
        yield_function=faulty_yield_function,
        derivatives=faulty_derivatives,
        elastic_stiffness=faulty_elastic_stiffness,
    )


@pytest.mark.parametrize(
    "mode, message",
    [
        (1, r"compute_f of Faulty \(function 'faulty_yield_function'\) returned the non-finite value nan"),
        (2, r"compute_f of Faulty \(function 'faulty_yield_function'\) signalled failure with status 5"),
        (3, r"compute_derivatives of Faulty \(function 'faulty_derivatives'\) signalled failure with status 7"),
        (4, r"compute_derivatives of Faulty \(function 'faulty_derivatives'\) returned a non-finite value in H_s"),
        (5, r"compute_D_e of Faulty \(function 'faulty_elastic_stiffness'\) raised an exception"),
        # Indices are checked by default: a write or read past an array is an exception, not a
        # corrupted heap.
        (6, r"compute_derivatives of Faulty \(function 'faulty_derivatives'\) raised an exception"),
        (7, r"compute_derivatives of Faulty \(function 'faulty_derivatives'\) raised an exception"),
    ],
)
@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_a_failing_function_raises_value_error_and_leaves_the_model_unchanged(faulty, mode, message, method):
    model = faulty(pc=200.0, mode=mode, q2_max=60.0**2, **MCC)
    model.settings = abstract_records.Settings(method=method)
    model.set_sigma_prime_tilde(SIGMA_0)
    increment = np.array([1e-3, -0.5e-3, -0.5e-3, 0.0, 0.0, 0.0])
    for step in range(100):
        before = model.get_sigma_prime_tilde().copy(), model.get_state_variables().copy()
        model.set_Delta_epsilon_tilde(increment)
        try:
            model.solve()
        except ValueError as error:
            text = str(error)
            break
    else:
        pytest.fail("the model never failed")
    assert step > 0  # the first increments, with small q, pass
    assert re.search(message + r" for sigma_prime = \[\[[-+0-9.e, \[\]]+\]\] and state = \[[0-9.e+-]+\]\.$", text), text
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), before[0])
    np.testing.assert_array_equal(model.get_state_variables(), before[1])


def test_the_stress_and_state_in_the_message_are_those_of_the_call(faulty):
    model = faulty(pc=200.0, mode=3, q2_max=0.0, **MCC)
    sigma = np.array([[150.0, 1.5, 0.0], [1.5, 120.0, 0.0], [0.0, 0.0, 120.0]])
    with pytest.raises(
        ValueError,
        match=r"sigma_prime = \[\[150, 1.5, 0\], \[1.5, 120, 0\], \[0, 0, 120\]\] "
        r"and state = \[123.25\]\.$",
    ):
        model.compute_derivatives(sigma, [123.25])


def unsupported(sigma_prime, state, p):
    return len({"key": object()})


def test_a_function_numba_cannot_compile_is_named_with_numbas_reason():
    with pytest.raises(
        abstract_jit.CompilationError,
        match=r"(?s)numba cannot compile the yield function 'unsupported' of Broken .*object",
    ):
        abstract_jit.compile_model(
            "Broken",
            parameters=["M"],
            state_variables=["pc"],
            yield_function=unsupported,
            derivatives=mcc_derivatives,
            elastic_stiffness=mcc_elastic_stiffness,
        )


def test_a_function_of_the_wrong_type_is_reported(faulty):
    def returns_an_array(sigma_prime, state, p):
        return sigma_prime

    with pytest.raises(abstract_jit.CompilationError, match="must return a number or a \\(number, status\\) pair"):
        abstract_jit.compile_model(
            "Broken",
            parameters=["M"],
            state_variables=["pc"],
            yield_function=returns_an_array,
            derivatives=mcc_derivatives,
            elastic_stiffness=mcc_elastic_stiffness,
            cache=False,
        )


@pytest.mark.parametrize(
    "values, error, message",
    [
        (dict(state=[200.0, 1.0]), ValueError, r"Faulty has 1 state variable \(pc\); got 2 values"),
        (dict(state=[]), ValueError, r"Faulty has 1 state variable \(pc\); got 0 values"),
        (dict(pc=200.0, mode=None), TypeError, "mode must be a number; got None"),
        (dict(pc=200.0, Mx=1.0), TypeError, r"unexpected names \['Mx'\]"),
        (dict(), TypeError, "missing values for pc"),
        (dict(state=[200.0], pc=200.0), TypeError, "either as `state` or by name"),
    ],
)
def test_wrong_values_at_construction(faulty, values, error, message):
    values = dict(values)
    state = values.pop("state", None)
    kwargs = dict(MCC, mode=0, q2_max=1.0)
    kwargs.update(values)
    with pytest.raises(error, match=message):
        faulty(state, **kwargs) if state is not None else faulty(**kwargs)


def test_setting_a_state_of_the_wrong_length_changes_nothing(faulty):
    model = faulty(pc=200.0, mode=0, q2_max=1.0, **MCC)
    with pytest.raises(ValueError, match=r"1 state variable \(pc\); got 3 values"):
        model.set_state_variables(np.array([1.0, 2.0, 3.0]))
    assert model.pc == 200.0


def compile_changed(change):
    """Compile the Modified Cam Clay definition with the entries of ``change`` replaced."""
    definition = dict(
        name="Wrong",
        parameters=["M", "lambda_", "kappa", "nu", "G", "e0"],
        state_variables=["pc"],
        yield_function=mcc_yield_function,
        derivatives=mcc_derivatives,
        elastic_stiffness=mcc_elastic_stiffness,
    )
    definition.update(change)
    return abstract_jit.compile_model(definition.pop("name"), **definition)


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(parameters=["M", "lambda"]), ValueError, r"identifiers; got 'lambda' \(write lambda_\)"),
        (dict(parameters=["M", "M"]), ValueError, "distinct"),
        (dict(state_variables=["M"]), ValueError, "both as parameter and state variable"),
        (dict(parameters="M"), TypeError, "not one string"),
        (
            dict(derivatives=mcc_yield_function),
            TypeError,
            r"derivatives 'mcc_yield_function' must take 7 arguments \(sigma_prime, state, parameters, df_dsigma_prime",
        ),
        (dict(elastic_stiffness=np.sin), TypeError, "elastic_stiffness must be a Python function"),
    ],
)
def test_wrong_definitions(change, error, message):
    with pytest.raises(error, match=message):
        compile_changed(change)


def test_a_definition_without_the_required_functions_is_refused_natively():
    with pytest.raises(ValueError, match="address of compute_f is null"):
        abstract_models.CompiledFunctions(
            name="X",
            compute_f=0,
            compute_derivatives=1,
            compute_D_e=1,
            function_names=["a", "b", "c", ""],
            parameter_names=[],
            state_variable_names=[],
        )


def test_without_numba_the_package_works_and_abstract_jit_names_the_extra():
    import subprocess
    import sys

    code = """
import sys
sys.modules["numba"] = None  # as if numba were not installed
import numpy as np, abstract, abstract_models, abstract_lab
models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=100.0, H=0.0) for _ in range(3)]
print(abstract_models.integrate_batch(models, np.tile([1e-4, 0, 0, 0, 0, 0], (5, 1))).ok)
try:
    import abstract_jit
except ImportError as error:
    print(error)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [
        "True",
        "abstract_jit needs numba: install it with `pip install abstract[jit]` (or `pip install numba`).",
    ]


def _factorial(n):
    return 1.0 if n <= 1 else n * _factorial(n - 1)


def recursive_yield_function(sigma_prime, state, p):
    return _factorial(3.0) * sigma_prime[0, 0] - state[0]


def _even(n):
    return True if n == 0 else _odd(n - 1)


def _odd(n):
    return False if n == 0 else _even(n - 1)


def mutually_recursive_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    D_e[0, 0] = 1.0 if _even(4) else 2.0


@pytest.mark.parametrize(
    "change, error, message",
    [
        (
            dict(yield_function=None),
            TypeError,
            r"^compile_model\('Wrong'\) needs yield_function\(sigma_prime, state, parameters\) returning f\. "
            r"Missing: yield_function\.$",
        ),
        (
            dict(derivatives=None, elastic_stiffness=None),
            TypeError,
            r"needs derivatives\(sigma_prime, .*, B_s\); elastic_stiffness\(sigma_prime, Delta_epsilon, parameters, D_e\)\. "
            r"Missing: derivatives, elastic_stiffness\.$",
        ),
        (
            dict(parameters=["M", "log_severity"]),
            ValueError,
            r"Parameter name 'log_severity' is reserved: it is the keyword that sets the log severity of a model when it "
            r"is built \(write log_severity_\)",
        ),
        (dict(state_variables=["log_severity"]), ValueError, "State variable name 'log_severity' is reserved"),
        (
            dict(yield_function=recursive_yield_function),
            abstract_jit.CompilationError,
            r"'recursive_yield_function', the yield function of Wrong, reaches a function that calls itself "
            r"\(_factorial -> _factorial\): compiled helpers are inlined and cannot be recursive; write it as a loop\.",
        ),
        (
            dict(elastic_stiffness=mutually_recursive_stiffness),
            abstract_jit.CompilationError,
            r"\(_even -> _odd -> _even\)",
        ),
    ],
)
def test_what_is_missing_reserved_or_recursive_is_said_before_anything_compiles(change, error, message):
    with pytest.raises(error, match=message):
        compile_changed(change)
    with pytest.raises(TypeError, match="Missing: derivatives.$"):  # omitted as well as None
        abstract_jit.compile_model(
            "Wrong",
            parameters=[],
            state_variables=[],
            yield_function=mcc_yield_function,
            elastic_stiffness=mcc_elastic_stiffness,
        )


UNINITIALISED_USES = {
    "parameter by name": lambda m: m.M,
    "definition": lambda m: m.definition,
    "parameters": lambda m: m.parameters,
    "compute_f": lambda m: m.compute_f(np.eye(3), np.ones(1)),
    "solve": lambda m: m.solve(),
    "pickle": lambda m: m.__reduce_ex__(4),
    "function names": lambda f: f.function_names,
    "repr": repr,
}


@pytest.mark.parametrize(
    "cls, use",
    [(abstract_models.CompiledModel, use) for use in list(UNINITIALISED_USES)[:6]]
    + [(abstract_models.CompiledFunctions, use) for use in list(UNINITIALISED_USES)[6:]],
)
def test_objects_made_by_new_alone_raise_type_error(cls, use):
    obj = cls.__new__(cls)
    with pytest.raises(TypeError, match=rf"^This {cls.__name__} object is not initialised: its __init__ has not run"):
        UNINITIALISED_USES[use](obj)
