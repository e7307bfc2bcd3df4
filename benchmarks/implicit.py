"""The implicit solver (Settings.solver = "Implicit") beside the explicit one, in one run:

1. Accuracy. Native Modified Cam Clay (M 1.2, lambda 0.2, kappa 0.04, nu 0.25, e0 1, p'_0 150,
   pc_0 200 kPa) to 15 % axial strain in 10 to 1000 increments: undrained (fixed void ratio) and
   drained (constant radial stress, updated void ratio, the native mixed-control driver). The
   reference is the same rate equations integrated by SciPy's DOP853 at rtol 1e-11
   (tests/python/support/references.py); the error is the largest |q - q_ref| over the path,
   relative to the largest q_ref. Explicit: modified Euler at the default STOL (1e-4) and RKDP at
   STOL 1e-7; implicit: one backward-Euler step per increment (DT_MIN = 1) and step doubling at
   the default STOL and at 1e-6.
2. Element tests with the exact tangent: the drained triaxial test on the native driver (Newton on
   the exact tangent of each implicit solve) against the core alone (integrate_path of the
   strain increments the test found, on the same implicit model), CPU time; target <= 3x. The
   explicit solver's ratio (secant updates and finite differences) beside it.
3. The material alone: the native von Mises (E 1000, nu 0.3, sigma_y 1, H 50) on 20 000 points
   with random strain increments from zero stress (most of them plastic), stress plus tangent:
   abstract_fe.ModelMaterial (gradient + hessian) with the implicit solver, one step per
   increment (its exact tangent), against felupe's LinearElasticPlasticIsotropicHardening (NumPy,
   its exact tangent) on the same deformation gradients, and the explicit solver with its
   finite-difference tangent; CPU seconds, best of --repeat. Solves with tangent per CPU second
   for the native von Mises.
4. The strip footing of fe_footing.py (medium mesh) with the implicit von Mises, one step per
   increment: at the converged iterate of every step, the stress and tangent of every point
   against felupe's radial return (linear_elastic_plastic_isotropic_hardening) on the same
   strain increments from the same stresses; target 1e-10 relative.

    .venv/bin/python -m benchmarks.implicit [--repeat 3]
"""

import argparse
import os
import sys
from pathlib import Path

import numpy as np

import abstract_models
from abstract_lab import drained_triaxial, undrained_triaxial
from abstract_lab.reference import voigt_to_tensor

from benchmarks.element_tests import cpu

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from support.references import mcc_triaxial_reference  # noqa: E402

CLAY = dict(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0)
P0, PC0, AXIAL = 150.0, 200.0, 0.15
SOLVERS = {
    "explicit ModifiedEuler, STOL 1e-4": dict(),
    "explicit RKDP, STOL 1e-7": dict(method="RKDP", STOL=1e-7),
    "implicit, one step (DT_MIN 1)": dict(solver="Implicit", DT_MIN=1.0),
    "implicit, step doubling, STOL 1e-4": dict(solver="Implicit"),
    "implicit, step doubling, STOL 1e-6": dict(solver="Implicit", STOL=1e-6),
}


def configured(model, changes):
    settings = model.settings
    for name, value in changes.items():
        setattr(settings, name, value)
    model.settings = settings
    return model


def clay(changes, void_ratio="fixed"):
    model = abstract_models.ModifiedCamClay(**CLAY, pc=PC0, void_ratio=void_ratio)
    model.set_sigma_prime_tilde([P0, P0, P0, 0.0, 0.0, 0.0])
    return configured(model, changes)


def accuracy(counts):
    print("\n1. Accuracy: largest |q - q_ref| / max q_ref over the path (DOP853 reference, rtol 1e-11)")
    for drained in (False, True):
        reference = mcc_triaxial_reference(
            CLAY["M"], CLAY["lam"], CLAY["kappa"], CLAY["nu"], P0, PC0, CLAY["e0"], AXIAL, drained=drained
        )
        print(f"   {'drained (updated void ratio)' if drained else 'undrained'}")
        print("   " + f"{'increments':>10}" + "".join(f"{name:>38}" for name in SOLVERS))
        for n in counts:
            row = []
            for changes in SOLVERS.values():
                model = clay(changes, "updated" if drained else "fixed")
                test = drained_triaxial if drained else undrained_triaxial
                result = test(model, AXIAL, n)
                q_ref = reference(result.axial_strain)[1]
                row.append(np.abs(result.q - q_ref).max() / np.abs(q_ref).max())
            print("   " + f"{n:10d}" + "".join(f"{e:38.2e}" for e in row))


def element_tests(repeat, n=400):
    print(f"\n2. Drained triaxial, 20 % axial strain in {n} increments, CPU ms (best of {repeat})")
    for name, changes in (("implicit, exact tangent", dict(solver="Implicit")), ("explicit", dict())):
        seconds, result = cpu(lambda: drained_triaxial(clay(changes), 0.2, n), repeat)
        path = np.diff(result.strain, axis=0)
        core, _ = cpu(lambda: abstract_models.integrate_path(clay(changes), path), repeat)
        print(
            f"   {name:24s}: test {1e3 * seconds:8.2f}, core alone on its increments {1e3 * core:8.2f}: "
            f"{seconds / core:5.2f}x (target <= 3x); {result.iterations.sum() / n:.2f} solves per increment"
        )


def material(repeat, n=20000):
    import felupe

    import abstract_fe

    E, NU, SY, H = 1000.0, 0.3, 1.0, 50.0
    rng = np.random.default_rng(1)
    e = rng.normal(scale=2e-3, size=(n, 3, 3))
    strains = 0.5 * (e + np.swapaxes(e, 1, 2))
    F = (np.eye(3)[..., None] + np.moveaxis(strains, 0, -1))[:, :, None, :]
    print(f"\n3. The material alone, {n} points (stress + tangent), CPU ms (best of {repeat})")

    def ours(changes):
        factory = lambda: configured(abstract_models.VonMises(E=E, nu=NU, sigma_y=SY, H=H), changes)  # noqa: E731
        m = abstract_fe.ModelMaterial(factory, threads=1)
        statevars = np.zeros((m.x[1].size, 1, n))
        statevars[0] = SY
        m.gradient([F, statevars])  # builds the models and the batch, untimed

        def run():
            m._cache = None
            before = m.solves
            m.gradient([F, statevars])
            m.hessian([F, statevars])
            return m.solves - before

        return run

    def peer():
        umat = felupe.LinearElasticPlasticIsotropicHardening(E=E, nu=NU, sy=SY, K=H)
        statevars = np.zeros((*umat.x[-1].shape, 1, n))

        def run():
            umat.gradient([F, statevars])
            umat.hessian([F, statevars])
            return n

        return run

    peer_seconds, _ = cpu(peer(), repeat)
    print(f"   felupe LinearElasticPlasticIsotropicHardening (NumPy): {1e3 * peer_seconds:8.2f}")
    for name, changes in (
        ("implicit, one step, exact tangent", dict(solver="Implicit", DT_MIN=1.0)),
        ("explicit, finite-difference tangent", dict()),
    ):
        seconds, solves = cpu(ours(changes), repeat)
        print(
            f"   abstract_fe.ModelMaterial, native von Mises, {name:36s}: {1e3 * seconds:8.2f} = "
            f"{seconds / peer_seconds:5.2f}x felupe (target <= 0.5x); {solves} solves; "
            f"{n / seconds:10.0f} points with tangent per CPU s"
        )
    batch_rate(repeat, n, E, NU, SY, H, strains)


def batch_rate(repeat, n, E, NU, SY, H, strains):
    models = [
        configured(abstract_models.VonMises(E=E, nu=NU, sigma_y=SY, H=H), dict(solver="Implicit", DT_MIN=1.0))
        for _ in range(n)
    ]
    batch = abstract_models.MaterialPointBatch(models, threads=1)
    sigma = np.zeros((n, 6))
    state = np.full((n, 1), SY)
    voigt = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]
    d_eps = np.ascontiguousarray(np.stack([strains[:, i, j] * (1 if i == j else 2) for i, j in voigt], axis=1))

    def run():
        sigma_new, state_new, plastic, D_e, path = batch.solve(sigma, state, d_eps)
        batch.tangent(
            "consistent",
            1e-6,
            list(range(6)),
            sigma,
            state,
            d_eps,
            sigma_new,
            state_new,
            plastic,
            D_e,
            path,
            np.zeros(n, dtype=bool),
            np.zeros((n, 6)),
        )
        return int(plastic.sum())

    seconds, plastic = cpu(run, repeat)
    print(
        f"   MaterialPointBatch alone (solve + tangent, implicit one step): {1e6 * seconds / n:.3f} us per point, "
        f"{n / seconds:10.0f} solves with tangent per CPU s (target >= 2 000 000); {plastic} of {n} plastic"
    )


def footing_points(mesh="medium"):
    """The strip footing of fe_footing.py with the implicit von Mises, one step per increment:
    at the converged iterate of every step, every point's stress and tangent against felupe's
    LinearElasticPlasticIsotropicHardening evaluated on the same strain increments from the same
    stresses (tension positive: our stresses negated)."""
    import felupe

    import abstract_fe

    from benchmarks.fe_footing import MESHES, NU, OPTIONS, SIGMA_Y, E

    def factory():
        return configured(
            abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), dict(solver="Implicit", DT_MIN=1.0)
        )

    n_footing, n_side, n_depth = MESHES[mesh]
    first = abstract_fe.strip_footing(
        factory, n_footing=n_footing, n_side=n_side, n_depth=n_depth, threads=1, **OPTIONS
    )
    # The same problem again from the start, with a material whose converged evaluations are kept.
    field = first.field
    for component in field:
        component.values[:] = 0.0
    material = abstract_fe.ModelMaterial(factory, threads=1)
    solid = material.solid(field)
    items = [solid if item is first.solid else item for item in first.items]
    kept = []

    def record():
        if material._cache is not None:
            kept.append((np.array(material._cache["F"]), np.array(material._cache["statevars_in"])))
        return {}

    options = {k: OPTIONS[k] for k in ("max_iterations", "min_fraction")}
    abstract_fe.run_steps(field, items, first.boundaries, first.ramp, record=record, **options)
    worst_stress = worst_tangent = 0.0
    plastic = 0
    for F, statevars in kept:
        material._cache = None
        stress = material.gradient([F, statevars])[0]
        C4 = material.hessian([F, statevars])[0]
        plastic += int(material._cache["plastic"].sum())
        # felupe's state: the old stress (tension positive) and the old strain; alpha is unused (K = 0).
        eps_old = np.zeros((3, 3, *F.shape[2:]))
        strain = statevars[material._strain]
        for k, (i, j) in enumerate([(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]):
            eps_old[i, j] = eps_old[j, i] = strain[k] * (1.0 if i == j else 0.5)
        old = statevars[material._stress]
        sigma_old = -voigt_to_tensor(old.reshape(6, -1)).reshape(3, 3, *old.shape[1:])
        dstrain = 0.5 * (F + np.swapaxes(F, 0, 1)) - np.eye(3).reshape(3, 3, 1, 1) - eps_old
        lam, mu = NU * E / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
        tangent, sigma, _ = felupe.linear_elastic_plastic_isotropic_hardening(
            dstrain,
            eps_old,
            sigma_old,
            [np.zeros((1, *F.shape[2:])), np.zeros((3, 3, *F.shape[2:]))],
            lam,
            mu,
            SIGMA_Y,
            0.0,
            tangent=True,
        )
        symmetric = 0.5 * (tangent + np.swapaxes(tangent, 2, 3))
        worst_stress = max(worst_stress, float(np.abs(stress - sigma).max() / np.abs(sigma).max()))
        worst_tangent = max(worst_tangent, float(np.abs(C4 - symmetric).max() / np.abs(symmetric).max()))
    print(
        f"\n4. Strip footing ({mesh} mesh), implicit von Mises, one step per increment: {len(kept)} converged "
        f"increments, {plastic} plastic point evaluations; against felupe's radial return on the same "
        f"increments, largest relative difference of the stress {worst_stress:.1e}, of the tangent "
        f"{worst_tangent:.1e} (target 1e-10)"
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--n", type=int, nargs="+", default=[10, 30, 100, 300, 1000])
    args = parser.parse_args(argv)
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start")
    accuracy(args.n)
    element_tests(args.repeat)
    material(args.repeat)
    footing_points()
    print(f"\nload average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
