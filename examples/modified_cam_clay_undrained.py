"""Modified Cam Clay in undrained triaxial compression.

A complete elastoplastic model written in Python on abstract.Elastoplastic: the library finds
where each strain increment meets the yield surface, substeps the plastic part with error
control and corrects drift from the surface; the model only states the soil mechanics.

Sign convention: compression positive, for stresses and strains alike.

    p'  = (sigma'_1 + sigma'_2 + sigma'_3) / 3          mean effective stress
    q   = sqrt(3 J_2)                                   deviator stress
    f   = q^2 + M^2 p' (p' - p_c)                       yield function (an ellipse in p'-q)
    g   = f                                             associated flow
    dp_c = p_c v / (lambda - kappa) deps_v^p            hardening by plastic volume change
    K   = v p' / kappa,  G = 3 K (1 - 2 nu) / (2 (1 + nu))

Undrained triaxial compression: the axial strain grows while the sample keeps its volume, so
every strain increment is [da, -da/2, -da/2, 0, 0, 0] and v stays 1 + e0. Starting from a lightly
overconsolidated isotropic state the path is elastic (p' constant) up to the yield surface, then
p' falls and q rises towards the critical state q = M p'.

Run with .venv/bin/python examples/modified_cam_clay_undrained.py
"""
import numpy as np

import abstract
from abstract_records import Derivatives


class ModifiedCamClay(abstract.Elastoplastic):
    """Modified Cam Clay with one state variable, the preconsolidation pressure p_c.

    Parameters: M (critical state stress ratio), lambda_ (slope of the normal compression line
    in v-ln p'), kappa (slope of the swelling lines), nu (Poisson's ratio), e0 (void ratio, held
    constant: exact for undrained loading). State variables: [p_c] (kPa).
    """

    PARAMETERS = ("M", "lambda", "kappa", "nu", "e0")
    STATE_VARIABLES = ("p_c",)

    def __init__(self, parameters, state_variables):
        super().__init__()
        self.set_model_name("ModifiedCamClay")
        self.set_model_type("Elastoplastic")
        self.check_inputs(self.get_model_name(), len(parameters), len(state_variables),
                          len(self.PARAMETERS), len(self.STATE_VARIABLES))
        self.M, self.lambda_, self.kappa, self.nu, self.e0 = (float(x) for x in parameters)
        (p_c,) = (float(x) for x in state_variables)
        if not self.M > 0.0:
            raise ValueError(f"M must be positive, got {self.M}.")
        if not 0.0 < self.kappa < self.lambda_:
            raise ValueError(f"Need 0 < kappa < lambda, got kappa = {self.kappa} and lambda = {self.lambda_}.")
        if not -1.0 < self.nu < 0.5:
            raise ValueError(f"Poisson's ratio nu must lie in (-1, 0.5), got {self.nu}.")
        if not self.e0 > 0.0:
            raise ValueError(f"The void ratio e0 must be positive, got {self.e0}.")
        if not p_c > 0.0:
            raise ValueError(f"The preconsolidation pressure p_c must be positive, got {p_c}.")
        self.v = 1.0 + self.e0  # specific volume
        self.p_c = p_c

    # State variables ---------------------------------------------------------------------

    def get_state_variables(self):
        return np.array([self.p_c])

    def set_state_variables(self, state):
        (self.p_c,) = state

    # Elasticity ----------------------------------------------------------------------------

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        """Tangent stiffness at sigma': K = v p' / kappa and G from Poisson's ratio."""
        p_prime = self.compute_p_prime(sigma_prime)
        K = self.v * p_prime / self.kappa
        G = self.compute_G_given_K_nu(K, self.nu)
        return self.compute_isotropic_linear_elastic_matrix(K, G)

    # Plasticity ----------------------------------------------------------------------------

    def compute_f(self, sigma_prime, state):
        (p_c,) = state
        p_prime = self.compute_p_prime(sigma_prime)
        q = self.compute_q(sigma_prime)
        return q**2 + self.M**2 * p_prime * (p_prime - p_c)

    def compute_derivatives(self, sigma_prime, state):
        """Normal to the ellipse, flow direction (the same: associated) and hardening.

        df/dsigma' = df/dp' dp'/dsigma' + df/dq dq/dsigma'. The plastic volumetric strain is
        delta_lambda df/dp', so dp_c = -delta_lambda B_s with B_s = -p_c v / (lambda - kappa) df/dp',
        and the hardening modulus is H = df/dp_c B_s.
        """
        (p_c,) = state
        p_prime = self.compute_p_prime(sigma_prime)
        q = self.compute_q(sigma_prime)
        s = self.compute_s(sigma_prime, p_prime)
        df_dp_prime = self.M**2 * (2.0 * p_prime - p_c)
        df_dq = 2.0 * q
        df_dp_c = -self.M**2 * p_prime
        df_dsigma_prime = df_dp_prime * np.eye(3) / 3.0 + df_dq * self.compute_dq_dsigma_prime(sigma_prime, s, q)
        B_s = -p_c * self.v / (self.lambda_ - self.kappa) * df_dp_prime
        return Derivatives(df_dsigma_prime=df_dsigma_prime, dg_dsigma_prime=df_dsigma_prime,
                           H_s=[df_dp_c * B_s], B_s=[B_s])


def undrained_triaxial_compression(model, p_prime_0, axial_strain, increments, print_every):
    """Drive the model from an isotropic p'_0 and print the effective stress path.

    A row is printed every print_every increments, and at the end of the increment in which the
    path first reaches the yield surface (p_c starts to grow).
    """
    model.set_sigma_prime_tilde([p_prime_0, p_prime_0, p_prime_0, 0.0, 0.0, 0.0])
    da = axial_strain / increments
    p_c_0 = model.p_c

    def row(eps_a, note=""):
        print(f"{100.0 * eps_a:10.2f} {model.p_prime:14.3f} {model.q:10.3f} {model.p_c:10.3f}{note}")

    print(f"{'eps_a (%)':>10} {'p_prime (kPa)':>14} {'q (kPa)':>10} {'p_c (kPa)':>10}")
    row(0.0)
    yielded = False
    for i in range(1, increments + 1):
        model.set_Delta_epsilon_tilde([da, -da / 2.0, -da / 2.0, 0.0, 0.0, 0.0])
        model.solve()
        if not yielded and model.p_c > p_c_0:
            yielded = True
            row(i * da, "   <- yield surface reached in this increment")
        elif i % print_every == 0:
            row(i * da)


def main():
    M, lambda_, kappa, nu, e0 = 1.2, 0.2, 0.04, 0.25, 1.0
    p_prime_0, p_c_0 = 100.0, 130.0  # kPa: overconsolidation ratio 1.3
    model = ModifiedCamClay([M, lambda_, kappa, nu, e0], [p_c_0])
    settings = model.settings
    settings.method = "RKDP"
    model.settings = settings

    print(f"Modified Cam Clay, undrained triaxial compression from p'_0 = {p_prime_0} kPa, p_c = {p_c_0} kPa")
    print(f"M = {M}, lambda = {lambda_}, kappa = {kappa}, nu = {nu}, e0 = {e0}; {settings.method} substepping\n")
    undrained_triaxial_compression(model, p_prime_0, axial_strain=0.20, increments=200, print_every=10)
    print(f"\nFinal stress ratio q/p' = {model.q / model.p_prime:.4f} (M = {M})")


if __name__ == "__main__":
    main()
