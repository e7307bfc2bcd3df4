"""A Python Modified Cam Clay with the formulas of the native abstract_models.ModifiedCamClay
(fixed specific volume v = 1 + e0, state [pc]), for the finite-element tests that run the same
problem with both. Compression positive; shear entries of the gradient are derivatives with
respect to the independent shear stress."""
import math

import numpy as np

import abstract
import abstract_records


def _components(sigma_prime):
    (xx, xy, xz), (_, yy, yz), (_, _, zz) = np.asarray(sigma_prime).tolist()
    p = (xx + yy + zz) / 3.0
    d1, d2, d3 = xx - yy, yy - zz, zz - xx
    q2 = 0.5 * (d1 * d1 + d2 * d2 + d3 * d3) + 3.0 * (xy * xy + xz * xz + yz * yz)
    return xx, yy, zz, xy, xz, yz, p, q2


class ModifiedCamClay(abstract.Elastoplastic):
    """f = q^2 + M^2 p' (p' - pc), associated flow, secant K = v p'/kappa, G from nu,
    dpc = pc v / (lambda - kappa) deps_vol^p."""

    def __init__(self, *, M, lam, kappa, nu, e0, pc):
        super().__init__()
        self.M, self.lam, self.kappa, self.nu, self.v, self.pc = M, lam, kappa, nu, 1.0 + e0, pc

    def get_state_variables(self):
        return np.array([self.pc])

    def set_state_variables(self, state):
        self.pc = float(state[0])

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        p = (sigma_prime[0, 0] + sigma_prime[1, 1] + sigma_prime[2, 2]) / 3.0
        d_vol = Delta_epsilon[0, 0] + Delta_epsilon[1, 1] + Delta_epsilon[2, 2]
        K = p * math.expm1(self.v * d_vol / self.kappa) / d_vol if d_vol != 0.0 else self.v * p / self.kappa
        G = 3.0 * K * (1.0 - 2.0 * self.nu) / (2.0 * (1.0 + self.nu))
        return self.compute_isotropic_linear_elastic_matrix(K, G)

    def compute_f(self, sigma_prime, state):
        *_, p, q2 = _components(sigma_prime)
        return q2 + self.M * self.M * p * (p - state[0])

    def compute_derivatives(self, sigma_prime, state):
        xx, yy, zz, xy, xz, yz, p, _ = _components(sigma_prime)
        pc = float(state[0])
        df_dp = self.M * self.M * (2.0 * p - pc)
        third = df_dp / 3.0
        a = np.array([[3.0 * (xx - p) + third, 6.0 * xy, 6.0 * xz],
                      [6.0 * xy, 3.0 * (yy - p) + third, 6.0 * yz],
                      [6.0 * xz, 6.0 * yz, 3.0 * (zz - p) + third]])
        B = -pc * self.v / (self.lam - self.kappa) * df_dp
        return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([-self.M * self.M * p * B]),
                                            B_s=np.array([B]))
