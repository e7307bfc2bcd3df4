"""abstract.Elastic: moduli, the isotropic elastic matrix and its check, the elastic solve from Python."""

import math

import numpy as np
import pytest

import abstract

NAN = float("nan")
M = np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])  # Voigt form of the identity


def isotropic_D(K, G):
    """Isotropic stiffness K m m^T + 2G (I_s - m m^T / 3) for engineering shear strains."""
    I_s = np.diag([1.0, 1.0, 1.0, 0.5, 0.5, 0.5])
    return K * np.outer(M, M) + 2.0 * G * (I_s - np.outer(M, M) / 3.0)


def tensor(v):
    v = np.asarray(v, dtype=float)
    return np.array([[v[0], v[3], v[4]], [v[3], v[1], v[5]], [v[4], v[5], v[2]]])


def p_and_q(v):
    s = tensor(v) - np.mean(v[:3]) * np.eye(3)
    return np.mean(v[:3]), math.sqrt(1.5 * np.sum(s * s))


class LinearElastic(abstract.Elastic):
    """Constant isotropic stiffness; records the arguments of every compute_D_e call."""

    def __init__(self, K=20.0, G=12.0, as_list=False):
        super().__init__()
        self.K, self.G, self.as_list = K, G, as_list
        self.calls = []

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        self.calls.append((sigma_prime, Delta_epsilon))
        D_e = self.compute_isotropic_linear_elastic_matrix(self.K, self.G)
        return D_e.tolist() if self.as_list else D_e

    def get_state_variables(self):
        return np.zeros(0)

    def set_state_variables(self, state):
        pass


SIGMA_0 = np.array([100.0, 80.0, 60.0, 5.0, 0.0, 10.0])
DEPS = np.array([1e-3, -2e-4, 3e-4, 2e-4, 0.0, -1e-4])


def loaded(model):
    """The model at SIGMA_0 with the strain increment DEPS set, not yet solved."""
    model.set_sigma_prime_tilde(SIGMA_0)
    model.set_Delta_epsilon_tilde(DEPS)
    return model


@pytest.fixture
def elastic():
    return abstract.Elastic()


# ------------------------------------------------------------------------------------- moduli


def test_Delta_epsilon_vol_is_trace(elastic):
    Delta_epsilon = [[0.5, 7.0, -3.0], [2.0, 0.25, 9.0], [1.0, -4.0, 0.25]]
    assert elastic.compute_Delta_epsilon_vol(Delta_epsilon) == 1.0


@pytest.mark.parametrize(
    "args, expected",
    [
        pytest.param((1.0, 0.1, 0.1, 1e-10), 10.0 * (math.e - 1.0), id="loading"),
        pytest.param((1.0, -0.1, 0.1, 1e-10), 10.0 * (1.0 - 1.0 / math.e), id="unloading"),
        pytest.param((1.0, 0.0, 0.1, 1e-10), 10.0, id="zero-strain"),
        pytest.param((1.0, 1e-10, 0.1, 1e-10), 10.0, id="strain-equal-to-tolerance"),
        pytest.param((1.0, -1e-10, 0.1, 1e-10), 10.0, id="negative-strain-equal-to-tolerance"),
        pytest.param((200.0, 0.02, 0.05, 1e-12), 200.0 * (math.exp(0.4) - 1.0) / 0.02, id="general"),
    ],
)
def test_K_Butterfield(elastic, args, expected):
    K = elastic.compute_K_Butterfield(*args)
    assert type(K) is float
    assert K == pytest.approx(expected, rel=1e-12)


def test_K_Butterfield_is_secant_of_logarithmic_law(elastic):
    # ln(p'/p'_0) = eps_vol / kappa: the secant modulus takes p'_0 to p'_0 exp(eps_vol / kappa).
    p_0, kappa = 150.0, 0.02
    for eps in (-0.01, 0.003, 0.04):
        K = elastic.compute_K_Butterfield(p_0, eps, kappa, 1e-12)
        assert p_0 + K * eps == pytest.approx(p_0 * math.exp(eps / kappa), rel=1e-12)


def test_K_Butterfield_needs_four_numbers(elastic):
    with pytest.raises(TypeError, match=r"compute_K_Butterfield\(\): incompatible function arguments"):
        elastic.compute_K_Butterfield(1.0, 0.1, 0.1)


@pytest.mark.parametrize(
    "K, nu, G",
    [
        (20.0, 0.25, 12.0),
        (20.0, 0.5, 0.0),
        (200.0 / (3.0 * (1.0 - 0.6)), 0.3, 200.0 / 2.6),  # from E = 200, nu = 0.3
        (10.0, 0.0, 15.0),
    ],
)
def test_G_given_K_nu(elastic, K, nu, G):
    assert elastic.compute_G_given_K_nu(K, nu) == pytest.approx(G, rel=1e-14, abs=1e-14)


@pytest.mark.parametrize("K, G", [(20.0, 12.0), (1e5, 3e4), (1.0, 1e-3)])
def test_isotropic_linear_elastic_matrix(elastic, K, G):
    D = elastic.compute_isotropic_linear_elastic_matrix(K, G)
    np.testing.assert_allclose(D, isotropic_D(K, G), rtol=1e-14, atol=1e-14 * K)
    # Volumetric and shear response of the matrix.
    np.testing.assert_allclose(D @ M, 3.0 * K * M, rtol=1e-14)
    np.testing.assert_allclose(D @ [0, 0, 0, 1.0, 0, 0], [0, 0, 0, G, 0, 0], rtol=1e-14)


def test_isotropic_matrix_20_12(elastic):
    D = elastic.compute_isotropic_linear_elastic_matrix(20, 12)
    expected = np.zeros((6, 6))
    expected[:3, :3] = 12.0
    np.fill_diagonal(expected[:3, :3], 36.0)
    expected[3:, 3:] = 12.0 * np.eye(3)
    np.testing.assert_allclose(D, expected, rtol=1e-15)


def test_isotropic_matrix_is_new_array_each_call(elastic):
    first = elastic.compute_isotropic_linear_elastic_matrix(20.0, 12.0)
    second = elastic.compute_isotropic_linear_elastic_matrix(20.0, 12.0)
    assert first is not second
    assert first.dtype == np.float64 and first.shape == (6, 6)
    first[:] = 0.0
    np.testing.assert_array_equal(second, elastic.compute_isotropic_linear_elastic_matrix(20.0, 12.0))


@pytest.mark.parametrize(
    "K, G, messages",
    [
        (20.0, 0.0, ["Shear modulus less than or equal to zero."]),
        (NAN, 12.0, ["Bulk modulus is nan."]),
        (20.0, NAN, ["Shear modulus is nan."]),
        (0.0, 12.0, ["Bulk modulus less than or equal to zero."]),
        (-1.0, -2.0, ["Bulk modulus less than or equal to zero.", "Shear modulus less than or equal to zero."]),
        (NAN, -2.0, ["Bulk modulus is nan.", "Shear modulus less than or equal to zero."]),
        (NAN, NAN, ["Bulk modulus is nan.", "Shear modulus is nan."]),
    ],
)
@pytest.mark.parametrize("threshold", ["fatal", "none"])
def test_invalid_elastic_parameters(elastic, K, G, messages, threshold, log_records):
    elastic.initialise_log(threshold)
    with pytest.raises(ValueError, match=r"^Invalid elastic parameters\.$"):
        elastic.compute_isotropic_linear_elastic_matrix(K, G)
    expected = [("FATAL", "Elastic::check_elastic_parameters", text) for text in messages]
    assert log_records() == (expected if threshold == "fatal" else [])


def test_moduli_verbose_records(elastic, log_records):
    elastic.initialise_log("verbose")
    K = elastic.compute_K_Butterfield(1.0, 0.1, 0.1, 1e-10)
    G = elastic.compute_G_given_K_nu(K, 0.3)
    assert log_records() == [
        ("VERB", "Elastic::compute_K_Butterfield", f"Bulk modulus, K = {K:.6g}"),
        ("VERB", "Elastic::compute_G_given_K_nu", f"Shear modulus, G = {G:.6g}"),
    ]
    elastic.initialise_log("debug")
    elastic.compute_K_Butterfield(1.0, 0.1, 0.1, 1e-10)
    assert log_records() == []


# -------------------------------------------------------------------------------------- solve


def test_bare_elastic_solve_needs_compute_D_e():
    with pytest.raises(RuntimeError, match=r'^Tried to call pure virtual function "Elastic::compute_D_e"$'):
        abstract.Elastic().solve()


@pytest.mark.parametrize(
    "method, args",
    [("get_state_variables", ()), ("set_state_variables", ([1.0, 2.0],))],
)
def test_bare_state_variable_accessors(method, args):
    with pytest.raises(RuntimeError, match=rf'^Tried to call pure virtual function "Elastic::{method}"$'):
        getattr(abstract.Elastic(), method)(*args)


def test_override_calling_bound_base_does_not_recurse():
    class Delegating(abstract.Elastic):
        def get_state_variables(self):
            return abstract.Elastic.get_state_variables(self)

    with pytest.raises(RuntimeError, match=r'^Tried to call pure virtual function "Elastic::get_state_variables"$'):
        Delegating().get_state_variables()


def test_state_variables_through_bound_methods():
    class Stored(abstract.Elastic):
        def __init__(self):
            super().__init__()
            self.state = [0.5, 1.5]

        def get_state_variables(self):
            return self.state

        def set_state_variables(self, state):
            self.state = state

    model = Stored()
    out = abstract.Elastic.get_state_variables(model)
    assert out.dtype == np.float64 and out.shape == (2,)
    np.testing.assert_array_equal(out, [0.5, 1.5])
    abstract.Elastic.set_state_variables(model, np.array([[3.0], [4.0]]))
    assert isinstance(model.state, np.ndarray) and model.state.shape == (2,)
    np.testing.assert_array_equal(model.state, [3.0, 4.0])


@pytest.mark.parametrize("as_list", [False, True], ids=["array", "list-of-lists"])
def test_solve_applies_increment(as_list):
    model = loaded(LinearElastic(as_list=as_list))
    model.solve()
    expected = SIGMA_0 + isotropic_D(20.0, 12.0) @ DEPS
    np.testing.assert_allclose(model.sigma_prime_tilde, expected, rtol=1e-14)
    p, q = p_and_q(expected)
    assert model.p_prime == pytest.approx(p, rel=1e-13)
    assert model.q == pytest.approx(q, rel=1e-13)


def test_compute_D_e_receives_tensors():
    model = loaded(LinearElastic())
    model.solve()
    ((sigma_prime, Delta_epsilon),) = model.calls
    for arg in (sigma_prime, Delta_epsilon):
        assert isinstance(arg, np.ndarray) and arg.dtype == np.float64 and arg.shape == (3, 3)
    np.testing.assert_array_equal(sigma_prime, tensor(SIGMA_0))
    # Shear entries of the strain tensor are the Voigt (engineering) values, without a factor.
    np.testing.assert_array_equal(Delta_epsilon, tensor(DEPS))


def test_two_solves_add_increment_twice():
    model = loaded(LinearElastic())
    model.solve()
    model.solve()
    expected = SIGMA_0 + 2.0 * isotropic_D(20.0, 12.0) @ DEPS
    np.testing.assert_allclose(model.sigma_prime_tilde, expected, rtol=1e-14)
    # The second call sees the stress left by the first.
    np.testing.assert_allclose(model.calls[1][0], tensor(SIGMA_0 + isotropic_D(20.0, 12.0) @ DEPS), rtol=1e-14)


def test_invariants_describe_the_new_stress_after_solve():
    model = loaded(LinearElastic())
    model.solve()
    reference = abstract.Model()
    reference.set_sigma_prime_tilde(model.sigma_prime_tilde)
    names = ("I_1", "I_2", "I_3", "J_1", "J_2", "J_3", "p_prime", "q")
    assert {name: getattr(model, name) for name in names} == {name: getattr(reference, name) for name in names}
    assert model.I_1 == pytest.approx((SIGMA_0 + isotropic_D(20.0, 12.0) @ DEPS)[:3].sum())


@pytest.mark.parametrize(
    "result, returned",
    [
        (np.zeros(6), "an array of shape (6,)"),
        (np.zeros((3, 3)), "an array of shape (3, 3)"),
        (np.zeros((6, 7)), "an array of shape (6, 7)"),
        (np.full((6, 6), "x"), "an array of shape (6, 6) and dtype <U1"),
        ([[1.0] * 6] * 5, "a list of shape (5, 6)"),
        ("stiff", "a str"),
        (None, "None"),
    ],
    ids=["6-vector", "3x3", "6x7", "strings", "list 5x6", "string", "None"],
)
def test_unconvertible_stiffness(result, returned):
    class Broken(LinearElastic):
        def compute_D_e(self, sigma_prime, Delta_epsilon):
            return result

    model = loaded(Broken())
    with pytest.raises(RuntimeError) as error:
        model.solve()
    assert str(error.value) == f"compute_D_e must return a 6x6 array of numbers; it returned {returned}."
    np.testing.assert_array_equal(model.sigma_prime_tilde, SIGMA_0)


def test_exception_from_compute_D_e_reaches_caller_unchanged():
    class ModelError(Exception):
        pass

    error = ModelError("stiffness undefined at this stress")

    class Failing(LinearElastic):
        def compute_D_e(self, sigma_prime, Delta_epsilon):
            raise error

    model = loaded(Failing())
    with pytest.raises(ModelError, match="^stiffness undefined at this stress$") as raised:
        model.solve()
    assert raised.value is error
    np.testing.assert_array_equal(model.sigma_prime_tilde, SIGMA_0)
    p, q = p_and_q(SIGMA_0)
    assert (model.p_prime, model.q) == (pytest.approx(p), pytest.approx(q))


# ------------------------------------------------------------------------------ Elastoplastic


@pytest.mark.parametrize(
    "method, args",
    [
        (abstract.Model.set_sigma_prime_tilde, ([10.0, 5.0, 5.0, 0.0, 0.0, 0.0],)),
        (abstract.Model.check_inputs, ("TestModel", 1, 0, 1, 0)),
        (abstract.Model.get_model_type, ()),
        (abstract.Model.compute_q, (np.diag([10.0, 5.0, 5.0]),)),
        (abstract.Elastic.compute_Delta_epsilon_vol, (np.eye(3),)),
        (abstract.Elastic.compute_K_Butterfield, (1.0, 0.1, 0.1, 1e-10)),
        (abstract.Elastic.compute_G_given_K_nu, (20.0, 0.25)),
        (abstract.Elastic.compute_isotropic_linear_elastic_matrix, (20.0, 12.0)),
    ],
    ids=lambda value: getattr(value, "__name__", None),
)
def test_elastoplastic_accepted_by_base_methods(method, args):
    expected = method(abstract.Elastic(), *args)
    result = method(abstract.Elastoplastic(), *args)
    np.testing.assert_array_equal(result, expected)


def test_elastoplastic_is_elastic_and_model():
    class Subclass(abstract.Elastoplastic):
        pass

    for model in (abstract.Elastoplastic(), Subclass()):
        assert isinstance(model, abstract.Elastic) and isinstance(model, abstract.Model)
        abstract.Model.set_sigma_prime_tilde(model, [10.0, 5.0, 5.0, 0.0, 0.0, 0.0])
        assert model.q == pytest.approx(5.0)
