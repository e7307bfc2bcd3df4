"""One Modified Cam Clay and one von Mises: the native models, the Python ones (abstract_lab.models,
abstract_lab.reference) and the compiled ones (abstract_jit.models) take the parameters of
abstract_lab.definitions under the same names, have its state layouts, and give the same f and
derivatives at the same stress (f = q^2 + M^2 p' (p' - p'_c) and f = q - sigma_y, checked by hand)."""

import importlib
import inspect
import pickle

import numpy as np
import pytest

import abstract_lab
import abstract_models
from abstract_lab import reference
from abstract_lab.definitions import MODIFIED_CAM_CLAY, VON_MISES

CLAY = dict(M=1.2, kappa=0.04, nu=0.25, e0=1.0)
STEEL = dict(E=2e5, nu=0.3, H=1e4)
# p' = 110, q = 60 (principal stresses 150, 90, 90 and no shear), as a tensor with shear.
ROTATION = np.array([[0.8, -0.6, 0.0], [0.6, 0.8, 0.0], [0.0, 0.0, 1.0]])
STRESS = ROTATION @ np.diag([150.0, 90.0, 90.0]) @ ROTATION.T


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    pytest.importorskip("numba")
    import abstract_jit.models

    folder = tmp_path_factory.mktemp("abstract_jit_cache")
    return {
        "ModifiedCamClay": abstract_jit.models.modified_cam_clay(cache_dir=folder),
        "VonMises": abstract_jit.models.von_mises(cache_dir=folder),
    }


def clay(version, compiled, void_ratio="fixed", **names):
    """A Modified Cam Clay of one version, lambda and p'_c given under the names in ``names``."""
    values = dict(CLAY, **names)
    if version == "native":
        return abstract_models.ModifiedCamClay(**values, void_ratio=void_ratio)
    if version == "reference":
        return reference.ModifiedCamClay(**values, void_ratio=void_ratio)
    if version == "teaching":
        return abstract_lab.ModifiedCamClay(**values, void_ratio=void_ratio)
    assert void_ratio == "fixed"
    return compiled["ModifiedCamClay"](**values)


def steel(version, compiled, **values):
    values = dict(STEEL, sigma_y=250.0, **values)
    factories = {
        "native": abstract_models.VonMises,
        "reference": reference.VonMises,
        "teaching": abstract_lab.VonMises,
        "compiled": compiled and compiled["VonMises"],
    }
    return factories[version](**values)


VERSIONS = ["native", "reference", "teaching", "compiled"]
LAYOUTS = [
    (version, layout)
    for version in VERSIONS
    for layout in ("fixed", "updated")
    if (version, layout) != ("compiled", "updated")
]
NAMES = [dict(lambda_=0.2, pc=130.0), dict(lam=0.2, pc0=130.0), dict(lambda_=0.2, pc0=130.0)]


@pytest.mark.parametrize("names", NAMES, ids=lambda n: "+".join(n))
@pytest.mark.parametrize("version, layout", LAYOUTS, ids=lambda x: x)
def test_every_version_takes_the_same_names_and_has_the_state_layout(request, version, layout, names):
    compiled = request.getfixturevalue("compiled") if version == "compiled" else None
    model = clay(version, compiled, layout, **names)
    expected = MODIFIED_CAM_CLAY.state_variables[layout]
    assert tuple(model.get_state_variables()) == ((130.0,) if layout == "fixed" else (130.0, 1.0))
    names_of = getattr(model, "state_variable_names", None)
    assert names_of == expected or (
        version == "compiled" and compiled["ModifiedCamClay"].state_variable_names == expected
    )
    assert (model.M, model.lambda_, model.kappa, model.nu, model.e0) == (1.2, 0.2, 0.04, 0.25, 1.0)


@pytest.mark.parametrize("version", ["native", "reference", "compiled"])
def test_a_constant_shear_modulus_is_held_under_its_name(request, version):
    compiled = request.getfixturevalue("compiled") if version == "compiled" else None
    values = dict(M=1.2, lambda_=0.2, kappa=0.04, G=3000.0, e0=1.0, pc=130.0)
    model = {
        "native": abstract_models.ModifiedCamClay,
        "reference": reference.ModifiedCamClay,
        "compiled": compiled and compiled["ModifiedCamClay"],
    }[version](**values)
    assert model.G == 3000.0
    D_e = model.compute_D_e(STRESS, np.zeros((3, 3)))
    assert D_e[3, 3] == pytest.approx(3000.0, rel=1e-15)  # the shear diagonal


@pytest.mark.parametrize("version", VERSIONS)
def test_f_and_its_derivatives_are_the_native_models_at_the_same_stress(request, version):
    compiled = request.getfixturevalue("compiled") if version == "compiled" else None
    native = clay("native", None, lambda_=0.2, pc=130.0)
    model = clay(version, compiled, lambda_=0.2, pc=130.0)
    # q^2 + M^2 p' (p' - p'_c) = 60^2 + 1.44 * 110 * (110 - 130) = 3600 - 3168
    assert model.compute_f(STRESS, [130.0]) == pytest.approx(432.0, rel=1e-13)
    mine, theirs = model.compute_derivatives(STRESS, [130.0]), native.compute_derivatives(STRESS, [130.0])
    for name in ("df_dsigma_prime", "dg_dsigma_prime", "H_s", "B_s"):
        np.testing.assert_allclose(getattr(mine, name), getattr(theirs, name), rtol=1e-13, atol=1e-12, err_msg=name)
    # df/dp' = M^2 (2 p' - p'_c) = 129.6 on the trace; B = -p'_c v df/dp' / (lambda - kappa).
    assert np.trace(mine.df_dsigma_prime) == pytest.approx(129.6, rel=1e-13)
    assert mine.B_s[0] == pytest.approx(-130.0 * 2.0 * 129.6 / 0.16, rel=1e-13)


@pytest.mark.parametrize("version", VERSIONS)
def test_von_mises_is_one_model_too(request, version):
    compiled = request.getfixturevalue("compiled") if version == "compiled" else None
    model, native = steel(version, compiled), steel("native", None)
    assert model.compute_f(STRESS, [50.0]) == pytest.approx(60.0 - 50.0, rel=1e-13)
    mine, theirs = model.compute_derivatives(STRESS, [50.0]), native.compute_derivatives(STRESS, [50.0])
    for name in ("df_dsigma_prime", "dg_dsigma_prime", "H_s", "B_s"):
        np.testing.assert_allclose(getattr(mine, name), getattr(theirs, name), rtol=1e-13, atol=1e-13, err_msg=name)
    names = getattr(model, "state_variable_names", None) or compiled["VonMises"].state_variable_names
    assert names == VON_MISES.state_variables["hardening"]
    # H is 0 unless given: perfect plasticity in every version.
    values = dict(E=2e5, nu=0.3, sigma_y=250.0)
    perfect = (
        compiled["VonMises"]
        if version == "compiled"
        else {"native": abstract_models.VonMises, "reference": reference.VonMises, "teaching": abstract_lab.VonMises}[
            version
        ]
    )(**values)
    assert perfect.compute_derivatives(STRESS, [250.0]).H_s.tolist() == [0.0]


def keyword_defaults(callable_):
    return {name: p.default for name, p in inspect.signature(callable_).parameters.items() if p.kind is p.KEYWORD_ONLY}


@pytest.mark.parametrize(
    "definition, classes",
    [
        (MODIFIED_CAM_CLAY, [abstract_models.ModifiedCamClay, reference.ModifiedCamClay, abstract_lab.ModifiedCamClay]),
        (VON_MISES, [reference.VonMises, abstract_lab.VonMises]),
    ],
    ids=["ModifiedCamClay", "VonMises"],
)
def test_the_python_signatures_hold_the_definitions_names_and_defaults(definition, classes):
    for cls in classes:
        keywords = keyword_defaults(cls) if cls.__module__ != "abstract_models" else None
        if keywords is None:  # a binding: the names stand in its docstring's signature
            signature = cls.__init__.__doc__.splitlines()[0]
            assert all(f"{name}:" in signature for name in [*definition.parameter_names, *definition.aliases])
            continue
        assert set(definition.parameter_names) <= set(keywords)
        for p in definition.parameters:
            if p.name in keywords and p.default is not None:
                assert keywords[p.name] == p.default, (cls, p.name)
        assert set(definition.aliases) <= set(keywords)
        assert cls.__doc__ and all(name in cls.__doc__ for name in definition.parameter_names)


def test_the_compiled_definitions_hold_the_names_defaults_and_aliases(compiled):
    mcc, vm = compiled["ModifiedCamClay"], compiled["VonMises"]
    assert mcc.parameter_names == MODIFIED_CAM_CLAY.material_parameter_names
    assert mcc.defaults == MODIFIED_CAM_CLAY.unset and vm.defaults == {"H": 0.0}
    assert mcc.aliases == {"lam": "lambda_", "pc0": "pc"}
    with pytest.raises(TypeError, match="give exactly one of lambda_ and lam"):
        mcc(lam=0.2, lambda_=0.2, pc=130.0, **CLAY)


@pytest.mark.parametrize(
    "names, message",
    [
        (dict(lambda_=0.2, lam=0.2, pc=130.0), "Give exactly one of lambda_ and lam."),
        (dict(lambda_=0.2, pc=130.0, pc0=130.0), "Give exactly one of pc and pc0."),
        (dict(lambda_=0.2, pc=130.0, G=3000.0), "Give exactly one of nu and G."),
    ],
)
def test_the_reference_model_refuses_what_the_native_model_refuses_with_its_words(names, message):
    for cls in (abstract_models.ModifiedCamClay, reference.ModifiedCamClay):
        with pytest.raises(TypeError) as raised:
            cls(**dict(CLAY, **names))
        assert str(raised.value) == message, cls


def test_the_reference_model_with_the_void_ratio_updated_is_the_native_model_bit_for_bit():
    path = np.tile([1e-3, 1e-3, -5e-4, 0, 0, 0], (60, 1))  # drained-like: the volume changes
    results = []
    for model in (
        reference.ModifiedCamClay(**CLAY, lam=0.2, pc0=130.0, void_ratio="updated"),
        abstract_models.ModifiedCamClay(**CLAY, lam=0.2, pc0=130.0, void_ratio="updated"),
    ):
        model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
        results.append(abstract_models.integrate_path(model, path))
    (s_python, x_python), (s_native, x_native) = results
    assert x_native[-1, 1] < 1.0 - 0.05  # the void ratio has followed the strain
    np.testing.assert_array_equal(s_python, s_native)
    np.testing.assert_array_equal(x_python, x_native)
    # A copy keeps following it.
    model = reference.ModifiedCamClay(**CLAY, lam=0.2, pc0=130.0, void_ratio="updated")
    twin = pickle.loads(pickle.dumps(model))
    assert isinstance(twin, reference.ModifiedCamClay) and twin.void_ratio == "updated"
    assert twin.compute_total_strain_state([130.0, 1.0], [131.0, 1.0], [1e-2, 0, 0, 0, 0, 0], 1.0)[1] == (
        pytest.approx(2.0 * np.exp(-1e-2) - 1.0, rel=1e-15)
    )


def test_the_teaching_model_with_the_native_scaling_of_f_follows_the_undrained_closed_form():
    """The teaching model, its f scaled as the native model's, against the closed form of the
    undrained path from a normally consolidated state, lambda ln(p'/p'_0) + (lambda - kappa)
    ln((M^2 + eta^2) / M^2) = 0 with the void ratio fixed."""
    M, lam, kappa = 1.2, 0.2, 0.04
    model = abstract_lab.ModifiedCamClay(M=M, lam=lam, kappa=kappa, nu=0.25, e0=1.0, pc0=100.0, void_ratio="fixed")
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    result = abstract_lab.undrained_triaxial(model, 0.05, 250)
    p, q = result.p[1:], result.q[1:]
    residual = lam * np.log(p / 100.0) + (lam - kappa) * np.log((M**2 + (q / p) ** 2) / M**2)
    np.testing.assert_allclose(residual, 0.0, atol=2e-5)
    f = [model.compute_f(reference.voigt_to_tensor(s), x) for s, x in zip(result.stress[1:], result.state[1:])]
    assert max(abs(np.array(f))) <= model.settings.FTOL * 10


@pytest.mark.parametrize(
    "definition, cls, values",
    [
        (
            MODIFIED_CAM_CLAY,
            abstract_models.ModifiedCamClay,
            dict(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0),
        ),
        (VON_MISES, abstract_models.VonMises, dict(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)),
    ],
    ids=["ModifiedCamClay", "VonMises"],
)
def test_the_native_models_hold_their_parameters_in_the_definitions_order(definition, cls, values):
    """The order of the native constructor, its pickles and the exported libraries' parameters."""
    held = cls(**values).__getstate__()[1][: len(definition.parameters)]
    assert held == tuple(values.get(name, definition.unset.get(name)) for name in definition.parameter_names)
    table = cls.definition()  # the native model's own table, which the definition wraps
    assert tuple(table["parameters"]) == definition.parameter_names and table["aliases"] == definition.aliases
    table["parameters"] = ()  # a copy: the model's table stays
    assert tuple(cls.definition()["parameters"]) == definition.parameter_names


@pytest.mark.parametrize(
    "old, new, name, needs",
    [
        ("abstract_jit.reference", "abstract_jit.models", "mcc_yield_function", "numba"),
        ("abstract_fe.reference", "abstract_fe.closed_forms", "ThickCylinder", "felupe"),
    ],
)
def test_the_former_module_names_still_give_their_names_with_a_deprecation_warning(old, new, name, needs):
    pytest.importorskip(needs)
    module, renamed = importlib.import_module(old), importlib.import_module(new)
    with pytest.warns(DeprecationWarning, match=f"{old} is now {new}: import {name} from {new}"):
        assert getattr(module, name) is getattr(renamed, name)
    with pytest.warns(DeprecationWarning):  # a pickle written under the old name
        assert pickle.loads(f"c{old}\n{name}\n.".encode()) is getattr(renamed, name)
    with pytest.raises(AttributeError, match="has no attribute 'missing'"):
        module.missing
    assert name in dir(module)


@pytest.mark.parametrize("void_ratio", ["fixed", "updated"])
def test_the_teaching_model_takes_the_native_models_path_on_an_undrained_test(void_ratio):
    """With the same f the integration takes the same decisions (substeps, drift corrections):
    the teaching model's stresses are the native model's to rounding, not merely to the
    integration's tolerance."""
    results = []
    for cls in (abstract_lab.ModifiedCamClay, abstract_models.ModifiedCamClay):
        model = cls(M=0.9, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=100.0, void_ratio=void_ratio)
        model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
        results.append(abstract_lab.undrained_triaxial(model, 0.2, 200).stress)
    np.testing.assert_allclose(results[0], results[1], rtol=0, atol=1e-14 * np.abs(results[1]).max())
