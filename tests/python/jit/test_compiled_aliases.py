"""Other names a compiled model accepts for its parameters and state variables
(compile_model(aliases=...)), as the compiled Modified Cam Clay takes lam and pc0."""

import pickle

import pytest

from abstract_jit import compile_model
from abstract_jit.models import vm_derivatives, vm_elastic_stiffness, vm_yield_function

VALUES = dict(nu=0.3, H=1e4)


def definition(**options):
    return compile_model(
        "AliasedVonMises",
        parameters=["E", "nu", "H"],
        state_variables=["sigma_y"],
        yield_function=vm_yield_function,
        derivatives=vm_derivatives,
        elastic_stiffness=vm_elastic_stiffness,
        **options,
    )


@pytest.fixture(scope="module")
def aliased(jit_cache):
    return definition(aliases={"young": "E", "k": "sigma_y"})


def test_an_alias_stands_for_its_name_and_survives_pickling(aliased):
    by_alias, by_name = aliased(young=2e5, k=250.0, **VALUES), aliased(E=2e5, sigma_y=250.0, **VALUES)
    assert (by_alias.E, by_alias.sigma_y) == (by_name.E, by_name.sigma_y) == (2e5, 250.0)
    assert list(by_alias.parameters) == ["E", "nu", "H"]
    twin = pickle.loads(pickle.dumps(aliased))
    assert twin.aliases == {"young": "E", "k": "sigma_y"} and twin(young=1e5, k=1.0, **VALUES).E == 1e5
    assert pickle.loads(pickle.dumps(by_alias)).sigma_y == 250.0
    assert definition().aliases == {}  # the same code without aliases is another definition
    with pytest.raises(TypeError, match="unexpected names"):
        definition()(young=2e5, sigma_y=250.0, **VALUES)


def test_a_value_given_under_both_names_is_refused(aliased):
    with pytest.raises(TypeError, match=r"AliasedVonMises\(\): give exactly one of E and young"):
        aliased(E=2e5, young=2e5, sigma_y=250.0, **VALUES)


@pytest.mark.parametrize(
    "aliases, error, message",
    [
        (
            {"young": "Young"},
            ValueError,
            r"the alias 'young' stands for 'Young', which is neither a parameter nor a state",
        ),
        ({"nu": "E"}, ValueError, r"the alias 'nu' must be an identifier that is not already a name"),
        ({"log_severity": "E"}, ValueError, r"the alias 'log_severity' must be an identifier"),
        ({"two words": "E"}, ValueError, r"the alias 'two words' must be an identifier"),
        ([("young", "E")], TypeError, r"aliases must be a mapping of names to the names they stand for"),
    ],
)
def test_an_unusable_alias_is_refused_before_compiling(aliases, error, message):
    with pytest.raises(error, match=message):
        definition(aliases=aliases)
