"""Triaxial tests with the workbench
=================================

Triaxial tests on Modified Cam Clay with the abstract_lab workbench.

Undrained and drained (constant radial stress) triaxial compression of a normally
consolidated and a heavily overconsolidated sample, then a cyclic undrained triaxial test
driven by stress targets (q = sigma'_a - sigma'_r to +90, -110, +130, -150 kPa).  Prints a
summary table and writes PNG plots (p'-q paths with the yield loci and the critical state
line, q against axial strain, e against ln p', volumetric strain or excess pore pressure
against axial strain) and the cyclic test as CSV with units in the column names. ::

    python examples/triaxial_lab.py [output directory]      (default: examples/output)
"""

import sys
from pathlib import Path

import numpy as np

import abstract_records
from abstract_lab import ModifiedCamClay, StressTarget, drained_triaxial, plot, triaxial_program, undrained_triaxial

# London-clay-like parameters; stresses in kPa.
PARAMETERS = dict(M=0.9, lam=0.16, kappa=0.03, nu=0.25)
PC0 = 400.0  # preconsolidation pressure
E_NC = 1.0  # void ratio of the normally consolidated sample at p' = pc0
SAMPLES = {"NC (OCR 1)": 400.0, "heavily OC (OCR 10)": 40.0}  # p0 of each sample
AXIAL_STRAIN = 0.20
STEPS = 400


def make_model(p0):
    # The overconsolidated sample was unloaded along the swelling line from pc0 to p0.
    e0 = E_NC + PARAMETERS["kappa"] * np.log(PC0 / p0)
    model = ModifiedCamClay(e0=e0, pc0=PC0, **PARAMETERS)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def main(output):
    output.mkdir(parents=True, exist_ok=True)
    results = {"undrained": [], "drained": []}
    rows = []
    for sample, p0 in SAMPLES.items():
        for kind, test in (("undrained", undrained_triaxial), ("drained", drained_triaxial)):
            model = make_model(p0)
            result = test(model, AXIAL_STRAIN, STEPS, name=f"{kind}, {sample}")
            results[kind].append(result)
            peak = int(np.argmax(result.q))
            rows.append(
                (
                    kind,
                    sample,
                    p0,
                    result.q[peak],
                    100 * result.axial_strain[peak],
                    result.p[-1],
                    result.q[-1],
                    result.q[-1] / result.p[-1],
                    result.void_ratio[-1],
                    100 * result.volumetric_strain[-1],
                )
            )

    header = ("test", "sample", "p0", "q peak", "at ea %", "p' end", "q end", "q/p' end", "e end", "ev end %")
    print(f"{header[0]:<10} {header[1]:<20} " + " ".join(f"{h:>9}" for h in header[2:]))
    for row in rows:
        print(f"{row[0]:<10} {row[1]:<20} " + " ".join(f"{x:9.4g}" for x in row[2:]))
    print(f"critical state: q/p' -> M = {PARAMETERS['M']}")

    reference = make_model(SAMPLES["NC (OCR 1)"])  # for the critical state line and the loci
    for kind, items in results.items():
        path = output / f"triaxial_{kind}.png"
        plot.summary(items, reference, title=f"Modified Cam Clay, {kind} triaxial compression", path=path)
        print(f"wrote {path}")
        path = output / f"triaxial_{kind}_stress_path.png"
        plot.stress_path(items, reference, path=path)
        print(f"wrote {path}")

    # Cyclic undrained loading of the normally consolidated sample: each stage drives the signed
    # deviator to the next turning point; every larger peak pushes the yield surface further.
    stages = [StressTarget(q, 60) for q in (90.0, -110.0, 130.0, -150.0)]
    cyclic = triaxial_program(make_model(SAMPLES["NC (OCR 1)"]), stages, drained=False, name="cyclic undrained, NC")
    print()
    print("cyclic undrained triaxial: turning points")
    print(f"{'q (kPa)':>9} {'p (kPa)':>9} {'du (kPa)':>9} {'ea %':>9} {'sub-incr.':>9}")
    for i in range(len(stages)):
        end = int(np.flatnonzero(cyclic.stage == i)[-1])
        print(
            f"{cyclic.deviator[end]:9.4g} {cyclic.p[end]:9.4g} {cyclic.excess_pore_pressure[end]:9.4g} "
            f"{100 * cyclic.axial_strain[end]:9.4g} {cyclic.subincrements[cyclic.stage[1:] == i].sum():9d}"
        )
    path = output / "triaxial_cyclic_undrained.png"
    plot.summary(cyclic, reference, title="Modified Cam Clay, cyclic undrained triaxial (stress targets)", path=path)
    print(f"wrote {path}")
    path = output / "triaxial_cyclic_undrained.csv"
    cyclic.to_csv(path)
    print(f"wrote {path}")


if __name__ == "__main__":  # the script's folder from argv: the docs gallery runs it without __file__
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(sys.argv[0]).resolve().parent / "output")
