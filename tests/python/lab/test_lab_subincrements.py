"""Mixed-control increments split into sub-increments to a tolerance; the start checked against
the yield surface."""

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records
from abstract_lab import (
    LinearElastic,
    ModifiedCamClay,
    PathError,
    StressTarget,
    VonMises,
    drained_triaxial,
    general_path,
    isotropic_compression,
    triaxial_program,
    undrained_triaxial,
)

from support.python_driver import run_on
from support.references import mcc_drained_stress_path_reference, mcc_triaxial_reference

# Normally consolidated clay (London-clay-like parameters, kPa), as in examples/triaxial_lab.py.
NC = dict(M=0.9, lam=0.16, kappa=0.03, nu=0.25, e0=1.0)
P0 = 400.0


def tensor(s):
    return np.array([[s[0], s[3], s[4]], [s[3], s[1], s[5]], [s[4], s[5], s[2]]])


def nc_clay(**options):
    model = ModifiedCamClay(pc0=P0, **NC, **options)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    return model


@pytest.fixture(scope="module")
def drained_reference():
    return mcc_triaxial_reference(NC["M"], NC["lam"], NC["kappa"], NC["nu"], P0, P0, NC["e0"], 0.2, drained=True)


def test_one_mixed_control_increment_agrees_with_four_hundred(drained_reference):
    """Drained triaxial compression of normally consolidated clay to 20 % axial strain: one
    increment and 400 increments agree on q within 0.1 %, and both agree with the rate
    equations integrated by DOP853 within 0.1 %.  The single increment reports how many
    sub-increments it took.  Without sub-increments five increments are more than 2 % off (and a
    single one fails in the model)."""
    one = drained_triaxial(nc_clay(), 0.2, 1)
    many = drained_triaxial(nc_clay(), 0.2, 400)
    q_exact, p_exact = drained_reference(0.2)[1, 0], drained_reference(0.2)[0, 0]
    assert abs(one.q[-1] - many.q[-1]) < 1e-3 * many.q[-1]
    for result in (one, many):
        assert abs(result.q[-1] - q_exact) < 1e-3 * q_exact
        assert abs(result.p[-1] - p_exact) < 1e-3 * p_exact
        np.testing.assert_allclose(result.stress[:, 1:3], P0, rtol=1e-9)  # the radial stress held throughout
    assert one.subincrements.shape == (1,) and one.subincrements[0] > 10
    assert many.subincrements.shape == (400,) and np.all(many.subincrements >= 1)
    five = drained_triaxial(nc_clay(), 0.2, 5)
    plain = drained_triaxial(nc_clay(), 0.2, 5, subincrement_tolerance=None)
    assert plain.subincrements.tolist() == [1] * 5
    assert abs(five.q[-1] - q_exact) < 1e-3 * q_exact < 0.02 * q_exact < abs(plain.q[-1] - q_exact)


def test_tighter_tolerance_gives_smaller_error(drained_reference):
    """The error of a two-increment run falls with the sub-increment tolerance."""
    errors = []
    for tolerance in (1e-3, 1e-5):
        result = drained_triaxial(nc_clay(), 0.2, 2, subincrement_tolerance=tolerance)
        errors.append(abs(result.q[-1] - drained_reference(0.2)[1, 0]))
    assert errors[1] < errors[0] / 5.0


@pytest.mark.parametrize("driver", ["native", "oracle"])
@pytest.mark.parametrize("fraction", [0.95, 0.99])
def test_stress_control_splits_on_the_strains_it_cannot_see_in_the_stresses(driver, fraction):
    """Drained stress-controlled compression of normally consolidated clay to 95 % and 99 % of
    its strength q_f = M p0/(1 - M/3) in ten increments: every stress component is prescribed,
    so the stresses meet their targets whatever the sub-increments; the strains still agree
    with the rate equations integrated by DOP853 within 0.1 % (one solve per increment was
    9 % and 61 % off)."""
    model = abstract_models.ModifiedCamClay(pc=P0, **NC)
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    q_final = fraction * NC["M"] * P0 / (1.0 - NC["M"] / 3.0)
    result = run_on(driver, triaxial_program, model, [StressTarget(q_final, 10)], drained=True)
    eps_a, eps_v, pc = mcc_drained_stress_path_reference(
        NC["M"], NC["lam"], NC["kappa"], NC["nu"], P0, NC["e0"], q_final
    )
    assert result.completed and np.all(result.subincrements > 1)
    assert abs(result.axial_strain[-1] - eps_a) < 1e-3 * eps_a
    assert abs(result.volumetric_strain[-1] - eps_v) < 1e-3 * eps_v
    assert abs(result.state[-1, 0] - pc) < 1e-4 * pc


class Hypoelastic(abstract.Model):
    """A model without an elastic stiffness for the drivers: K constant, G = g p', integrated
    exactly along a straight strain increment (p' varies linearly along it).  Its response
    depends on the strain path, through G."""

    def __init__(self, K, g):
        super().__init__()
        self.K, self.g = K, g
        self.increment = np.zeros(6)

    def get_state_variables(self):
        return np.zeros(0)

    def set_state_variables(self, state):
        pass

    def set_Delta_epsilon_tilde(self, Delta_epsilon_tilde):
        self.increment = np.asarray(Delta_epsilon_tilde, dtype=float).copy()

    def solve(self):
        sigma, d = np.asarray(self.get_sigma_prime_tilde(), dtype=float), self.increment
        p_0, d_vol = sigma[:3].mean(), d[:3].sum()
        p_1 = p_0 + self.K * d_vol
        G = self.g * 0.5 * (p_0 + p_1)
        new = sigma.copy()
        new[:3] = sigma[:3] - p_0 + 2.0 * G * (d[:3] - d_vol / 3.0) + p_1
        new[3:] = sigma[3:] + G * d[3:]  # engineering shear strains
        self.set_sigma_prime_tilde(new)


@pytest.mark.parametrize("driver", ["native", "oracle"])
def test_a_model_without_elastic_stiffness_splits_on_its_strains_relative_to_the_strain_reached(driver):
    """Drained stress control of the hypoelastic model, q from 0 to 300 at p0 = 100: with
    p' = p0 + q/3, eps_v = (p' - p0)/K and eps_q = ln(p'/p0)/g, so eps_a = eps_v/3 + eps_q.  The
    strain path bends (eps_v linear, eps_q logarithmic in p'); split on the strains, the
    increments reach eps_a within 1e-4 (one straight solve per increment: 1.6e-3 off)."""
    K, g, p0, q = 2e4, 50.0, 100.0, 300.0
    model = Hypoelastic(K, g)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    result = run_on(driver, triaxial_program, model, [StressTarget(q, 5)], drained=True)
    p = p0 + q / 3.0
    eps_a = (p - p0) / K / 3.0 + np.log(p / p0) / g
    assert result.completed and np.all(result.subincrements > 1)
    assert abs(result.axial_strain[-1] - eps_a) < 1e-4 * eps_a


@pytest.mark.parametrize("tolerance", [0.0, -1e-4, float("nan")])
def test_bad_tolerance_is_refused(tolerance):
    with pytest.raises(ValueError, match="subincrement_tolerance"):
        drained_triaxial(nc_clay(), 0.01, 1, subincrement_tolerance=tolerance)


def test_strain_control_needs_no_sub_increments():
    """Pure strain control takes one solve per increment: the straight strain path is exact."""
    result = undrained_triaxial(nc_clay(), 0.05, 10)
    assert result.subincrements.tolist() == [1] * 10 and result.iterations.tolist() == [1] * 10


def test_failure_inside_an_increment_keeps_the_model_at_the_last_increment():
    """A stress target beyond the strength of a perfectly plastic model: the failing increment is
    named, the model and the partial result stay at the end of the previous increment."""
    model = VonMises(E=2e4, nu=0.3, sigma_y=60.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    with pytest.raises(PathError) as caught:
        triaxial_program(model, [StressTarget(77.0, 7)], drained=True)
    error = caught.value
    assert error.step == 6  # q = 11 per increment: 55 after five, 66 > sigma_y = 60 is out of reach
    assert "increment 6 of 7" in str(error)
    assert error.result.stage.tolist() == [-1, 0, 0, 0, 0, 0]
    np.testing.assert_array_equal(model.sigma_prime_tilde, error.result.stress[-1])
    np.testing.assert_array_equal(model.get_state_variables(), error.result.state[-1])


OUTSIDE = [
    ("drained triaxial", lambda model, **kw: drained_triaxial(model, 0.01, 2, **kw)),
    ("undrained triaxial", lambda model, **kw: undrained_triaxial(model, 0.01, 2, **kw)),
    ("isotropic compression", lambda model, **kw: isotropic_compression(model, 120.0, 2, **kw)),
    (
        "undrained triaxial program",
        lambda model, **kw: triaxial_program(model, [StressTarget(10.0, 2)], drained=False, **kw),
    ),
]


@pytest.mark.parametrize("name, run", OUTSIDE, ids=[o[0] for o in OUTSIDE])
def test_start_outside_the_yield_surface_is_refused(name, run):
    """p' = 100 with pc = 80: f = 100 (100 - 80) = 2000 > FTOL.  The error names f, the stress
    and the state; the model keeps its stress and state.  check_start=False runs from there and
    the first increment pulls the point onto the surface."""
    model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=80.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    with pytest.raises(ValueError) as caught:
        run(model)
    message = str(caught.value)
    assert "f = 2000 > FTOL" in message and "pc = 80" in message and "100" in message
    assert "check_start=False" in message
    np.testing.assert_array_equal(model.sigma_prime_tilde, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    np.testing.assert_array_equal(model.get_state_variables(), [80.0, 1.0])

    result = run(model, check_start=False)
    assert result.completed
    f = [model.compute_f(tensor(s), k) for s, k in zip(result.stress[1:], result.state[1:])]
    assert max(f) < 1e-6 * 100.0**2  # on the surface after the first increment


def test_start_check_passes_elastic_models_and_points_on_the_surface():
    elastic = LinearElastic(K=1e4, G=5e3)
    elastic.set_sigma_prime_tilde([-50.0, -50.0, -50.0, 0.0, 0.0, 0.0])
    assert drained_triaxial(elastic, 0.001, 1).completed
    # On the surface (normally consolidated), f = 0 exactly.
    assert drained_triaxial(nc_clay(), 0.001, 1).completed


def test_general_path_labels_and_validates_kind():
    with pytest.raises(ValueError, match="kind"):
        general_path(nc_clay(), np.zeros((1, 6)), np.zeros(6, dtype=bool), kind="shear box")
