"""Your model in Kratos
====================

The model of the README (von Mises, perfectly plastic: q <= sigma_y, the yield stress its state
variable) written as compiled functions (abstract_jit), exported as a UMAT and UDSM library
(abstract_export) and run by Kratos's GeoMechanicsApplication: a drained triaxial test on one
element through Kratos's own analysis stage (GeoMechanicsAnalysis) and Newton solver, with the
library loaded by its SmallStrainUMAT3DLaw.

Step by step: the model and its check (abstract_lab.verify), the export, the entry of Kratos's
materials file that loads the library (abstract_export.kratos.material: what a Kratos project of
your own takes), the analysis (abstract_export.kratos.triaxial), and Kratos's stresses against
our own element test of the same model and the closed form: from p' = 100 kPa the deviator
stress rises with Young's modulus, q = E eps_a with E = 9 K G / (3 K + G), up to sigma_y. Prints
a table, writes the figure kratos_triaxial.png (q against the axial strain) and the materials
file kratos_materials.json. ::

    python examples/kratos_triaxial.py [output directory]      (default: examples/output)

Kratos comes with the ``kratos`` extra (``pip install abstract[kratos]``; the Makefile installs it).
"""

import json
import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import abstract_export  # noqa: E402
import abstract_jit  # noqa: E402
import abstract_lab  # noqa: E402

K, G, SIGMA_Y = 1.0e4, 5.0e3, 60.0  # kPa
START = [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]  # kPa, compression positive
AXIAL_STRAIN, STEPS = 0.01, 20


# The README's model as compiled functions: f = q - sigma_y, associated flow, no hardening.
def f(sigma, state, p):
    return math.sqrt(abstract_jit.stress_components(sigma)[7]) - state[0]


def derivatives(sigma, state, p, df, dg, H_s, B_s):
    xx, yy, zz, xy, xz, yz, p_mean, q2 = abstract_jit.stress_components(sigma)
    # dq/dsigma' = 3 s / (2 q), shear entries doubled; at q = 0 (no direction) zero, as the README's
    # model has it (verify evaluates the derivatives at the isotropic start).
    n = 1.5 / math.sqrt(q2) if q2 > 0.0 else 0.0
    df[0, 0], df[1, 1], df[2, 2] = n * (xx - p_mean), n * (yy - p_mean), n * (zz - p_mean)
    df[0, 1] = df[1, 0] = 2 * n * xy
    df[0, 2] = df[2, 0] = 2 * n * xz
    df[1, 2] = df[2, 1] = 2 * n * yz
    dg[:, :] = df
    H_s[0] = 0.0
    B_s[0] = 0.0


def stiffness(sigma, Delta_epsilon, p, D_e):
    return abstract_jit.isotropic_stiffness(p.K, p.G, D_e)


def main(output):
    output.mkdir(parents=True, exist_ok=True)

    # 1. The model, and its check.
    VonMises = abstract_jit.compile_model(
        "VonMises",
        parameters=["K", "G"],
        state_variables=["sigma_y"],
        yield_function=f,
        derivatives=derivatives,
        elastic_stiffness=stiffness,
    )
    model = VonMises(K=K, G=G, sigma_y=SIGMA_Y)
    model.set_sigma_prime_tilde(START)
    print("verify:", "passed" if abstract_lab.verify(model).ok else "FAILED")

    # 2. The library: Kratos's UMAT law hands over its components as xx, yy, zz, xy, yz, xz.
    library = output / "libvonmises.so"
    described = abstract_export.export(
        VonMises(K=K, G=G, sigma_y=SIGMA_Y), library, interface=["umat", "udsm"], umat_order="kratos"
    )
    held = described["models"][0]
    print(f"exported {library.name}: {held['name']} with {held['parameters']}, state {held['state_variables']}")

    # 3. The entry of Kratos's materials file (UDSM_NAME, IS_FORTRAN_UDSM, UMAT_PARAMETERS,
    #    STATE_VARIABLES with the library's flag after the model's state).
    entry = abstract_export.kratos.material(library, law="SmallStrainUMAT3DLaw")
    (output / "kratos_materials.json").write_text(json.dumps({"properties": [entry]}, indent=2))
    variables = dict(entry["Material"]["Variables"])
    print(
        f"Kratos's materials entry: law {entry['Material']['constitutive_law']['name']}, UDSM_NAME the library's "
        f"absolute path ({Path(variables.pop('UDSM_NAME')).name}), {json.dumps(variables)}"
    )

    # 4. Kratos's drained triaxial test, and ours of the same model on the same steps.
    kratos = abstract_export.kratos.triaxial(entry, AXIAL_STRAIN, STEPS, START)
    ours = abstract_lab.drained_triaxial(
        VonMises(K=K, G=G, sigma_y=SIGMA_Y), AXIAL_STRAIN, STEPS, sigma_prime_tilde=START, subincrement_tolerance=None
    )
    E = 9 * K * G / (3 * K + G)
    eps_a = kratos.strain[:, 0]
    q_kratos = kratos.stress[:, 0] - kratos.stress[:, 1]
    q_ours = np.asarray(ours.stress)[:, 0] - np.asarray(ours.stress)[:, 1]
    q_exact = np.minimum(E * eps_a, SIGMA_Y)
    fine = np.linspace(0.0, AXIAL_STRAIN, 201)
    print(f"\n{'eps_a (%)':>10} {'q Kratos':>12} {'q ours':>12} {'q exact':>12}   (kPa)")
    for k in range(0, STEPS + 1, 4):
        print(f"{100 * eps_a[k]:10.2f} {q_kratos[k]:12.6f} {q_ours[k]:12.6f} {q_exact[k]:12.6f}")
    difference = np.abs(kratos.stress - np.asarray(ours.stress)).max() / np.abs(np.asarray(ours.stress)).max()
    print(
        f"\nKratos against our element test: {difference:.1e} relative; the radial stress held at "
        f"{kratos.stress[-1, 1]:.6f} kPa"
    )
    assert difference < 1e-8 and abs(q_kratos[-1] - SIGMA_Y) < 1e-8 * SIGMA_Y

    figure, axes = plt.subplots(figsize=(6, 4))
    axes.plot(100 * fine, np.minimum(E * fine, SIGMA_Y), "k--", lw=1, label="closed form")
    axes.plot(100 * np.asarray(ours.strain)[:, 0], q_ours, "C0-", label="our element test")
    axes.plot(100 * eps_a, q_kratos, "C3o", ms=4, label="Kratos (UMAT law, one element)")
    axes.set_xlabel("axial strain (%)")
    axes.set_ylabel("q (kPa)")
    axes.set_title("Drained triaxial test of the README's model in Kratos")
    axes.legend()
    figure.tight_layout()
    figure.savefig(output / "kratos_triaxial.png", dpi=120)
    print(f"wrote {output / 'kratos_triaxial.png'} and {output / 'kratos_materials.json'}")


if __name__ == "__main__":  # the script's folder from argv: the docs gallery runs it without __file__
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(sys.argv[0]).resolve().parent / "output")
