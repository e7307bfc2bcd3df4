"""abstract module and abstract.Model: stress state, invariants, conversions, identity, input checks."""

import math
import subprocess
import sys

import numpy as np
import pytest

import abstract


def tensor(v):
    """Stress tensor of a Voigt vector xx, yy, zz, xy, xz, yz (tensor shear components)."""
    v = np.asarray(v, dtype=float)
    return np.array([[v[0], v[3], v[4]], [v[3], v[1], v[5]], [v[4], v[5], v[2]]])


def reference_invariants(v):
    """I_1, I_2, I_3, J_1, J_2, J_3, p', q of a Voigt stress, from their textbook definitions."""
    S = tensor(v)
    I_1 = np.trace(S)
    I_2 = 0.5 * (I_1**2 - np.trace(S @ S))
    I_3 = np.linalg.det(S)
    s = S - I_1 / 3.0 * np.eye(3)
    J_2 = 0.5 * np.trace(s @ s)
    return {
        "I_1": I_1,
        "I_2": I_2,
        "I_3": I_3,
        "J_1": 0.0,
        "J_2": J_2,
        "J_3": np.linalg.det(s),
        "p_prime": I_1 / 3.0,
        "q": math.sqrt(3.0 * J_2),
    }


class Point(abstract.Model):
    """A direct subclass of Model with two state variables."""

    def __init__(self):
        super().__init__()
        self.reads = 0

    def get_state_variables(self):
        self.reads += 1
        return [1.0, 2.0]

    def set_state_variables(self, state):
        raise AssertionError("Model never writes state variables")


# ---------------------------------------------------------------------------------------- module


def test_module_documentation_and_classes():
    assert abstract.__doc__ == "Abstract base classes."
    public = [name for name in vars(abstract) if not name.startswith("__")]
    assert public == ["Model", "Elastic", "Elastoplastic", "log_to_python"]
    assert abstract.Elastic.__bases__ == (abstract.Model,)
    assert abstract.Elastoplastic.__bases__ == (abstract.Elastic,)


def test_import_needs_no_numpy_and_works_from_another_directory(tmp_path):
    # Methods that take and return only strings and numbers do not load numpy either.
    script = (
        "import abstract, sys\n"
        "assert 'numpy' not in sys.modules\n"
        "m = abstract.Model()\n"
        "m.set_model_name('Clay')\n"
        "assert (m.get_model_name(), m.get_model_type(), m.p_prime) == ('Clay', 'None', 0.0)\n"
        "assert 'numpy' not in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", script], cwd=tmp_path, check=True, timeout=60)


def test_settings_and_diagnostics_read_after_importing_abstract_alone(tmp_path):
    script = (
        "import abstract, sys\n"
        "class Model(abstract.Elastoplastic):\n"
        "    pass\n"
        "m = Model()\n"
        "s = m.settings\n"
        "s.FTOL = 1e-10\n"
        "m.settings = s\n"
        "assert (m.settings.FTOL, m.settings.method) == (1e-10, 'ModifiedEuler')\n"
        "assert m.diagnostics.substeps_accepted == 0\n"
        "assert 'numpy' not in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", script], cwd=tmp_path, check=True, timeout=60)


# ------------------------------------------------------------------------------ stress invariants


@pytest.mark.parametrize(
    "sigma, expected",
    [
        pytest.param([0, 0, 0, 0, 0, 0], dict(I_1=0, I_2=0, I_3=0, J_2=0, J_3=0, p_prime=0, q=0), id="zero"),
        pytest.param(
            [10, 5, 5, 0, 0, 0],
            dict(I_1=20, I_2=125, I_3=250, J_2=25 / 3, J_3=250 / 27, p_prime=20 / 3, q=5),
            id="triaxial",
        ),
        pytest.param(
            [0, 0, 0, 10, 0, 0],
            dict(I_1=0, I_2=-100, I_3=0, J_2=100, J_3=0, p_prime=0, q=math.sqrt(300)),
            id="pure-shear",
        ),
    ],
)
def test_invariants_closed_form(sigma, expected):
    m = abstract.Model()
    m.set_sigma_prime_tilde(sigma)
    for name, value in expected.items():
        assert getattr(m, name) == pytest.approx(value, abs=1e-12), name
    assert m.J_1 == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize(
    "sigma",
    [[100.0, 50.0, 50.0, 10.0, 0.0, 0.0], [-30.0, 12.5, 7.0, 4.0, -9.0, 2.5], [1e3, 2e3, -5e2, 3e2, 1e2, -4e2]],
)
def test_invariants_general_stress(sigma):
    m = abstract.Model()
    m.set_sigma_prime_tilde(sigma)
    for name, value in reference_invariants(sigma).items():
        assert getattr(m, name) == pytest.approx(value, rel=1e-12, abs=1e-9), name
    np.testing.assert_array_equal(m.sigma_prime_tilde, sigma)


def test_properties_match_getters():
    m = abstract.Model()
    m.set_sigma_prime_tilde([3.0, 1.0, 2.0, 0.5, 0.0, 0.0])
    assert m.p_prime == m.get_p_prime() == pytest.approx(2.0)
    assert m.q == m.get_q()
    np.testing.assert_array_equal(m.sigma_prime_tilde, m.get_sigma_prime_tilde())


@pytest.mark.parametrize("name", ["p_prime", "q", "sigma_prime_tilde", "I_1", "I_2", "I_3", "J_1", "J_2", "J_3"])
def test_properties_are_read_only(name):
    m = abstract.Model()
    with pytest.raises(AttributeError):
        setattr(m, name, 1.0)


@pytest.mark.parametrize("read", [lambda m: m.sigma_prime_tilde, lambda m: m.get_sigma_prime_tilde()])
def test_stress_is_returned_as_fresh_copy(read):
    m = abstract.Model()
    m.set_sigma_prime_tilde([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    first, second = read(m), read(m)
    assert first is not second
    assert first.dtype == np.float64 and first.shape == (6,)
    first[0] = 99.0
    np.testing.assert_array_equal(m.get_sigma_prime_tilde(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


def test_stress_argument_is_copied():
    m = abstract.Model()
    sigma = np.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    m.set_sigma_prime_tilde(sigma)
    sigma[:] = 0.0
    assert m.p_prime == pytest.approx(2.0)
    np.testing.assert_array_equal(m.sigma_prime_tilde, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


# ------------------------------------------------------------------------- argument conversions


@pytest.mark.parametrize(
    "value",
    [
        pytest.param([1, 2, 3, 4, 5, 6], id="list-of-ints"),
        pytest.param((1.0, 2.0, 3.0, 4.0, 5.0, 6.0), id="tuple"),
        pytest.param(np.arange(1, 7, dtype=np.int32), id="int-array"),
        pytest.param(np.arange(1.0, 7.0).reshape(6, 1), id="column-6x1"),
        pytest.param([[1], [2], [3], [4], [5], [6]], id="nested-6x1"),
    ],
)
def test_voigt_argument_accepted(value):
    m = abstract.Model()
    m.set_sigma_prime_tilde(value)
    np.testing.assert_array_equal(m.sigma_prime_tilde, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(np.arange(1.0, 7.0).reshape(1, 6), id="row-1x6"),
        pytest.param([1, 2, 3, 4, 5], id="five-values"),
        pytest.param([1, 2, 3, 4, 5, 6, 7], id="seven-values"),
        pytest.param(np.eye(3), id="3x3"),
        pytest.param("123456", id="string"),
    ],
)
@pytest.mark.parametrize("method", ["set_sigma_prime_tilde", "set_Delta_epsilon_tilde"])
def test_voigt_argument_rejected(method, value):
    m = abstract.Model()
    m.set_sigma_prime_tilde([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])
    with pytest.raises(TypeError, match=rf"{method}\(\): incompatible function arguments"):
        getattr(m, method)(value)
    np.testing.assert_array_equal(m.sigma_prime_tilde, [1.0, 1.0, 1.0, 0.0, 0.0, 0.0])


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda m: m.set_model_name(name="Clay"), id="set_model_name"),
        pytest.param(lambda m: m.set_sigma_prime_tilde(sigma_prime_tilde=[0.0] * 6), id="set_sigma_prime_tilde"),
        pytest.param(lambda m: m.compute_q(sigma_prime=np.eye(3)), id="compute_q"),
        pytest.param(lambda m: m.initialise_log(log_severity="none"), id="initialise_log"),
    ],
)
def test_keyword_arguments_rejected(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(abstract.Model())


@pytest.mark.parametrize(
    "counts",
    [
        pytest.param((5.0, 2, 5, 2), id="float"),
        pytest.param((5, 2, 5, 2.5), id="float-last"),
        pytest.param((2**31, 2, 5, 2), id="above-int32"),
        pytest.param((5, -(2**31) - 1, 5, 2), id="below-int32"),
        pytest.param((5, "2", 5, 2), id="string"),
    ],
)
def test_check_inputs_rejects_non_int32_counts(counts):
    with pytest.raises(TypeError, match=r"check_inputs\(\): incompatible function arguments"):
        abstract.Model().check_inputs("TestModel", *counts)


def test_check_inputs_accepts_int32_limits_and_index_objects():
    m = abstract.Model()
    assert m.check_inputs("TestModel", 2**31 - 1, -(2**31), 2**31 - 1, -(2**31)) is True
    assert m.check_inputs("TestModel", np.int64(5), np.int16(2), 5, 2) is True


@pytest.mark.parametrize(
    "method, args",
    [
        ("compute_q", (list(range(9)),)),
        ("compute_q", (np.zeros((3, 2)),)),
        ("compute_p_prime", (np.zeros(9),)),
        ("compute_s", (np.zeros((9, 1)), 0.0)),
    ],
)
def test_tensor_arguments_need_3x3(method, args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(abstract.Model(), method)(*args)


def test_tensor_functions():
    m = abstract.Model()
    v = [-30.0, 12.5, 7.0, 4.0, -9.0, 2.5]
    S = tensor(v)
    ref = reference_invariants(v)
    assert m.compute_p_prime(S.tolist()) == pytest.approx(ref["p_prime"], rel=1e-14)
    assert m.compute_q(S) == pytest.approx(ref["q"], rel=1e-14)
    s = m.compute_s(S, ref["p_prime"])
    assert s.shape == (3, 3) and s.dtype == np.float64
    np.testing.assert_allclose(s, S - ref["p_prime"] * np.eye(3), rtol=1e-14)
    # The members are left alone.
    assert m.p_prime == 0.0 and m.q == 0.0


def test_dq_dsigma_prime_is_gradient_over_independent_components():
    m = abstract.Model()
    v = np.array([-30.0, 12.5, 7.0, 4.0, -9.0, 2.5])
    q = reference_invariants(v)["q"]
    R = m.compute_dq_dsigma_prime(tensor(v), tensor(v) - v[:3].mean() * np.eye(3), q)
    # Central differences of q with respect to the six Voigt components (a shear counts once).
    h = 1e-6
    fd = [(reference_invariants(v + h * e)["q"] - reference_invariants(v - h * e)["q"]) / (2 * h) for e in np.eye(6)]
    np.testing.assert_allclose([R[0, 0], R[1, 1], R[2, 2], R[0, 1], R[0, 2], R[1, 2]], fd, rtol=1e-7)
    np.testing.assert_array_equal(R, R.T)


def test_dq_dsigma_prime_at_zero_q_is_zero():
    m = abstract.Model()
    rng = np.random.default_rng(7)
    np.testing.assert_array_equal(
        m.compute_dq_dsigma_prime(rng.normal(size=(3, 3)), rng.normal(size=(3, 3)), 0.0), np.zeros((3, 3))
    )


# ----------------------------------------------------------------- identity and input checks


def test_name_and_type():
    m = abstract.Model()
    assert (m.get_model_name(), m.get_model_type()) == ("", "None")
    m.set_model_name("Modified Cam Clay")
    m.set_model_type("Elastoplastic")
    assert (m.get_model_name(), m.get_model_type()) == ("Modified Cam Clay", "Elastoplastic")


@pytest.mark.parametrize("counts", [(4, 2, 5, 2), (5, 3, 5, 2), (4, 3, 5, 2), (0, 0, 1, 0)])
def test_check_inputs_mismatch(counts):
    with pytest.raises(ValueError, match=r"^Incorrect number of parameters or state variables supplied\.$"):
        abstract.Model().check_inputs("TestModel", *counts)


def test_check_inputs_match():
    assert abstract.Model().check_inputs("TestModel", 5, 2, 5, 2) is True


# ---------------------------------------------------------------------------- objects, solve


def test_bare_model_solve_does_nothing():
    m = abstract.Model()
    m.set_sigma_prime_tilde([10.0, 5.0, 5.0, 0.0, 0.0, 0.0])
    m.set_Delta_epsilon_tilde([1.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert m.solve() is None
    np.testing.assert_array_equal(m.sigma_prime_tilde, [10.0, 5.0, 5.0, 0.0, 0.0, 0.0])
    assert (m.p_prime, m.q, m.I_1) == (pytest.approx(20 / 3), pytest.approx(5.0), pytest.approx(20.0))
    assert not hasattr(m, "get_state_variables")
    assert not hasattr(m, "set_state_variables")


def test_direct_subclass():
    point = Point()
    assert isinstance(point, abstract.Model)
    point.set_sigma_prime_tilde([10.0, 5.0, 5.0, 0.0, 0.0, 0.0])
    point.set_Delta_epsilon_tilde([1.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    assert point.get_state_variables() == [1.0, 2.0]
    # Model's own solve does nothing and never asks for the state variables.
    point.reads = 0
    point.solve()
    assert point.reads == 0
    assert point.q == pytest.approx(5.0)
    np.testing.assert_array_equal(point.sigma_prime_tilde, [10.0, 5.0, 5.0, 0.0, 0.0, 0.0])
    # The Elastic binding of get_state_variables does not take a plain Model.
    with pytest.raises(TypeError):
        abstract.Elastic.get_state_variables(point)


@pytest.mark.parametrize("base", [abstract.Model, abstract.Elastic, abstract.Elastoplastic])
def test_subclass_must_call_base_init(base):
    class Forgetful(base):
        def __init__(self):
            self.K = 1.0

    with pytest.raises(TypeError, match=rf"^abstract\.{base.__name__}\.__init__\(\) must be called when overriding"):
        Forgetful()
