"""Python reference models: the formulas of the native models in abstract_models, written as
Python subclasses of abstract.Elastoplastic.

Compression is positive. Shear entries of the derivative tensors are derivatives with respect
to the independent shear stress (twice the tensor component), matching engineering shear strains.
"""
import math

import numpy as np

import abstract
import abstract_records
from cam_clay_formulas import bulk_modulus, gradient_and_hardening, stress_components, yield_function


class ModifiedCamClay(abstract.Elastoplastic):
    """Modified Cam Clay.

    Yield surface f = q^2 + M^2 p' (p' - p'_c) with associated flow; bulk modulus K = v p'/kappa
    (secant over a volumetric increment), shear modulus from Poisson's ratio nu or a constant G;
    hardening dp'_c = p'_c v / (lambda - kappa) deps_vol^p, with v = 1 + e0 constant.
    State variables: [p'_c].
    """

    def __init__(self, *, M, lambda_=None, lam=None, kappa, nu=None, G=None, e0, pc):
        super().__init__()
        if (lambda_ is None) == (lam is None) or (nu is None) == (G is None):
            raise TypeError("Give exactly one of lambda_ and lam, and exactly one of nu and G.")
        self.M = M
        self.lambda_ = lambda_ if lambda_ is not None else lam
        self.kappa = kappa
        self.nu = nu
        self.G = G
        self.e0 = e0
        self.v = 1.0 + e0
        self.pc = pc
        self.set_model_name("ModifiedCamClay")

    def get_state_variables(self):
        return np.array([self.pc])

    def set_state_variables(self, state):
        self.pc = float(state[0])

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        K = bulk_modulus(sigma_prime, Delta_epsilon, self.v, self.kappa)
        G = self.G if self.G is not None else 3.0 * K * (1.0 - 2.0 * self.nu) / (2.0 * (1.0 + self.nu))
        return self.compute_isotropic_linear_elastic_matrix(K, G)

    def compute_f(self, sigma_prime, state):
        return yield_function(sigma_prime, state[0], self.M)

    def compute_derivatives(self, sigma_prime, state):
        a, H, B = gradient_and_hardening(sigma_prime, float(state[0]), self.M, self.v, self.lambda_, self.kappa)
        return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([H]),
                                            B_s=np.array([B]))


class VonMises(abstract.Elastoplastic):
    """Von Mises with linear isotropic hardening: f = q - sigma_y, associated flow, constant
    isotropic elasticity from E and nu, dsigma_y = H deps_eq^p (= H delta_lambda).
    State variables: [sigma_y].
    """

    def __init__(self, *, E, nu, sigma_y, H):
        super().__init__()
        self.E, self.nu, self.H = E, nu, H
        self.K = E / (3.0 * (1.0 - 2.0 * nu))
        self.G = E / (2.0 * (1.0 + nu))
        self.sigma_y = sigma_y
        self.set_model_name("VonMises")

    def get_state_variables(self):
        return np.array([self.sigma_y])

    def set_state_variables(self, state):
        self.sigma_y = float(state[0])

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime, state):
        return math.sqrt(stress_components(sigma_prime)[7]) - float(state[0])

    def compute_derivatives(self, sigma_prime, state):
        xx, yy, zz, xy, xz, yz, p, q2 = stress_components(sigma_prime)
        q = math.sqrt(q2)
        # dq/dsigma' = 3 s / (2 q), shear entries doubled; taken as zero on the hydrostatic axis.
        a = np.zeros((3, 3))
        if q > 0.0:
            n, t = 1.5 / q, 3.0 / q
            a = np.array([[n * (xx - p), t * xy, t * xz], [t * xy, n * (yy - p), t * yz],
                          [t * xz, t * yz, n * (zz - p)]])
        return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.array([self.H]),
                                            B_s=np.array([-self.H]))
