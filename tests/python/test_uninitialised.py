"""Objects made by cls.__new__(cls) alone, whose __init__ has not run: every use raises TypeError
(the native object does not exist yet; reading it would read uninitialised memory)."""

import inspect

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records

from support.models import VonMises as PythonVonMises

VM = dict(E=2.0e5, nu=0.3, sigma_y=250.0, H=1.0e4)


def integrate(model):
    return abstract_models.integrate_path(model, np.zeros((1, 6)))


USES = {
    "p_prime": lambda m: m.p_prime,
    "I_1": lambda m: m.I_1,
    "solve": lambda m: m.solve(),
    "set_sigma_prime_tilde": lambda m: m.set_sigma_prime_tilde(np.zeros(6)),
    "get_model_name": lambda m: m.get_model_name(),
    "integrate_path": integrate,
}
ELASTOPLASTIC_USES = dict(
    USES,
    settings=lambda m: m.settings,
    diagnostics=lambda m: m.diagnostics,
    set_settings=lambda m: setattr(m, "settings", abstract_records.Settings()),
)
CASES = (
    [(abstract.Model, use) for use in USES]
    + [
        (abstract.Elastic, "solve"),
        (abstract.Elastic, "compute_isotropic_linear_elastic_matrix"),
    ]
    + [
        (cls, use)
        for cls in (abstract.Elastoplastic, PythonVonMises, abstract_models.ModifiedCamClay, abstract_models.VonMises)
        for use in ELASTOPLASTIC_USES
    ]
    + [
        (abstract_models.ModifiedCamClay, "compute_f"),
        (abstract_models.ModifiedCamClay, "M"),
        (abstract_models.VonMises, "function_calls"),
        (abstract_models.VonMises, "compute_derivatives"),
    ]
)
EXTRA_USES = {
    "compute_isotropic_linear_elastic_matrix": lambda m: m.compute_isotropic_linear_elastic_matrix(1.0, 1.0),
    "compute_f": lambda m: m.compute_f(np.eye(3), np.ones(1)),
    "compute_derivatives": lambda m: m.compute_derivatives(np.eye(3), np.ones(1)),
    "M": lambda m: m.M,
    "function_calls": lambda m: m.function_calls,
}


@pytest.mark.parametrize("cls, use", CASES, ids=[f"{cls.__name__}.{use}" for cls, use in CASES])
def test_use_of_an_object_whose_init_has_not_run_raises_type_error(cls, use):
    obj = cls.__new__(cls)
    call = {**ELASTOPLASTIC_USES, **EXTRA_USES}[use]
    with pytest.raises(
        TypeError,
        match=rf"^This {cls.__qualname__} object is not initialised: its __init__ has not"
        rf" run \(it was made by {cls.__qualname__}\.__new__ alone\)\.$",
    ):
        call(obj)


@pytest.mark.parametrize(
    "cls, use",
    [
        (abstract_records.Settings, lambda s: s.FTOL),
        (abstract_records.Settings, repr),
        (abstract_records.Derivatives, lambda d: d.df_dsigma_prime),
        (abstract_records.SolveDiagnostics, lambda d: d.alpha),
        (abstract_records.SolveDiagnostics, repr),
        (abstract_records.SolveDiagnostics, lambda d: d.as_dict()),
    ],
    ids=[
        "Settings.FTOL",
        "Settings repr",
        "Derivatives.df_dsigma_prime",
        "SolveDiagnostics.alpha",
        "SolveDiagnostics repr",
        "SolveDiagnostics.as_dict",
    ],
)
def test_records_whose_init_has_not_run_raise_type_error(cls, use):
    with pytest.raises(TypeError, match="object is not initialised"):
        use(cls.__new__(cls))


# Every class the three extension modules bind, found by inspection so that a new class is covered
# at once: each of its properties, and the methods listed below, must refuse the object.
BOUND_CLASSES = [
    cls
    for module in (abstract, abstract_records, abstract_models)
    for cls in vars(module).values()
    if isinstance(cls, type) and not issubclass(cls, BaseException) and cls.__module__ == module.__name__
]
PROPERTY_CASES = [
    (cls, name)
    for cls in BOUND_CLASSES
    for name in dir(cls)
    if isinstance(inspect.getattr_static(cls, name, None), property)
]
METHOD_CASES = {
    "MaterialPointBatch.solve": (
        abstract_models.MaterialPointBatch,
        lambda b: b.solve(np.zeros((1, 6)), np.ones((1, 1)), np.zeros((1, 6))),
    ),
    "MaterialPointBatch.tangent": (
        abstract_models.MaterialPointBatch,
        lambda b: b.tangent("elastic", 1e-6, [0], *[np.zeros((1, 6))] * 10),
    ),
    "SolveDiagnostics.as_dict": (abstract_records.SolveDiagnostics, lambda d: d.as_dict()),
    "Settings ==": (abstract_records.Settings, lambda s: s == abstract_records.Settings()),
}


def test_every_bound_class_has_a_property_checked():
    assert {cls for cls, _ in PROPERTY_CASES} == set(BOUND_CLASSES)
    assert {
        "MaterialPointBatch",
        "SolveDiagnostics",
        "LoadingProgram",
        "ElementTestResult",
        "BatchResult",
        "CompiledFunctions",
    } <= {cls.__name__ for cls in BOUND_CLASSES}


@pytest.mark.parametrize("cls, name", PROPERTY_CASES, ids=[f"{c.__name__}.{n}" for c, n in PROPERTY_CASES])
def test_every_property_of_an_uninitialised_object_raises(cls, name):
    with pytest.raises(TypeError, match=rf"^This {cls.__qualname__} object is not initialised"):
        getattr(cls.__new__(cls), name)


@pytest.mark.parametrize("cls, use", METHOD_CASES.values(), ids=METHOD_CASES.keys())
def test_methods_of_an_uninitialised_object_raise(cls, use):
    with pytest.raises(TypeError, match=rf"^This {cls.__qualname__} object is not initialised"):
        use(cls.__new__(cls))


def test_an_uninitialised_settings_is_refused_and_the_model_keeps_its_own():
    model = abstract_models.VonMises(**VM)
    before = model.settings
    with pytest.raises(TypeError, match="^This Settings object is not initialised"):
        model.settings = abstract_records.Settings.__new__(abstract_records.Settings)
    assert model.settings == before


def test_init_run_late_makes_the_object_usable():
    model = abstract_models.VonMises.__new__(abstract_models.VonMises)
    model.__init__(**VM)
    stresses, states = integrate(model)
    np.testing.assert_array_equal(stresses, np.zeros((1, 6)))
    np.testing.assert_array_equal(states, [[VM["sigma_y"]]])
