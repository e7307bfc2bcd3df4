"""The substep error of state variables that start at zero, are negative or declare a scale.

Von Mises with linear hardening is written twice: with the yield stress k = k0 + H eps_p as its
state (never zero) and with the accumulated plastic strain eps_p itself (zero at the start). Both
describe the same material, so they must give the same stresses with about the same effort.
"""

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import abstract
import abstract_models
from abstract_records import Derivatives

from support.models import isotropic_D_e, with_settings

K, G, K0, H = 1.0e5 / 1.2, 1.0e5 / 2.6, 100.0, 1.0e4  # E = 1e5, nu = 0.3


class OneState(abstract.Elastoplastic):
    """Storage of one state variable x0, isotropic elasticity and, when `scale` is given, its
    declared state scale (None: the default, an empty declaration)."""

    def __init__(self, x0, scale=None):
        super().__init__()
        self.state = np.array([x0])
        self.scale = scale

    def get_state_variables(self):
        return self.state.copy()

    def set_state_variables(self, state):
        self.state = np.array(state, dtype=float)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return isotropic_D_e(K, G)

    def get_state_scale(self):
        return [] if self.scale is None else self.scale


class HardeningVonMises(OneState):
    """f = q - k with k = k0 + H eps_p; state [k] (zero_start False) or [eps_p] (True)."""

    def __init__(self, zero_start):
        super().__init__(0.0 if zero_start else K0)
        self.zero_start = zero_start

    def yield_stress(self, state):
        return K0 + H * state[0] if self.zero_start else state[0]

    def compute_f(self, sigma_prime, state):
        return self.compute_q(sigma_prime) - self.yield_stress(state)

    def compute_derivatives(self, sigma_prime, state):
        q = self.compute_q(sigma_prime)
        dq = self.compute_dq_dsigma_prime(
            sigma_prime, self.compute_s(sigma_prime, self.compute_p_prime(sigma_prime)), q
        )
        # Delta eps_p = delta_lambda for this flow rule; Delta k = H delta_lambda.
        B_s = [-1.0] if self.zero_start else [-H]
        return Derivatives(df_dsigma_prime=dq, dg_dsigma_prime=dq, H_s=[H], B_s=B_s)


def deviator_voigt(rng):
    d = rng.normal(size=6)
    d[:3] -= d[:3].mean()
    return d


def q_of(sigma_tilde):
    s = np.array(sigma_tilde[:3]) - np.mean(sigma_tilde[:3])
    return np.sqrt(1.5 * (s @ s + 2.0 * np.sum(np.array(sigma_tilde[3:]) ** 2)))


def increments(count, seed=0):
    """Start stresses on the yield surface (p' = 50, q = k0) and strain increments of 1e-4 to 1e-2."""
    rng = np.random.default_rng(seed)
    cases = []
    for _ in range(count):
        d = deviator_voigt(rng)
        sigma = np.array([50.0, 50.0, 50.0, 0.0, 0.0, 0.0]) + d * (K0 / q_of(d))
        cases.append((sigma, rng.normal(size=6) * 10 ** rng.uniform(-4, -2)))
    return cases


def solve(model, sigma, strain, method):
    with_settings(model, method=method)
    model.set_sigma_prime_tilde(sigma)
    model.set_Delta_epsilon_tilde(strain)
    model.solve()
    return model


def von_mises_reference(sigma, strain, alpha):
    """Stress and yield stress after the plastic part (1 - alpha) strain of a tight solve_ivp of
    the continuum rates: dsigma = D (deps - dlambda n), dk = H dlambda, dlambda = n.D deps / (n.D n + H)."""
    D = isotropic_D_e(K, G)
    start = np.asarray(sigma) + alpha * D @ strain
    plastic = (1.0 - alpha) * np.asarray(strain)

    def rate(_, y):
        s = y[:6]
        dev = s.copy()
        dev[:3] -= s[:3].mean()
        q = q_of(s)
        n = 1.5 * dev / q
        n[3:] *= 2.0  # gradient with respect to the independent shear stresses
        dlam = max(n @ D @ plastic, 0.0) / (n @ D @ n + H)
        return np.append(D @ (plastic - dlam * n), H * dlam)

    k_start = q_of(start)
    result = solve_ivp(rate, (0.0, 1.0), np.append(start, k_start), rtol=1e-12, atol=1e-12, method="DOP853")
    return result.y[:6, -1], result.y[6, -1]


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_zero_start_state_integrates_like_never_zero_state(method):
    cases = increments(60)
    counts = {False: 0, True: 0}
    failures = []
    for sigma, strain in cases:
        for zero_start in (False, True):
            try:
                model = solve(HardeningVonMises(zero_start), sigma, strain, method)
            except ValueError as error:  # "Minimum step size reached without an accepted substep."
                failures.append(str(error))
                continue
            counts[zero_start] += model.diagnostics.substeps_accepted
        if failures:
            continue
        k = K0 + H * model.get_state_variables()[0]
        same_k = solve(HardeningVonMises(False), sigma, strain, method)
        assert k == pytest.approx(same_k.get_state_variables()[0], rel=1e-3)
        assert model.sigma_prime_tilde == pytest.approx(same_k.sigma_prime_tilde, rel=1e-3, abs=1e-3)
    assert failures == []
    assert counts[True] <= 1.1 * counts[False]
    assert counts[True] >= 0.9 * counts[False]


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_zero_start_state_matches_continuum_solution(method):
    for sigma, strain in increments(6, seed=3):
        model = solve(HardeningVonMises(True), sigma, strain, method)
        sigma_ref, k_ref = von_mises_reference(sigma, strain, model.diagnostics.alpha)
        assert K0 + H * model.get_state_variables()[0] == pytest.approx(k_ref, rel=1e-3)
        assert model.sigma_prime_tilde == pytest.approx(sigma_ref, rel=1e-3, abs=1e-2)


class DecayingState(OneState):
    """f = p' - p_y, perfectly plastic, with one state variable x that decays as the plastic
    multiplier grows: dx = -c x dlambda, B_s = [c x]. The stress increment does not depend on
    x, so the substep error is that of x alone; x = x0 exp(-c lambda), lambda = Delta eps_vol."""

    c, p_y = 1.0e3, 100.0

    def compute_f(self, sigma_prime, state):
        return np.trace(sigma_prime) / 3.0 - self.p_y

    def compute_derivatives(self, sigma_prime, state):
        a = np.eye(3) / 3.0
        return Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=[0.0], B_s=[self.c * state[0]])


def decay(model, method, volumetric=1.0e-3):
    """Solve from p' = p_y on the surface with a volumetric compression: c lambda = 1."""
    return solve(model, [DecayingState.p_y] * 3 + [0.0] * 3, [volumetric / 3.0] * 3 + [0.0] * 3, method)


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_negative_state_is_controlled_as_its_mirror_image(method):
    negative = decay(DecayingState(-2.0), method)
    positive = decay(DecayingState(2.0), method)
    # The error of the negative state alone splits the increment, exactly as for +2.
    assert negative.diagnostics.substeps_accepted > 1
    assert negative.diagnostics.substeps_accepted == positive.diagnostics.substeps_accepted
    assert negative.diagnostics.substeps_rejected == positive.diagnostics.substeps_rejected
    assert negative.get_state_variables()[0] == -positive.get_state_variables()[0]
    assert negative.get_state_variables()[0] == pytest.approx(-2.0 * np.exp(-1.0), rel=1e-3)


@pytest.mark.parametrize("method", ["ModifiedEuler", "RKDP"])
def test_declared_scale_decides_the_error_below_it(method):
    default = decay(DecayingState(2.0e-3), method)  # below the default scale 0.01: relative to 0.01
    own = decay(DecayingState(2.0e-3, [1.0e-6]), method)  # above its scale: relative to itself
    mirrored = decay(DecayingState(2.0), method)  # the same problem, 1000 times larger
    assert own.diagnostics.substeps_accepted == mirrored.diagnostics.substeps_accepted
    assert default.diagnostics.substeps_accepted < own.diagnostics.substeps_accepted
    for model in (default, own):
        assert model.get_state_variables()[0] == pytest.approx(2.0e-3 * np.exp(-1.0), rel=1e-2)


def test_state_at_zero_that_never_changes_is_accepted():
    model = decay(DecayingState(0.0), "ModifiedEuler")
    assert model.diagnostics.substeps_accepted == 1
    assert model.get_state_variables()[0] == 0.0


@pytest.mark.parametrize(
    "scale, shown", [([1.0, 1.0], "[1, 1]"), ([0.0], "[0]"), ([-1.0], "[-1]"), ([np.nan], "[nan]"), ([np.inf], "[inf]")]
)
def test_unusable_declared_scale_raises_and_changes_nothing(scale, shown):
    model = DecayingState(2.0, scale)
    with_settings(model, method="ModifiedEuler")
    model.set_sigma_prime_tilde([DecayingState.p_y] * 3 + [0.0] * 3)
    model.set_Delta_epsilon_tilde([1.0e-3 / 3.0] * 3 + [0.0] * 3)
    with pytest.raises(
        ValueError,
        match=r"get_state_scale returned "
        + shown.replace("[", r"\[").replace("]", r"\]")
        + r"; it must return one positive finite value per state variable \(1\) or an empty vector",
    ):
        model.solve()
    assert model.get_state_variables().tolist() == [2.0]
    assert model.sigma_prime_tilde.tolist() == [DecayingState.p_y] * 3 + [0.0] * 3


def test_a_subclass_of_a_native_model_declares_its_scale():
    class Declaring(abstract_models.VonMises):
        def get_state_scale(self):
            return [-1.0]

    model = Declaring(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)
    model.set_sigma_prime_tilde([250.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    model.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
    with pytest.raises(ValueError, match=r"^get_state_scale returned \[-1\]"):
        model.solve()
    assert abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4).get_state_scale().shape == (0,)
