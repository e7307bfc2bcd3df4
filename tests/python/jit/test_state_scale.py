"""A compiled model declares the scale of its state variables (compile_model(state_scale=...)):
von Mises with linear hardening written with the accumulated plastic strain as its state, which
starts at zero, integrates like the native model whose state is the yield stress."""

import math
import pickle

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records
from abstract_jit import compile_model
from abstract_jit.formulas import stress_components
from abstract_jit.models import vm_derivatives, vm_elastic_stiffness

E, NU, K0, H = 1.0e5, 0.3, 100.0, 1.0e4
START = [K0 + 50.0, 50.0, 50.0, 0.0, 0.0, 0.0]  # q = k0: on the yield surface
INCREMENTS = [
    [1e-2, -5e-3, -5e-3, 0.0, 0.0, 0.0],
    [2e-3, 1e-3, -4e-3, 3e-3, 0.0, 0.0],
    [5e-3, 0.0, 0.0, 0.0, 8e-3, -2e-3],
    [1e-3, 1e-3, 1e-3, 0.0, 0.0, 4e-3],
]


def zero_start_yield_function(sigma_prime, state, p):
    return math.sqrt(stress_components(sigma_prime)[7]) - (p.k0 + p.H * state[0])


def zero_start_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s):
    vm_derivatives(sigma_prime, state, p, df_dsigma_prime, dg_dsigma_prime, H_s, B_s)
    B_s[0] = -1.0  # Delta eps_p = delta_lambda; H_s stays H


def definition(**options):
    return compile_model(
        "ZeroStartVonMises",
        parameters=["E", "nu", "k0", "H"],
        state_variables=["eps_p"],
        yield_function=zero_start_yield_function,
        derivatives=zero_start_derivatives,
        elastic_stiffness=vm_elastic_stiffness,
        **options,
    )


@pytest.fixture(scope="module")
def zero_start(jit_cache):
    return definition()


def solve(model, strain, method):
    model.settings = abstract_records.Settings(method=method)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(strain)
    model.solve()
    return model


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_compiled_zero_start_state_integrates_like_the_native_yield_stress(zero_start, method):
    substeps = {"compiled": 0, "native": 0}
    for strain in INCREMENTS:
        compiled = solve(zero_start(E=E, nu=NU, k0=K0, H=H, eps_p=0.0), strain, method)
        native = solve(abstract_models.VonMises(E=E, nu=NU, sigma_y=K0, H=H), strain, method)
        substeps["compiled"] += compiled.diagnostics.substeps_accepted
        substeps["native"] += native.diagnostics.substeps_accepted
        assert K0 + H * compiled.eps_p == pytest.approx(native.sigma_y, rel=1e-3)
        np.testing.assert_allclose(compiled.sigma_prime_tilde, native.sigma_prime_tilde, rtol=1e-3, atol=1e-2)
    assert substeps["native"] > len(INCREMENTS)  # the increments need substepping at all
    assert substeps["compiled"] <= 1.1 * substeps["native"]


def test_declared_scale_reaches_the_integration_and_survives_pickling(zero_start, jit_cache):
    strict = definition(state_scale={"eps_p": 1e-9})
    assert strict.state_scale == {"eps_p": 1e-9} and zero_start.state_scale == {}
    model = strict(E=E, nu=NU, k0=K0, H=H, eps_p=0.0)
    assert model.get_state_scale().tolist() == [1e-9]
    assert zero_start(E=E, nu=NU, k0=K0, H=H, eps_p=0.0).get_state_scale().shape == (0,)
    twin = pickle.loads(pickle.dumps(model))
    assert twin.get_state_scale().tolist() == [1e-9]
    # Measured against its own small value, the plastic strain needs more substeps.
    default = solve(zero_start(E=E, nu=NU, k0=K0, H=H, eps_p=0.0), INCREMENTS[1], "ModifiedEuler")
    declared = solve(model, INCREMENTS[1], "ModifiedEuler")
    assert declared.diagnostics.substeps_accepted > default.diagnostics.substeps_accepted
    assert abstract.Elastoplastic.default_state_scale == 0.01


@pytest.mark.parametrize(
    "state_scale, error, message",
    [
        ({"k": 1.0}, ValueError, r"state_scale names \['k'\], which are not state variables \(eps_p\)"),
        ({"eps_p": 0.0}, ValueError, r"the state scale of eps_p must be a positive finite number; got 0\.0"),
        ({"eps_p": math.nan}, ValueError, r"the state scale of eps_p must be a positive finite number; got nan"),
        ({"eps_p": "small"}, ValueError, r"the state scale of eps_p must be a positive finite number; got 'small'"),
        ([1.0], TypeError, r"state_scale must be a mapping of state variable names to scales; got \[1\.0\]"),
    ],
)
def test_an_unusable_declared_scale_is_refused_before_compiling(state_scale, error, message):
    with pytest.raises(error, match=message):
        definition(state_scale=state_scale)
