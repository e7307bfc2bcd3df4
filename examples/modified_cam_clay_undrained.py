"""Modified Cam Clay in undrained triaxial compression
===================================================

Modified Cam Clay in undrained triaxial compression.

An elastoplastic model written in Python on abstract.Elastoplastic: the library finds
where each strain increment meets the yield surface, substeps the plastic part with error
control and corrects drift from the surface; the model only states the soil mechanics.

Sign convention: compression positive, for stresses and strains alike. ::

    p'  = (sigma'_1 + sigma'_2 + sigma'_3) / 3          mean effective stress
    q   = sqrt(3 J_2)                                   deviator stress
    f   = q^2 + M^2 p' (p' - p_c)                       yield function (an ellipse in p'-q)
    g   = f                                             associated flow
    dp_c = p_c v / (lambda - kappa) deps_v^p            hardening by plastic volume change
    K   = v p' / kappa,  G = 3 K (1 - 2 nu) / (2 (1 + nu))   (secant over an increment that changes
                                                     the volume; tangent here, none does)

Undrained triaxial compression: the axial strain grows while the sample keeps its volume, so
every strain increment is [da, -da/2, -da/2, 0, 0, 0] and v stays 1 + e0. Starting from a lightly
overconsolidated isotropic state the path is elastic (p' constant) up to the yield surface, then
p' falls and q rises towards the critical state q = M p'.

The model is abstract_lab.reference.ModifiedCamClay: a subclass of abstract.Elastoplastic that
supplies compute_D_e, compute_f and compute_derivatives (and the state variables) with the
formulas above; read python/abstract_lab/reference.py for how such a model is written.

Run with .venv/bin/python examples/modified_cam_clay_undrained.py
"""

from abstract_lab.reference import ModifiedCamClay


def undrained_triaxial_compression(model, p_prime_0, axial_strain, increments, print_every):
    """Drive the model from an isotropic p'_0 and print the effective stress path.

    A row is printed every print_every increments, and at the end of the increment in which the
    path first reaches the yield surface (p_c starts to grow).
    """
    model.set_sigma_prime_tilde([p_prime_0, p_prime_0, p_prime_0, 0.0, 0.0, 0.0])
    da = axial_strain / increments
    p_c_0 = model.pc

    def row(eps_a, note=""):
        print(f"{100.0 * eps_a:10.2f} {model.p_prime:14.3f} {model.q:10.3f} {model.pc:10.3f}{note}")

    print(f"{'eps_a (%)':>10} {'p_prime (kPa)':>14} {'q (kPa)':>10} {'p_c (kPa)':>10}")
    row(0.0)
    yielded = False
    for i in range(1, increments + 1):
        model.set_Delta_epsilon_tilde([da, -da / 2.0, -da / 2.0, 0.0, 0.0, 0.0])
        model.solve()
        if not yielded and model.pc > p_c_0:
            yielded = True
            row(i * da, "   <- yield surface reached in this increment")
        elif i % print_every == 0:
            row(i * da)


def main():
    M, lambda_, kappa, nu, e0 = 1.2, 0.2, 0.04, 0.25, 1.0
    p_prime_0, p_c_0 = 100.0, 130.0  # kPa: overconsolidation ratio 1.3
    model = ModifiedCamClay(M=M, lambda_=lambda_, kappa=kappa, nu=nu, e0=e0, pc=p_c_0)
    settings = model.settings
    settings.method = "RKDP"
    model.settings = settings

    print(f"Modified Cam Clay, undrained triaxial compression from p'_0 = {p_prime_0} kPa, p_c = {p_c_0} kPa")
    print(f"M = {M}, lambda = {lambda_}, kappa = {kappa}, nu = {nu}, e0 = {e0}; {settings.method} substepping\n")
    undrained_triaxial_compression(model, p_prime_0, axial_strain=0.20, increments=200, print_every=10)
    print(f"\nFinal stress ratio q/p' = {model.q / model.p_prime:.4f} (M = {M})")


if __name__ == "__main__":
    main()
