"""A linear elastic model in oedometric compression
================================================

Linear elastic model in Python, driven through oedometric (one-dimensional) compression.

A subclass of abstract.Elastic supplies only its stiffness, compute_D_e; the native solve
applies each strain increment, sigma' += D_e . Delta_epsilon. Under oedometric conditions
only the axial strain eps_a changes, and from an isotropic start p'_0 the closed form is::

    p' = p'_0 + K eps_a,    q = 2 G |eps_a|,    sigma'_r - sigma'_r0 = (K - 2G/3) eps_a.

Compression is positive. Stresses in kPa.
"""

import numpy as np

import abstract


class LinearElastic(abstract.Elastic):
    """Isotropic linear elasticity with constant bulk modulus K and shear modulus G.

    Give either K and G, or Young's modulus E and Poisson's ratio nu. No state variables.
    """

    def __init__(self, K=None, G=None, E=None, nu=None):
        super().__init__()
        self.set_model_name("LinearElastic")
        self.set_model_type("Elastic")
        if E is not None and nu is not None and K is None and G is None:
            K = E / (3.0 * (1.0 - 2.0 * nu))
            G = self.compute_G_given_K_nu(K, nu)
        supplied = sum(value is not None for value in (K, G))
        self.check_inputs(self.get_model_name(), supplied, 0, 2, 0)
        self.K, self.G = K, G
        # Rejects K <= 0 or G <= 0 now rather than at the first solve.
        self.D_e = self.compute_isotropic_linear_elastic_matrix(K, G)
        self.state = np.zeros(0)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return self.D_e

    def get_state_variables(self):
        return self.state

    def set_state_variables(self, state):
        self.state = np.array(state)


def main():
    E, nu = 10e3, 0.3
    model = LinearElastic(E=E, nu=nu)
    # Closed-form moduli, independent of the library.
    K, G = E / (3.0 * (1.0 - 2.0 * nu)), E / (2.0 * (1.0 + nu))
    print(f"{model.get_model_name()}: E = {E:g} kPa, nu = {nu}, K = {model.K:.6g} kPa, G = {model.G:.6g} kPa")

    p_0 = 100.0
    model.set_sigma_prime_tilde([p_0, p_0, p_0, 0.0, 0.0, 0.0])

    # Five loading increments of 0.1 % axial strain, then two of unloading.
    increments = [1e-3] * 5 + [-1e-3] * 2
    eps_a = 0.0
    worst = 0.0
    print(f"{'step':>4} {'eps_a [%]':>10} {'p_prime':>10} {'q':>10} {'p_prime exact':>14} {'q exact':>10}")
    print(f"{0:>4} {0.0:>10.3f} {model.p_prime:>10.4f} {model.q:>10.4f} {p_0:>14.4f} {0.0:>10.4f}")
    for step, Delta_eps_a in enumerate(increments, start=1):
        model.set_Delta_epsilon_tilde([Delta_eps_a, 0.0, 0.0, 0.0, 0.0, 0.0])
        model.solve()
        eps_a += Delta_eps_a
        p_exact, q_exact = p_0 + K * eps_a, 2.0 * G * abs(eps_a)
        print(
            f"{step:>4} {100 * eps_a:>10.3f} {model.p_prime:>10.4f} {model.q:>10.4f} {p_exact:>14.4f} {q_exact:>10.4f}"
        )
        worst = max(worst, abs(model.p_prime - p_exact), abs(model.q - q_exact))

    sigma = model.sigma_prime_tilde
    radial_exact = p_0 + (K - 2.0 * G / 3.0) * eps_a
    worst = max(worst, abs(sigma[1] - radial_exact), abs(sigma[2] - radial_exact))
    print(
        f"final sigma' = {np.array2string(sigma, precision=4)} kPa; K0 increment ratio "
        f"= {(sigma[1] - p_0) / (sigma[0] - p_0):.6f} (nu / (1 - nu) = {nu / (1.0 - nu):.6f})"
    )
    print(f"largest difference from the closed form: {worst:.3g} kPa")
    if worst > 1e-9 * p_0:
        raise SystemExit("the elastic solve does not match the closed form")


if __name__ == "__main__":
    main()
