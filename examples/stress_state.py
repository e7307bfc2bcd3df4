"""Stress state of a material point
================================

Stress state of one material point: p', q, invariants, Lode angles and principal stresses.

A direct subclass of abstract.Model only has to store its state variables.
"""

import numpy as np

import abstract


class MaterialPoint(abstract.Model):
    def __init__(self):
        super().__init__()
        self.state = np.zeros(0)

    def get_state_variables(self):
        return self.state

    def set_state_variables(self, state):
        self.state = np.array(state)


def main():
    point = MaterialPoint()
    point.set_model_name("MaterialPoint")
    point.initialise_log("info")
    point.check_inputs(point.get_model_name(), 0, 0, 0, 0)

    # Triaxial compression: axial stress 100 kPa, radial 50 kPa, plus a little shear.
    sigma_prime_tilde = np.array([100.0, 50.0, 50.0, 10.0, 0.0, 0.0])
    point.set_sigma_prime_tilde(sigma_prime_tilde)
    sigma_prime = np.array([[100.0, 10.0, 0.0], [10.0, 50.0, 0.0], [0.0, 0.0, 50.0]])
    principal = np.sort(np.linalg.eigvalsh(sigma_prime))[::-1]

    print(f"sigma'       = {point.sigma_prime_tilde} kPa")
    print(f"p'           = {point.p_prime:.6g} kPa")
    print(f"q            = {point.q:.6g} kPa")
    print(f"I_1, I_2, I_3 = {point.I_1:.6g}, {point.I_2:.6g}, {point.I_3:.6g}")
    print(f"J_1, J_2, J_3 = {point.J_1:.3g}, {point.J_2:.6g}, {point.J_3:.6g}")
    lode = np.arcsin(np.clip(1.5 * np.sqrt(3.0) * point.J_3 / point.J_2**1.5, -1.0, 1.0)) / 3.0
    print(f"Lode angle theta_s = {lode:.6g} rad ({np.degrees(lode):.4g} deg)")
    print(f"principal stresses = {principal} kPa")


if __name__ == "__main__":
    main()
