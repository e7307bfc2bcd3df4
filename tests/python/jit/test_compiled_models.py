"""Compiled models (abstract_jit) are abstract.Elastoplastic models in every respect and give
the numbers of the C++ models they transcribe: Modified Cam Clay to the last bit, with the same
substeps and function calls, and von Mises with linear hardening the closed-form radial-return
solution (q = sigma_y0 + 3 G H / (3 G + H) (eps_q - eps_q^y) after yield on an isochoric path)."""

import math

import numpy as np
import pytest

import abstract
import abstract_lab
import abstract_models
import abstract_records
from abstract_jit.formulas import stress_components
from abstract_jit.models import vm_derivatives

from support.paths import undrained_triaxial_path

MCC = dict(M=1.2, lambda_=0.25, kappa=0.05, e0=1.1)
VM = dict(E=2.0e5, nu=0.3, H=1.0e4)
SIGMA_0 = np.array([190.0, 190.0, 190.0, 0.0, 0.0, 0.0])
METHODS = ["ModifiedEuler", "RKDP"]


def benchmark_path(n=200):
    """An undrained triaxial path with two unload-reload loops to 10 % axial strain."""
    return undrained_triaxial_path(n)


def configure(model, method, sigma=SIGMA_0):
    model.settings = abstract_records.Settings(method=method)
    model.set_sigma_prime_tilde(np.asarray(sigma, dtype=float))
    return model


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("shear", [dict(nu=0.25), dict(G=3000.0)], ids=["nu", "G"])
def test_compiled_mcc_reproduces_the_native_model_bit_for_bit(mcc, method, shear):
    path = benchmark_path()
    native = configure(abstract_models.ModifiedCamClay(pc=200.0, **MCC, **shear), method)
    compiled = configure(mcc(pc=200.0, **MCC, **shear), method)
    s_native, x_native = abstract_models.integrate_path(native, path)
    s_compiled, x_compiled = abstract_models.integrate_path(compiled, path)
    assert np.ptp(x_native[:, 0]) > 20.0  # the path hardens the clay
    np.testing.assert_array_equal(s_compiled, s_native)
    np.testing.assert_array_equal(x_compiled, x_native)
    assert abstract_models.integration_counts(compiled) == abstract_models.integration_counts(native)
    assert compiled.function_calls == native.function_calls
    # One solve() called from Python goes the same way.
    for model in (native, compiled):
        model.set_Delta_epsilon_tilde(path[-1])
        model.solve()
    np.testing.assert_array_equal(compiled.get_sigma_prime_tilde(), native.get_sigma_prime_tilde())
    assert compiled.pc == native.pc


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("path_name", ["triaxial", "simple shear"])
def test_compiled_von_mises_follows_the_radial_return_closed_form(von_mises, method, path_name):
    E, nu, H, sigma_y0 = VM["E"], VM["nu"], VM["H"], 250.0
    G = E / (2.0 * (1.0 + nu))
    if path_name == "triaxial":
        da = np.full(40, 1e-4)
        path = np.column_stack([da, -0.5 * da, -0.5 * da, np.zeros((40, 3))])
        eps_q = np.cumsum(da)  # 2/3 (eps_a - eps_r)
    else:
        path = np.tile([0.0, 0.0, 0.0, 0.006 / 40, 0.0, 0.0], (40, 1))
        eps_q = np.cumsum(path[:, 3]) / np.sqrt(3.0)  # gamma / sqrt(3)
    model = configure(von_mises(sigma_y=sigma_y0, **VM), method, np.zeros(6))
    stresses, states = abstract_models.integrate_path(model, path)
    eps_y = sigma_y0 / (3.0 * G)
    q_expected = np.where(eps_q <= eps_y, 3.0 * G * eps_q, sigma_y0 + 3.0 * G * H / (3.0 * G + H) * (eps_q - eps_y))
    assert (eps_q > eps_y).sum() > 20
    p = stresses[:, :3].mean(axis=1)
    q = np.sqrt(1.5 * ((stresses[:, :3] - p[:, None]) ** 2).sum(axis=1) + 3.0 * (stresses[:, 3:] ** 2).sum(axis=1))
    np.testing.assert_allclose(q, q_expected, rtol=1e-9)
    np.testing.assert_allclose(p, 0.0, atol=1e-9 * sigma_y0)
    np.testing.assert_allclose(states[:, 0], np.maximum(q_expected, sigma_y0), rtol=1e-9)


ELEMENT_TESTS = {
    "isotropic_compression": lambda m: abstract_lab.isotropic_compression(m, p_final=400.0, n_steps=20),
    "oedometer": lambda m: abstract_lab.oedometer(m, axial_strain=0.02, n_steps=20),
    "undrained_triaxial": lambda m: abstract_lab.undrained_triaxial(m, axial_strain=0.05, n_steps=20),
    "drained_triaxial": lambda m: abstract_lab.drained_triaxial(m, axial_strain=0.05, n_steps=20),
    "constant_p_triaxial": lambda m: abstract_lab.constant_p_triaxial(m, axial_strain=0.05, n_steps=20),
    "simple_shear": lambda m: abstract_lab.simple_shear(m, shear_strain=0.05, n_steps=20),
}


@pytest.mark.parametrize("test", ELEMENT_TESTS)
def test_every_element_test_of_the_workbench_runs_the_compiled_model_like_the_native_one(mcc, test):
    native = configure(abstract_models.ModifiedCamClay(pc=200.0, nu=0.25, **MCC), "ModifiedEuler")
    compiled = configure(mcc(pc=200.0, nu=0.25, **MCC), "ModifiedEuler")
    expected, result = ELEMENT_TESTS[test](native), ELEMENT_TESTS[test](compiled)
    assert result.completed
    np.testing.assert_array_equal(result.stress, expected.stress)
    np.testing.assert_array_equal(result.state, expected.state)
    assert result.state_variable_names == ("pc",)
    assert result.model_name == "ModifiedCamClay"


# Drained stress control beyond the strength: normally consolidated (q_f = M p0/(1 - M/3) = 800,
# the second increment cannot reach 1000) and overconsolidated 4 times (the drained path meets the
# dry side of the yield surface at its peak, q = 119.4, and softens: the third increment, to 150,
# passes it).
BEYOND_THE_STRENGTH = {
    "normally consolidated": (400.0, 400.0, [abstract_lab.StressTarget(1e4, 20)], 2),
    "overconsolidated": (200.0, 50.0, [abstract_lab.StressTarget(200.0, 4)], 3),
}


@pytest.mark.parametrize("case", BEYOND_THE_STRENGTH)
def test_a_target_beyond_the_strength_of_a_compiled_model_is_found_as_for_the_native_one(mcc, case):
    """The increment and the message of the native model, its rows bit for bit, the compiled
    model left in the last converged state."""
    pc, p0, stages, step = BEYOND_THE_STRENGTH[case]
    errors = []
    for model in (abstract_models.ModifiedCamClay(pc=pc, nu=0.25, **MCC), mcc(pc=pc, nu=0.25, **MCC)):
        configure(model, "ModifiedEuler", [p0, p0, p0, 0.0, 0.0, 0.0])
        with pytest.raises(abstract_lab.PathError, match="the target lies beyond the model's strength") as caught:
            abstract_lab.triaxial_program(model, stages, drained=True)
        errors.append(caught.value)
    native, compiled = errors
    assert compiled.step == native.step == step
    np.testing.assert_array_equal(compiled.result.stress, native.result.stress)
    np.testing.assert_array_equal(compiled.result.state, native.result.state)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), compiled.result.stress[-1])


def test_derivatives_pass_the_finite_difference_check(mcc, von_mises):
    sigma = np.array([[180.0, 12.0, -5.0], [12.0, 150.0, 7.0], [-5.0, 7.0, 120.0]])
    for model in (mcc(pc=200.0, nu=0.25, **MCC), von_mises(sigma_y=100.0, **VM)):
        check = abstract_lab.check_derivatives(model, sigma)
        assert check.ok, check


def test_a_compiled_model_is_an_elastoplastic_model_with_named_values(mcc):
    model = mcc(pc=200.0, nu=0.25, **MCC)
    assert isinstance(model, abstract.Elastoplastic)
    assert model.get_model_name() == "ModifiedCamClay"
    assert (model.M, model.kappa, model.G, model.pc) == (1.2, 0.05, 0.0, 200.0)
    assert model.parameters == dict(M=1.2, lambda_=0.25, kappa=0.05, nu=0.25, G=0.0, e0=1.1)
    assert model.parameter_names == ("M", "lambda_", "kappa", "nu", "G", "e0")
    assert model.state_variable_names == ("pc",)
    assert model.definition is mcc
    with pytest.raises(AttributeError, match="no attribute 'Mx'"):
        model.Mx
    # The state given as one sequence is the same model.
    same = mcc([200.0], nu=0.25, **MCC)
    np.testing.assert_array_equal(same.get_state_variables(), [200.0])
    # The functions are callable from Python with the native model's results.
    native = abstract_models.ModifiedCamClay(pc=200.0, nu=0.25, **MCC)
    sigma = np.diag([190.0, 150.0, 150.0])
    assert model.compute_f(sigma, [200.0]) == native.compute_f(sigma, [200.0])
    np.testing.assert_array_equal(
        model.compute_D_e(sigma, np.eye(3) * 1e-3), native.compute_D_e(sigma, np.eye(3) * 1e-3)
    )
    d, e = model.compute_derivatives(sigma, [200.0]), native.compute_derivatives(sigma, [200.0])
    np.testing.assert_array_equal(d.df_dsigma_prime, e.df_dsigma_prime)
    np.testing.assert_array_equal(d.H_s, e.H_s)


def test_the_log_reports_a_compiled_solve_like_a_native_one(mcc, log_records):
    path = benchmark_path(20)[:8]
    records = []
    for make in (
        lambda: abstract_models.ModifiedCamClay(pc=200.0, nu=0.25, **MCC, log_severity="debug"),
        lambda: mcc(pc=200.0, nu=0.25, **MCC, log_severity="debug"),
    ):
        model = configure(make(), "ModifiedEuler")
        abstract_models.integrate_path(model, path)
        model.initialise_log("none")
        records.append(log_records())
    assert len(records[0]) > 20
    assert records[1] == records[0]


@pytest.fixture(scope="module")
def tracked():
    """Von Mises with every optional function: an elastic state increment (the elastic
    volumetric strain as a second state variable) and a plastic potential g = q; the parameter
    dg_error spoils dg_dsigma_prime on purpose."""
    import abstract_jit
    from abstract_jit.models import vm_elastic_stiffness, vm_yield_function

    return abstract_jit.compile_model(
        "Tracked",
        parameters={"E": None, "nu": None, "H": None, "dg_error": 0.0},
        state_variables=["sigma_y", "eps_vol_e"],
        yield_function=vm_yield_function,
        derivatives=_vm_derivatives_with_wrong_flow,
        elastic_stiffness=vm_elastic_stiffness,
        elastic_state_increment=_volumetric_strain,
        plastic_potential=_vm_potential,
    )


def _vm_potential(sigma_prime, state, p):
    return math.sqrt(stress_components(sigma_prime)[7])


def _vm_derivatives_with_wrong_flow(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    vm_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s)
    dg_dsigma_prime[0, 0] += p.dg_error


def _volumetric_strain(sigma_prime, state, Delta_epsilon_tilde, p, Delta_state):
    Delta_state[1] = Delta_epsilon_tilde[0] + Delta_epsilon_tilde[1] + Delta_epsilon_tilde[2]


def test_the_elastic_state_increment_hook_reaches_the_compiled_function(mcc, tracked):
    """The optional hook (the state change the intersection's elastic trials use): the compiled
    function when given, zeros otherwise."""
    model = tracked(sigma_y=100.0, eps_vol_e=0.0, **VM)
    increment = np.array([1e-4, 2e-4, -0.5e-4, 1e-4, 0.0, 0.0])
    np.testing.assert_array_equal(
        model.compute_elastic_state_variable_increment(np.eye(3), [100.0, 0.0], increment), [0.0, 1e-4 + 2e-4 - 0.5e-4]
    )
    np.testing.assert_array_equal(
        mcc(pc=200.0, nu=0.25, **MCC).compute_elastic_state_variable_increment(np.eye(3), [200.0], increment), [0.0]
    )


class ShiftedYield(abstract_models.CompiledModel):
    """A Python subclass that redefines the yield function: f + 125 (yield at q = sigma_y - 125)."""

    calls = 0

    def compute_f(self, sigma_prime, state):
        ShiftedYield.calls += 1
        return super().compute_f(sigma_prime, state) + 125.0


def test_a_python_subclass_that_redefines_compute_f_is_honoured_by_solve_and_batches(von_mises):
    """Perfect plasticity on an isochoric path: q stops at sigma_y = 250 in the compiled model and
    at 125 in the subclass, through solve() as through integrate_batch on two threads."""
    da = np.full(20, 2e-4)
    path = np.column_stack([da, -0.5 * da, -0.5 * da, np.zeros((20, 3))])

    def q_of(stress):
        return stress[..., 0] - stress[..., 1]

    plain = von_mises(E=2e5, nu=0.3, H=0.0, sigma_y=250.0)
    subclass = ShiftedYield(von_mises._native, [2e5, 0.3, 0.0], [250.0])
    assert subclass.H == 0.0 and subclass.definition is von_mises
    for model in (plain, subclass):
        for increment in path:
            model.set_Delta_epsilon_tilde(increment)
            model.solve()
    assert ShiftedYield.calls > 20
    assert q_of(plain.get_sigma_prime_tilde()) == pytest.approx(250.0, rel=1e-9)
    assert q_of(subclass.get_sigma_prime_tilde()) == pytest.approx(125.0, rel=1e-9)

    models = [von_mises(E=2e5, nu=0.3, H=0.0, sigma_y=250.0), ShiftedYield(von_mises._native, [2e5, 0.3, 0.0], [250.0])]
    result = abstract_models.integrate_batch(models, path, threads=2)
    assert result.ok
    np.testing.assert_allclose(q_of(result.stresses[:, -1]), [250.0, 125.0], rtol=1e-9)


def _continue(model, path):
    return abstract_models.integrate_path(model, path)


@pytest.mark.parametrize("how", ["pickle", "deepcopy", "copy"])
def test_pickle_and_copies_rebuild_the_model_from_its_definition(mcc, how):
    import copy
    import pickle

    path = benchmark_path(40)
    model = configure(mcc(pc=200.0, nu=0.25, **MCC), "RKDP")
    _continue(model, path[:20])
    twin = {"pickle": lambda m: pickle.loads(pickle.dumps(m)), "deepcopy": copy.deepcopy, "copy": copy.copy}[how](model)
    assert twin is not model and type(twin) is type(model) and twin.definition is mcc
    assert repr(twin.settings) == repr(model.settings) and twin.parameters == model.parameters
    np.testing.assert_array_equal(twin.get_sigma_prime_tilde(), model.get_sigma_prime_tilde())
    assert twin.function_calls == model.function_calls
    # Both go on bit-identically, independently of each other.
    np.testing.assert_array_equal(_continue(twin, path[20:])[0], _continue(model, path[20:])[0])
    _continue(twin, path[:5])
    assert twin.pc != model.pc


class Tagged(abstract_models.CompiledModel):
    """A subclass with an attribute of its own."""


def test_a_pickled_compiled_model_is_rebuilt_in_another_process_and_a_subclass_keeps_its_attributes(mcc, tmp_path):
    import pickle
    import subprocess
    import sys

    model = configure(mcc(pc=200.0, nu=0.25, **MCC), "ModifiedEuler")
    path = benchmark_path(20)
    _continue(model, path[:10])
    (tmp_path / "model.pickle").write_bytes(pickle.dumps((model, path[10:])))
    code = f"""
import pickle, numpy as np
import abstract_models
model, path = pickle.load(open({str(tmp_path / "model.pickle")!r}, "rb"))
print(model.definition.from_cache, abstract_models.integrate_path(model, path)[0].tobytes().hex())
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out[0] == "True"  # compiled again from the cache of this session's definition
    assert bytes.fromhex(out[1]) == _continue(model, path[10:])[0].tobytes()

    tagged = Tagged(mcc._native, list(model.parameters.values()), [200.0])
    tagged.note = "kept"
    restored = pickle.loads(pickle.dumps(tagged))
    assert type(restored) is Tagged and restored.note == "kept" and restored.pc == 200.0


def test_a_model_that_cannot_be_rebuilt_refuses_to_be_pickled_or_copied_and_nothing_aborts(mcc):
    import copy
    import pickle

    by_hand = abstract_models.CompiledFunctions(
        name="ByHand",
        compute_f=mcc.functions["compute_f"].address,
        compute_derivatives=mcc.functions["compute_derivatives"].address,
        compute_D_e=mcc.functions["compute_D_e"].address,
        function_names=["f", "d", "D", ""],
        parameter_names=list(mcc.parameter_names),
        state_variable_names=["pc"],
        owner=mcc.functions,
    )
    model = abstract_models.CompiledModel(by_hand, [1.2, 0.25, 0.05, 0.25, 0.0, 1.1], [200.0])
    for attempt in (pickle.dumps, copy.deepcopy, copy.copy):
        with pytest.raises(
            TypeError,
            match="cannot be pickled or copied: its functions were not compiled by abstract_jit.compile_model",
        ):
            attempt(model)
    # A state of another layout (such as one pickled by an earlier version) is refused.
    empty = abstract_models.CompiledModel.__new__(abstract_models.CompiledModel)
    with pytest.raises(
        RuntimeError,
        match="Cannot unpickle CompiledModel: expected a state of layout version 2 with 7 items, got 3 items",
    ):
        empty.__setstate__((1, {}, {}))


def test_a_plastic_potential_lets_the_derivative_check_catch_a_wrong_flow_direction(von_mises, tracked):
    sigma = np.array([[180.0, 12.0, -5.0], [12.0, 150.0, 7.0], [-5.0, 7.0, 120.0]])
    right, wrong = (tracked(sigma_y=100.0, eps_vol_e=0.0, dg_error=e, **VM) for e in (0.0, 0.3))
    assert right.has_plastic_potential and tracked.has_plastic_potential
    assert right.compute_g(sigma, [100.0, 0.0]) == right.compute_f(sigma, [100.0, 0.0]) + 100.0
    assert abstract_lab.check_derivatives(right, sigma).ok
    check = abstract_lab.check_derivatives(wrong, sigma)
    assert not check.ok and check.errors["dg_dsigma_prime"] > 0.1
    # Without a potential there is no compute_g, and the check says dg was not checked.
    plain = von_mises(sigma_y=100.0, **VM)
    assert not plain.has_plastic_potential and getattr(plain, "compute_g", None) is None
    assert abstract_lab.check_derivatives(plain, sigma).errors["dg_dsigma_prime"] is None


def test_a_definition_shows_the_parameters_and_state_variables_of_its_models(mcc):
    """inspect.signature (and so IDEs) of a definition: the model's own names by keyword, the
    defaults of the parameters, the state as one positional sequence; the class keeps its own."""
    import inspect

    import abstract_jit

    signature = inspect.signature(mcc)
    assert list(signature.parameters) == ["state", "M", "lambda_", "kappa", "nu", "G", "e0", "pc", "log_severity"]
    assert signature.parameters["state"].kind is inspect.Parameter.POSITIONAL_ONLY
    assert {name: p.default for name, p in signature.parameters.items() if p.default is not p.empty} == dict(
        state=None, nu=0.0, G=0.0, log_severity="none"
    )
    assert all(signature.parameters[n].kind is inspect.Parameter.KEYWORD_ONLY for n in ("M", "pc", "log_severity"))
    assert signature.return_annotation is abstract_models.CompiledModel
    # The signature describes the calls that work.
    values = dict(M=1.2, lambda_=0.25, kappa=0.05, e0=1.1)
    signature.bind(pc=200.0, **values)
    assert mcc(pc=200.0, **values).nu == 0.0
    with pytest.raises(TypeError):
        signature.bind(**values)
    assert "name" in inspect.signature(abstract_jit.ModelDefinition).parameters
