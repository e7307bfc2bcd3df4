"""help() that helps: every bound class, method and property of the extension modules has a
description and named parameters, while calls stay positional-only."""

import inspect
import pydoc
import re

import numpy as np
import pytest

import abstract
import abstract_lab.models
import abstract_lab.reference
import abstract_models
import abstract_records

MODULES = [abstract, abstract_records, abstract_models]
# Added by pybind11 itself, documented by Python's data model.
GENERATED = {
    "__getstate__",
    "__setstate__",
    "__hash__",
    "__module__",
    "__doc__",
    "__dict__",
    "__weakref__",
    "__firstlineno__",
    "__static_attributes__",
    "_pybind11_conduit_v1_",
}


def bound_members():
    for module in MODULES:
        for name, value in vars(module).items():
            if name.startswith("__"):
                continue
            if inspect.isclass(value):
                yield f"{module.__name__}.{name}", value
                for member, attribute in vars(value).items():
                    if member not in GENERATED:
                        yield f"{module.__name__}.{name}.{member}", attribute
            elif callable(value):
                yield f"{module.__name__}.{name}", value


def description(obj):
    """The docstring without pybind11's signature lines."""
    doc = obj.__doc__ or ""
    lines = [
        line
        for line in doc.splitlines()
        if not line.lstrip().startswith(
            tuple(f"{name}(" for name in [getattr(obj, "__name__", ""), "__init__", "Overloaded function"])
        )
    ]
    return "\n".join(lines).strip()


@pytest.mark.parametrize("qualified, obj", list(bound_members()), ids=lambda x: x if isinstance(x, str) else "")
def test_every_binding_is_described_with_named_parameters(qualified, obj):
    doc = obj.__doc__
    assert doc and (isinstance(obj, property) or description(obj)), f"{qualified} has no description"
    assert "arg0" not in doc, f"{qualified} has unnamed parameters:\n{doc}"


def test_help_of_solve_and_of_a_native_model():
    solve = pydoc.render_doc(abstract.Elastoplastic.solve, renderer=pydoc.plaintext)
    assert "solve(self: abstract.Model) -> None" in solve
    assert "elastic fraction" in solve and "STOL" in solve
    camclay = pydoc.render_doc(abstract_models.ModifiedCamClay, renderer=pydoc.plaintext)
    for text in (
        "kappa : float",
        "lambda_ or lam : float",
        "compute_f(self: abstract_models.ModifiedCamClay, sigma_prime:",
        "Yield function f = q^2",
    ):
        assert text in camclay
    helper = pydoc.render_doc(abstract.Model.compute_lode_angle, renderer=pydoc.plaintext)
    assert "sigma_prime:" in helper and "Lode angle" in helper


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: abstract.Model().compute_lode_angle(sigma_prime=np.eye(3)), id="compute_lode_angle"),
        pytest.param(lambda: abstract.Elastic().compute_G_given_K_nu(K=1.0, nu=0.2), id="compute_G_given_K_nu"),
        pytest.param(
            lambda: abstract_models.VonMises(E=1e4, nu=0.3, sigma_y=10.0, H=0.0).compute_f(
                sigma_prime=np.eye(3), state=np.ones(1)
            ),
            id="native compute_f",
        ),
    ],
)
def test_named_parameters_stay_positional_only(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()


PYTHON_MODELS = [
    abstract_lab.models.LinearElastic,
    abstract_lab.models.VonMises,
    abstract_lab.models.DruckerPrager,
    abstract_lab.models.ModifiedCamClay,
    abstract_lab.reference.ModifiedCamClay,
    abstract_lab.reference.VonMises,
]


@pytest.mark.parametrize("cls", PYTHON_MODELS, ids=lambda c: f"{c.__module__}.{c.__name__}")
def test_help_of_a_python_model_shows_its_own_constructor(cls):
    """Its keyword parameters in the header and on __init__, whose docstring is its own: not the
    base class's pybind11 signature, nor the generic (self, /, *args, **kwargs)."""
    names = [name for name in inspect.signature(cls.__init__).parameters if name != "self"]
    assert names and list(inspect.signature(cls).parameters) == names
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    header = text.splitlines()[3]
    assert header.startswith(f" |  {cls.__name__}(*, ") and all(f"{name}:" in header for name in names)
    init = text[text.index(" |  __init__(self, *, ") :].splitlines()
    assert all(f"{name}:" in init[0] for name in names)
    assert "__init__(self: abstract." not in text and "__init__(self, /, *args, **kwargs)" not in text
    own = cls.__init__.__doc__
    assert own and inspect.getdoc(cls.__init__) == inspect.cleandoc(own) and own.strip().splitlines()[0] in init[1]
    described = {
        name
        for line in cls.__doc__.splitlines()
        if " : " in line
        for name in re.split(r",\s*|\s+or\s+", line.split(" : ")[0].strip())
    }
    assert set(names) <= described  # every parameter described in the class docstring
