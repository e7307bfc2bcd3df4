"""Native reference models (abstract_models) and the native path driver.

The native Modified Cam Clay and von Mises models must reproduce, to rounding, their Python
counterparts in abstract_lab.reference (same formulas, integrated by the same library), and
both must follow closed-form solutions of their rate equations:

  Modified Cam Clay, undrained from a normally consolidated isotropic state (v constant, so
  kappa ln(p'/p'_0) + (lambda - kappa) ln(p'_c/p'_c0) = 0 with p'_c = p' (M^2 + eta^2) / M^2):
      lambda ln(p'/p'_0) + (lambda - kappa) ln((M^2 + eta^2) / M^2) = 0;
  Modified Cam Clay, isotropic compression on the normal compression line:
      p' = p'_c = p'_0 exp(v eps_vol / lambda), q = 0;
  von Mises with linear hardening H, isochoric triaxial or simple shear strain path with
  equivalent shear strain eps_q (q = 3 G eps_q elastically): after yield
      dq/deps_q = 3 G H / (3 G + H), sigma_y = q.
"""

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records
from abstract_lab import reference

MCC = dict(M=1.2, kappa=0.05, e0=1.1, pc=200.0)
VM = dict(E=2.0e5, nu=0.3, sigma_y=250.0, H=1.0e4)
METHODS = ["ModifiedEuler", "RKDP"]


def configure(model, sigma_prime_tilde, method, STOL=1e-4):
    model.settings = abstract_records.Settings(method=method, STOL=STOL)
    model.set_sigma_prime_tilde(np.asarray(sigma_prime_tilde, dtype=float))
    return model


def isochoric_triaxial(axial):
    """Increments [da, -da/2, -da/2, 0, 0, 0] for the axial strain increments da."""
    axial = np.asarray(axial, dtype=float)
    return np.column_stack([axial, -0.5 * axial, -0.5 * axial, np.zeros((axial.size, 3))])


def load_unload_reload(n):
    """Undrained triaxial path to 3 %, back to 2.5 %, on to 6 %: crosses the yield surface twice."""
    return isochoric_triaxial(
        np.concatenate([np.full(n, 0.03 / n), np.full(n // 4, -0.005 / (n // 4)), np.full(n, 0.035 / n)])
    )


def isotropic_compression(n, total=0.05):
    return np.tile([total / n, total / n, total / n, 0.0, 0.0, 0.0], (n, 1))


def simple_shear(n, total=0.02):
    return np.tile([0.0, 0.0, 0.0, total / n, 0.0, 0.0], (n, 1))


def solve_loop(model, path):
    stresses, states = [], []
    for increment in path:
        model.set_Delta_epsilon_tilde(increment)
        model.solve()
        stresses.append(model.get_sigma_prime_tilde())
        states.append(model.get_state_variables())
    return np.array(stresses), np.array(states)


def p_q(stresses):
    p = stresses[:, :3].sum(axis=1) / 3.0
    s = stresses[:, :3] - p[:, None]
    q = np.sqrt(1.5 * (s**2).sum(axis=1) + 3.0 * (stresses[:, 3:] ** 2).sum(axis=1))
    return p, q


# name: (native factory, Python factory, initial stress, strain path)
CASES = {
    "MCC undrained, unload-reload, G from nu": (
        lambda: abstract_models.ModifiedCamClay(lam=0.25, nu=0.25, **MCC),
        lambda: reference.ModifiedCamClay(lam=0.25, nu=0.25, **MCC),
        [190.0, 190.0, 190.0, 0, 0, 0],
        load_unload_reload(40),
    ),
    "MCC isotropic compression, constant G": (
        lambda: abstract_models.ModifiedCamClay(lambda_=0.25, G=3000.0, **MCC),
        lambda: reference.ModifiedCamClay(lambda_=0.25, G=3000.0, **MCC),
        [150.0, 150.0, 150.0, 0, 0, 0],
        isotropic_compression(30),
    ),
    "MCC sheared out of the triaxial plane": (
        lambda: abstract_models.ModifiedCamClay(lam=0.25, nu=0.25, **MCC),
        lambda: reference.ModifiedCamClay(lam=0.25, nu=0.25, **MCC),
        [180.0, 170.0, 160.0, 5.0, -3.0, 2.0],
        simple_shear(40) + isotropic_compression(40, 0.002),
    ),
    "von Mises, simple shear": (
        lambda: abstract_models.VonMises(**VM),
        lambda: reference.VonMises(**VM),
        [0.0, 0, 0, 0, 0, 0],
        simple_shear(30, 0.01),
    ),
    "von Mises, triaxial unload-reload": (
        lambda: abstract_models.VonMises(**VM),
        lambda: reference.VonMises(**VM),
        [100.0, 0, 0, 0, 0, 0],
        isochoric_triaxial([4e-4] * 10 + [-4e-4] * 3 + [4e-4] * 10),
    ),
}


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_native_model_matches_its_python_counterpart(case, method):
    make_native, make_python, sigma_0, path = CASES[case]
    native = configure(make_native(), sigma_0, method)
    python = configure(make_python(), sigma_0, method)
    s_native, x_native = solve_loop(native, path)
    s_python, x_python = solve_loop(python, path)
    # The path must exercise plasticity, or the comparison says little about the models.
    assert abstract_models.integration_counts(native)["substeps"] > 0
    assert abstract_models.integration_counts(native) == abstract_models.integration_counts(python)
    scale = np.abs(s_python).max()
    np.testing.assert_allclose(s_native, s_python, rtol=0, atol=1e-12 * scale)
    np.testing.assert_allclose(x_native, x_python, rtol=1e-12)
    assert native.p_prime == pytest.approx(python.p_prime, rel=1e-12)
    assert native.q == pytest.approx(python.q, rel=1e-12, abs=1e-12 * scale)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("model", ["native", "python"])
def test_mcc_undrained_from_normal_consolidation_follows_closed_form(model, method):
    lam, kappa, M, p0 = 0.25, MCC["kappa"], MCC["M"], MCC["pc"]
    cls = abstract_models.ModifiedCamClay if model == "native" else reference.ModifiedCamClay
    mcc = configure(cls(lam=lam, nu=0.25, **MCC), [p0, p0, p0, 0, 0, 0], method, STOL=1e-7)
    stresses, states = solve_loop(mcc, isochoric_triaxial(np.full(50, 0.004)))
    p, q = p_q(stresses)
    eta2 = (q / p) ** 2
    residual = lam * np.log(p / p0) + (lam - kappa) * np.log((M**2 + eta2) / M**2)
    np.testing.assert_allclose(residual, 0.0, atol=1e-6)
    np.testing.assert_allclose(states[:, 0], p * (M**2 + eta2) / M**2, rtol=1e-7)
    assert q[-1] / p[-1] > 0.9 * M  # close to the critical state: the test covers the whole path


@pytest.mark.parametrize("method", METHODS)
def test_mcc_isotropic_compression_follows_the_normal_compression_line(method):
    lam, p0 = 0.25, MCC["pc"]
    mcc = configure(abstract_models.ModifiedCamClay(lam=lam, nu=0.25, **MCC), [p0, p0, p0, 0, 0, 0], method, STOL=1e-7)
    path = isotropic_compression(25)
    stresses, states = abstract_models.integrate_path(mcc, path)
    p_expected = p0 * np.exp((1.0 + MCC["e0"]) * np.cumsum(path[:, :3].sum(axis=1)) / lam)
    np.testing.assert_allclose(stresses[:, :3], np.repeat(p_expected[:, None], 3, axis=1), rtol=1e-6)
    np.testing.assert_allclose(stresses[:, 3:], 0.0, atol=1e-9)
    np.testing.assert_allclose(states[:, 0], p_expected, rtol=1e-6)


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("path_name", ["triaxial", "simple shear"])
def test_von_mises_linear_hardening_matches_closed_form(path_name, method):
    E, nu, sigma_y0, H = VM["E"], VM["nu"], VM["sigma_y"], VM["H"]
    G = E / (2.0 * (1.0 + nu))
    if path_name == "triaxial":
        path = isochoric_triaxial(np.full(40, 1e-4))
        eps_q = np.cumsum(path[:, 0])  # 2/3 (eps_a - eps_r)
    else:
        path = simple_shear(40, 0.006)
        eps_q = np.cumsum(path[:, 3]) / np.sqrt(3.0)  # gamma / sqrt(3)
    model = configure(abstract_models.VonMises(**VM), np.zeros(6), method)
    stresses, states = abstract_models.integrate_path(model, path)
    eps_y = sigma_y0 / (3.0 * G)
    q_expected = np.where(eps_q <= eps_y, 3.0 * G * eps_q, sigma_y0 + 3.0 * G * H / (3.0 * G + H) * (eps_q - eps_y))
    assert (eps_q > eps_y).sum() > 20
    np.testing.assert_allclose(p_q(stresses)[1], q_expected, rtol=1e-9)
    np.testing.assert_allclose(stresses[:, :3].sum(axis=1), 0.0, atol=1e-9 * sigma_y0)
    np.testing.assert_allclose(states[:, 0], np.maximum(q_expected, sigma_y0), rtol=1e-9)


@pytest.mark.parametrize(
    "make",
    [
        lambda: configure(
            abstract_models.ModifiedCamClay(lam=0.25, nu=0.25, **MCC), [190.0, 190.0, 190.0, 0, 0, 0], "ModifiedEuler"
        ),
        lambda: configure(reference.ModifiedCamClay(lam=0.25, nu=0.25, **MCC), [190.0, 190.0, 190.0, 0, 0, 0], "RKDP"),
    ],
    ids=["native", "python"],
)
def test_integrate_path_equals_a_loop_of_solves(make):
    path = load_unload_reload(20)
    stresses, states = abstract_models.integrate_path(driven := make(), path)
    expected_stresses, expected_states = solve_loop(looped := make(), path)
    assert stresses.shape == (len(path), 6) and states.shape == (len(path), 1)
    np.testing.assert_array_equal(stresses, expected_stresses)
    np.testing.assert_array_equal(states, expected_states)
    # The model is left in the final state, ready for the next part of the path.
    np.testing.assert_array_equal(driven.get_sigma_prime_tilde(), looped.get_sigma_prime_tilde())
    np.testing.assert_array_equal(driven.get_state_variables(), looped.get_state_variables())


def test_integrate_path_goes_through_a_solve_that_the_python_class_redefines():
    # The workbench's Modified Cam Clay updates its void ratio in its own solve; native code
    # never reaches that method, so the driver must call it through Python.
    from abstract_lab import ModifiedCamClay as WorkbenchModifiedCamClay

    def make():
        model = WorkbenchModifiedCamClay(M=1.2, lam=0.25, kappa=0.05, e0=1.1, pc0=200.0, nu=0.25)
        return configure(model, [190.0, 190.0, 190.0, 0, 0, 0], "RKDP")

    path = isotropic_compression(20)
    stresses, states = abstract_models.integrate_path(driven := make(), path)
    expected_stresses, expected_states = solve_loop(make(), path)
    np.testing.assert_array_equal(stresses, expected_stresses)
    np.testing.assert_array_equal(states, expected_states)
    assert states[-1, 1] < 1.1  # the void ratio followed the compression
    np.testing.assert_array_equal(driven.get_state_variables(), expected_states[-1])


def test_integrate_path_accepts_any_numeric_sequence_and_an_empty_path():
    model = configure(abstract_models.VonMises(**VM), np.zeros(6), "ModifiedEuler")
    stresses, states = abstract_models.integrate_path(model, [[1e-4, -5e-5, -5e-5, 0, 0, 0]])
    assert stresses.shape == (1, 6) and states.shape == (1, 1)
    stresses, states = abstract_models.integrate_path(model, np.zeros((0, 6), dtype=np.float32))
    assert stresses.shape == (0, 6) and states.shape == (0, 1)


@pytest.mark.parametrize(
    "bad, error",
    [
        (np.zeros((3, 5)), ValueError),
        (np.zeros(6), ValueError),
        (np.zeros((2, 3, 6)), ValueError),
        (np.zeros((6, 3)), ValueError),
        ([["a"] * 6], TypeError),
        (None, TypeError),
    ],
    ids=["five columns", "one-dimensional", "three-dimensional", "transposed", "strings", "None"],
)
def test_integrate_path_rejects_wrong_input(bad, error):
    model = configure(abstract_models.VonMises(**VM), np.zeros(6), "ModifiedEuler")
    before = model.get_sigma_prime_tilde()
    with pytest.raises(error):
        abstract_models.integrate_path(model, bad)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), before)
    with pytest.raises(TypeError):
        abstract_models.integrate_path(object(), np.zeros((1, 6)))


def test_native_models_are_elastoplastic_models_with_keyword_parameters():
    mcc = abstract_models.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=0.9, pc=120.0)
    assert isinstance(mcc, abstract.Elastoplastic)
    assert isinstance(abstract_models.VonMises(**VM), abstract.Elastoplastic)
    assert (mcc.M, mcc.lambda_, mcc.kappa, mcc.e0) == (1.0, 0.2, 0.04, 0.9)
    np.testing.assert_array_equal(mcc.get_state_variables(), [120.0])
    assert mcc.get_model_name() == "ModifiedCamClay"
    mcc.settings = abstract_records.Settings(method="RKDP")
    assert mcc.settings.method == "RKDP"
    # State variables round-trip through the virtual interface.
    mcc.set_state_variables(np.array([150.0]))
    assert mcc.pc == 150.0


@pytest.mark.parametrize(
    "kwargs, error",
    [
        (dict(M=1.0, lam=0.2, lambda_=0.2, kappa=0.04, nu=0.3, e0=0.9, pc=100.0), TypeError),
        (dict(M=1.0, kappa=0.04, nu=0.3, e0=0.9, pc=100.0), TypeError),
        (dict(M=1.0, lam=0.2, kappa=0.04, nu=0.3, G=100.0, e0=0.9, pc=100.0), TypeError),
        (dict(M=1.0, lam=0.2, kappa=0.04, e0=0.9), TypeError),
        (dict(M=1.0, lam=0.04, kappa=0.2, nu=0.3, e0=0.9, pc=100.0), ValueError),
        (dict(M=1.0, lam=0.2, kappa=0.04, nu=0.5, e0=0.9, pc=100.0), ValueError),
        (dict(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=0.9, pc=-1.0), ValueError),
    ],
    ids=["both lambdas", "no lambda", "nu and G", "missing pc", "kappa > lambda", "nu = 0.5", "negative pc"],
)
def test_mcc_rejects_inconsistent_parameters(kwargs, error):
    with pytest.raises(error):
        abstract_models.ModifiedCamClay(**kwargs)


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(E=-1.0, nu=0.3, sigma_y=1.0, H=0.0),
        dict(E=1.0, nu=0.3, sigma_y=0.0, H=0.0),
        dict(E=1.0, nu=0.3, sigma_y=1.0, H=-1.0),
    ],
    ids=["E", "sigma_y", "H"],
)
def test_von_mises_rejects_invalid_parameters(kwargs):
    with pytest.raises(ValueError):
        abstract_models.VonMises(**kwargs)


MCC_KWARGS = dict(M=1.2, lam=0.25, kappa=0.05, nu=0.25, e0=1.1, pc=200.0)


# inf passes every sign check (M > 0, lambda > kappa, pc > 0, H >= 0), so finiteness is checked on its own.
@pytest.mark.parametrize(
    "cls, kwargs, name",
    [
        (abstract_models.ModifiedCamClay, MCC_KWARGS, "M"),
        (abstract_models.ModifiedCamClay, MCC_KWARGS, "lam"),
        (abstract_models.ModifiedCamClay, MCC_KWARGS, "pc"),
        (abstract_models.ModifiedCamClay, dict(MCC_KWARGS, nu=None, G=1000.0), "G"),
        (abstract_models.VonMises, VM, "E"),
        (abstract_models.VonMises, VM, "sigma_y"),
        (abstract_models.VonMises, VM, "H"),
    ],
)
@pytest.mark.parametrize("value", [np.inf, np.nan])
def test_native_constructors_name_a_parameter_that_is_not_finite(cls, kwargs, name, value):
    kwargs = {key: v for key, v in dict(kwargs, **{name: value}).items() if v is not None}
    native_name = "lambda" if name == "lam" else name
    with pytest.raises(ValueError, match=rf"^{cls.__name__} needs finite parameters; got {native_name} = {value}\.$"):
        cls(**kwargs)


@pytest.mark.parametrize(
    "make",
    [lambda: abstract_models.ModifiedCamClay(**MCC_KWARGS), lambda: abstract_models.VonMises(**VM)],
    ids=["MCC", "von Mises"],
)
@pytest.mark.parametrize("state", [[], [1.0, 2.0]], ids=["empty", "two values"])
def test_native_functions_refuse_a_state_of_the_wrong_length(make, state):
    model = make()
    before = model.get_state_variables()
    name, variable = type(model).__name__, "pc" if isinstance(model, abstract_models.ModifiedCamClay) else "sigma_y"
    for function in ("compute_f", "compute_derivatives"):
        message = rf"^{name}.{function} needs a state of one value, \[{variable}\]; got {len(state)} values\.$"
        with pytest.raises(ValueError, match=message):
            getattr(model, function)(np.diag([100.0, 50.0, 50.0]), np.array(state))

    # The same check on the integration's path: a subclass whose getter returns the wrong state.
    class WrongState(type(model)):
        def get_state_variables(self):
            return np.array(state)

    wrong = WrongState(**(MCC_KWARGS if name == "ModifiedCamClay" else VM))
    wrong.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
    with pytest.raises(ValueError, match=r"compute_f needs a state of one value"):
        wrong.solve()
    with pytest.raises(ValueError, match=r"has one state variable"):
        model.set_state_variables(np.array(state))
    np.testing.assert_array_equal(model.get_state_variables(), before)


class CountingCamClay(abstract_models.ModifiedCamClay):
    """Delegates to the native functions and counts the calls that reach Python."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.calls = dict.fromkeys(["compute_f", "compute_derivatives", "compute_D_e"], 0)

    def compute_f(self, sigma_prime, state):
        self.calls["compute_f"] += 1
        return super().compute_f(sigma_prime, state)

    def compute_derivatives(self, sigma_prime, state):
        self.calls["compute_derivatives"] += 1
        return super().compute_derivatives(sigma_prime, state)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        self.calls["compute_D_e"] += 1
        return super().compute_D_e(sigma_prime, Delta_epsilon)


class HalfStiffVonMises(abstract_models.VonMises):
    """Half the stiffness of its parameters: the von Mises model of E / 2."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return 0.5 * super().compute_D_e(sigma_prime, Delta_epsilon)


class PlainSubclass(abstract_models.ModifiedCamClay):
    pass


@pytest.mark.parametrize("method", METHODS)
def test_python_overrides_of_native_models_are_called(method):
    path = load_unload_reload(10)
    counted = configure(CountingCamClay(**MCC_KWARGS), [190.0, 190.0, 190.0, 0, 0, 0], method)
    native = configure(abstract_models.ModifiedCamClay(**MCC_KWARGS), [190.0, 190.0, 190.0, 0, 0, 0], method)
    plain = configure(PlainSubclass(**MCC_KWARGS), [190.0, 190.0, 190.0, 0, 0, 0], method)
    expected = abstract_models.integrate_path(native, path)
    for model in (counted, plain):
        for got, want in zip(abstract_models.integrate_path(model, path), expected):
            np.testing.assert_array_equal(got, want)
    # Every native call went through Python (the native counters count the delegated calls too).
    assert min(counted.calls.values()) > 0 and sum(counted.calls.values()) == counted.function_calls
    assert native.function_calls == counted.function_calls

    # An override that changes the model changes the result: half the stiffness is E / 2.
    half = configure(HalfStiffVonMises(**VM), [100.0, 0, 0, 0, 0, 0], method)
    soft = configure(abstract_models.VonMises(**dict(VM, E=VM["E"] / 2)), [100.0, 0, 0, 0, 0, 0], method)
    triaxial = isochoric_triaxial([4e-4] * 10 + [-4e-4] * 3 + [4e-4] * 10)
    for got, want in zip(
        abstract_models.integrate_path(half, triaxial), abstract_models.integrate_path(soft, triaxial)
    ):
        np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-9)
    assert abstract_models.integration_counts(half)["substeps"] > 0


def test_wrong_results_of_native_model_overrides_name_the_method():
    class Broken(abstract_models.VonMises):
        def compute_f(self, sigma_prime, state):
            return None

    model = configure(Broken(**VM), [100.0, 0, 0, 0, 0, 0], "ModifiedEuler")
    model.set_Delta_epsilon_tilde(np.array([1e-3, -5e-4, -5e-4, 0, 0, 0]))
    with pytest.raises(RuntimeError, match=r"^compute_f must return a number; it returned None\.$"):
        model.solve()


def test_function_counters_count_calls_and_time_only_when_asked():
    model = configure(
        abstract_models.ModifiedCamClay(lam=0.25, nu=0.25, **MCC), [190.0, 190.0, 190.0, 0, 0, 0], "ModifiedEuler"
    )
    abstract_models.integrate_path(model, load_unload_reload(8))
    assert model.function_calls > 0 and model.function_time_ns == 0
    model.reset_counters()
    model.timing = True
    abstract_models.integrate_path(model, load_unload_reload(8))
    assert model.function_calls > 0 and model.function_time_ns > 0
