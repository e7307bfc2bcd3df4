"""The integration of abstract.Elastoplastic written in plain Python/NumPy, as a user would
write it without the library: elastic trial with the yield-surface intersection (unload-reload
check, bound refinement, Pegasus regula falsi), explicit substepping by modified Euler or
Runge-Kutta-Dormand-Prince 5(4) with the same relative error control, and the same yield-surface
drift correction. The model is Modified Cam Clay with the formulas of abstract_lab.reference.
"""

import math

import numpy as np

from abstract_lab.reference import (
    bulk_modulus,
    gradient_and_hardening,
    tensor_to_voigt,
    voigt_to_tensor,
    yield_function,
)

_I3 = np.eye(3)
_ZERO33 = np.zeros((3, 3))


def isotropic_elastic_matrix(K, G):
    D = np.zeros((6, 6))
    normal = G * 1.3333333333333333 + K
    coupling = K - G * 0.6666666666666666
    D[:3, :3] = coupling
    D[0, 0] = D[1, 1] = D[2, 2] = normal
    D[3, 3] = D[4, 4] = D[5, 5] = G
    return D


class PlainModifiedCamClay:
    """Modified Cam Clay, compression positive; state [p'_c]. Same formulas as abstract_lab.reference."""

    def __init__(self, *, M, lam, kappa, nu, e0, pc):
        self.M, self.lam, self.kappa, self.nu, self.v = M, lam, kappa, nu, 1.0 + e0
        self.state = np.array([pc])
        self.calls = 0

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        self.calls += 1
        K = bulk_modulus(sigma_prime, Delta_epsilon, self.v, self.kappa)
        G = 3.0 * K * (1.0 - 2.0 * self.nu) / (2.0 * (1.0 + self.nu))
        return isotropic_elastic_matrix(K, G)

    def compute_f(self, sigma_prime, state):
        self.calls += 1
        return yield_function(sigma_prime, state[0], self.M)

    def compute_derivatives(self, sigma_prime, state):
        """Returns (df/dsigma', dg/dsigma', H_s, B_s); shear entries w.r.t. the shear stresses."""
        self.calls += 1
        a, H, B = gradient_and_hardening(sigma_prime, float(state[0]), self.M, self.v, self.lam, self.kappa)
        return a, a, np.array([H]), np.array([B])


# Dormand-Prince tableau, fifth-order weights, and fifth- minus fourth-order weights.
RK_A = [
    [],
    [1 / 5],
    [3 / 40, 9 / 40],
    [3 / 10, -9 / 10, 6 / 5],
    [226 / 729, -25 / 27, 880 / 729, 55 / 729],
    [-181 / 270, 5 / 2, -266 / 297, -91 / 27, 189 / 55],
]
RK_B = [19 / 216, 0.0, 1000 / 2079, -125 / 216, 81 / 88, 5 / 56]
RK_E = [11 / 360, 0.0, -10 / 63, 55 / 72, -27 / 40, 11 / 280]


class NumpyElastoplastic:
    """Integrates strain increments on a plain model with the settings of abstract_records.Settings."""

    def __init__(
        self,
        model,
        sigma_prime_tilde,
        method="ModifiedEuler",
        FTOL=1e-8,
        LTOL=1e-6,
        STOL=1e-4,
        EPS=1e-16,
        DT_MIN=1e-6,
        MAXITS_PEG=10,
        MAXITS_YSC=30,
        NSUB=10,
    ):
        self.model = model
        self.sigma_prime = voigt_to_tensor(np.asarray(sigma_prime_tilde, dtype=float))
        self.method = method
        self.FTOL, self.LTOL, self.STOL, self.EPS, self.DT_MIN = FTOL, LTOL, STOL, EPS, DT_MIN
        self.MAXITS_PEG, self.MAXITS_YSC, self.NSUB = MAXITS_PEG, MAXITS_YSC, NSUB
        self.order = 2.0 if method == "ModifiedEuler" else 5.0
        self.substeps = 0
        self.corrections = 0

    # --- increments -----------------------------------------------------------------------
    def elastic_increment(self, sigma_prime, state, Delta_epsilon_tilde):
        D = self.model.compute_D_e(sigma_prime, voigt_to_tensor(Delta_epsilon_tilde))
        return voigt_to_tensor(D @ Delta_epsilon_tilde), np.zeros(state.size)

    def plastic_increment(self, sigma_prime, state, Delta_epsilon_tilde):
        D = self.model.compute_D_e(sigma_prime, _ZERO33)
        df, dg, H_s, B_s = self.model.compute_derivatives(sigma_prime, state)
        a, b = tensor_to_voigt(df), tensor_to_voigt(dg)
        a_D = a @ D
        D_b = D @ b
        denominator = a_D @ b + H_s.sum()
        D_ep = D - np.outer(D_b, a_D) / denominator
        delta_lambda = a @ (D @ Delta_epsilon_tilde) / denominator
        return D_ep @ Delta_epsilon_tilde, -delta_lambda * B_s

    # --- intersection ---------------------------------------------------------------------
    def f_at(self, a):
        Delta_sigma, Delta_state = self.elastic_increment(self.sigma_0, self.state_0, a * self.Delta_epsilon)
        return self.model.compute_f(self.sigma_0 + Delta_sigma, self.state_0 + Delta_state)

    def intersection(self, sigma_prime, state, Delta_epsilon_tilde):
        self.sigma_0, self.state_0, self.Delta_epsilon = sigma_prime, state, Delta_epsilon_tilde
        alpha_0, alpha_1 = 0.0, 1.0
        f_0 = self.model.compute_f(sigma_prime, state)
        f_1 = self.f_at(1.0)
        if f_1 <= self.FTOL:
            return 1.0
        if abs(f_0) <= self.FTOL:
            if not self.unload_reload(sigma_prime, state, Delta_epsilon_tilde):
                return 0.0
            d = (alpha_1 - alpha_0) / self.NSUB
            a = alpha_0
            for _ in range(self.NSUB):
                a += d
                if self.f_at(a) > self.FTOL:
                    alpha_1 = a
                    f_0, f_1 = self.f_at(alpha_0), self.f_at(alpha_1)
                    break
                alpha_0 = a
            return self.pegasus(alpha_0, alpha_1, f_0, f_1)
        if f_0 < -self.FTOL:
            return self.pegasus(alpha_0, alpha_1, f_0, f_1)
        return 0.0  # illegal stress state: outside the surface

    def unload_reload(self, sigma_prime, state, Delta_epsilon_tilde):
        a = tensor_to_voigt(self.model.compute_derivatives(sigma_prime, state)[0])
        Delta_sigma = self.model.compute_D_e(sigma_prime, _ZERO33) @ Delta_epsilon_tilde
        ratio = (a @ Delta_sigma) / ((Delta_sigma @ Delta_sigma) * (a @ a))
        return not ratio >= -self.LTOL

    def pegasus(self, alpha_0, alpha_1, f_0, f_1):
        f, a, iterations = self.FTOL, alpha_0, 0
        while iterations < self.MAXITS_PEG and abs(f) >= self.FTOL:
            a = alpha_1 - (alpha_1 - alpha_0) * f_1 / (f_1 - f_0)
            f = self.f_at(a)
            if f * f_0 < 0.0:
                alpha_1, f_1 = alpha_0, f_0
            else:
                f_1 = f_1 * f_0 / (f_0 + f)
            alpha_0, f_0 = a, f
            iterations += 1
        return min(max(a, 0.0), 1.0)

    # --- substepping ----------------------------------------------------------------------
    def estimate(self, sigma_prime, state, Delta_epsilon_dT):
        """One substep estimate: (stress, state, relative error vector)."""
        if self.method == "ModifiedEuler":
            ds1, dst1 = self.plastic_increment(sigma_prime, state, Delta_epsilon_dT)
            ds2, dst2 = self.plastic_increment(sigma_prime + voigt_to_tensor(ds1), state + dst1, Delta_epsilon_dT)
            sigma_ini = sigma_prime + voigt_to_tensor(0.5 * (ds1 + ds2))
            state_ini = state + 0.5 * (dst1 + dst2)
            error_sigma = np.linalg.norm(voigt_to_tensor(ds2 - ds1)) / (2.0 * np.linalg.norm(sigma_ini))
            error_state = np.abs(dst2 - dst1) / (2.0 * state_ini)
        else:
            ds, dst = [], []
            for k in range(6):
                stage_sigma = np.zeros(6)
                stage_state = state.copy()
                for j in range(k):
                    stage_sigma += RK_A[k][j] * ds[j]
                    stage_state += RK_A[k][j] * dst[j]
                s_k, st_k = self.plastic_increment(
                    sigma_prime + voigt_to_tensor(stage_sigma), stage_state, Delta_epsilon_dT
                )
                ds.append(s_k)
                dst.append(st_k)
            sigma_b, sigma_e = np.zeros(6), np.zeros(6)
            state_b, state_e = np.zeros(state.size), np.zeros(state.size)
            for k in range(6):
                sigma_b += RK_B[k] * ds[k]
                sigma_e += RK_E[k] * ds[k]
                state_b += RK_B[k] * dst[k]
                state_e += RK_E[k] * dst[k]
            sigma_ini = sigma_prime + voigt_to_tensor(sigma_b)
            state_ini = state + state_b
            error_sigma = np.linalg.norm(voigt_to_tensor(sigma_e)) / np.linalg.norm(sigma_ini)
            error_state = np.abs(state_e) / state_ini
        return sigma_ini, state_ini, np.concatenate(([error_sigma], error_state))

    def drift_correction(self, sigma_prime, state):
        f = self.model.compute_f(sigma_prime, state)
        iterations = 0
        while abs(f) > self.FTOL:
            if iterations >= self.MAXITS_YSC:
                raise RuntimeError("Maximum number of yield surface correction iterations performed.")
            iterations += 1
            D = self.model.compute_D_e(sigma_prime, _ZERO33)
            df, dg, H_s, B_s = self.model.compute_derivatives(sigma_prime, state)
            a, b = tensor_to_voigt(df), tensor_to_voigt(dg)
            delta_lambda = -f / ((a @ D) @ b + H_s.sum())
            sigma_c = sigma_prime + voigt_to_tensor(delta_lambda * (D @ b))
            state_c = state + delta_lambda * B_s
            f_c = self.model.compute_f(sigma_c, state_c)
            if abs(f_c) > abs(f):  # step along the normal instead, state unchanged
                delta_lambda = -f / (a @ a)
                sigma_c = sigma_prime + voigt_to_tensor(delta_lambda * a)
                state_c = state
                f_c = self.model.compute_f(sigma_c, state_c)
            f, sigma_prime, state = f_c, sigma_c, state_c
        self.corrections += iterations
        return sigma_prime, state

    def substep(self, sigma_prime, state, Delta_epsilon_tilde):
        dT, T = 1.0, 0.0
        while True:
            sigma_ini, state_ini, error = self.estimate(sigma_prime, state, dT * Delta_epsilon_tilde)
            R_n = math.nan if np.isnan(error).any() else error.max()
            if self.EPS > R_n:
                R_n = self.EPS
            accepted = self.STOL > R_n
            if accepted:
                sigma_prime, state = self.drift_correction(sigma_ini, state_ini)
                self.substeps += 1
                T += dT
            if not accepted and dT <= self.DT_MIN:
                raise RuntimeError("Minimum step size reached without an accepted substep.")
            q = 0.9 * (self.STOL / R_n) ** (1.0 / self.order)
            factor = min(1.1, q) if accepted else min(1.0, max(0.1, q))
            dT = min(max(factor * dT, self.DT_MIN), 1.0 - T)
            if not T < 1.0:
                return sigma_prime, state

    # --- one strain increment ---------------------------------------------------------------
    def solve(self, Delta_epsilon_tilde):
        sigma_prime, state = self.sigma_prime, self.model.state
        alpha = self.intersection(sigma_prime, state, Delta_epsilon_tilde)
        if alpha > 0.0:
            D = self.model.compute_D_e(sigma_prime, voigt_to_tensor(alpha * Delta_epsilon_tilde))
            sigma_prime = sigma_prime + voigt_to_tensor((alpha * D) @ Delta_epsilon_tilde)
        if alpha < 1.0:
            sigma_prime, state = self.substep(sigma_prime, state, (1.0 - alpha) * Delta_epsilon_tilde)
        if not (np.isfinite(sigma_prime).all() and np.isfinite(state).all()):
            raise ValueError("Integration produced a non-finite stress or state.")
        self.sigma_prime, self.model.state = sigma_prime, state
        self.p_prime = (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0
        return tensor_to_voigt(sigma_prime)


def integrate_path(integrator, strain_increments):
    """Stresses (N x 6) and states (N x m) after each row of strain_increments."""
    n = len(strain_increments)
    stresses = np.empty((n, 6))
    states = np.empty((n, integrator.model.state.size))
    for i in range(n):
        stresses[i] = integrator.solve(strain_increments[i])
        states[i] = integrator.model.state
    return stresses, states
