"""Bearing capacity benchmark: the rigid strip footing of abstract_fe.strip_footing (B = 2) on the
compiled Mohr-Coulomb model of the tests (tests/python/support/mohr_coulomb.py; E = 10^4, nu =
0.3, phi = 30 degrees, apex rounding a = 0.05 c cot(phi) or 0.01 without cohesion), each term of
q_u = c N_c + q N_q + gamma B N_gamma / 2 alone, against its published value:

  - N_c = 30.14 (Prandtl): c = 1, weightless, smooth base; associated flow (psi = 30), psi = 10
    and psi = 0 (the exact value is that of associated flow: non-associated flow lies below it);
  - N_q = 18.40 (Reissner): c = 0, a surcharge q = 1, weightless, smooth base, associated;
  - N_gamma = 7.65 smooth, 14.75 rough (Martin 2005, method of characteristics): c = 0,
    gamma = 1, associated; K0 = 1 - sin(phi) for the geostatic start.

The domain is 7.5 B wide and 3.75 B deep (the mechanism of phi = 30 degrees reaches about 4.3 B
beside the footing); the coarse (3 x 6 x 4) and the medium (8 x 12 x 12) mesh; settlement 0.05 B
in 10 steps; the defaults of run_steps but max_iterations = 25 and min_fraction = 1/1024, one
thread. Each case reports how far it got (the last converged pressure over the exact one), the
cut increments, Newton iterations per step and CPU seconds.

Then the linear solve of run_steps on the medium mesh: CPU milliseconds per factorisation and
solve of the free block of the tangent at the end of an analysis, in SuperLU's symmetric mode
and its unsymmetric one (spsolve's), for the von Mises footing of examples/strip_footing.py
(a tangent symmetric to its difference error) and the Mohr-Coulomb footing with psi = 10.

    .venv/bin/python -m benchmarks.fe_bearing_capacity [--meshes coarse medium] [--cases "Nc psi 30" Nq ...]
        [--no-solver | --solver-only]
"""

import argparse
import math
import os
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

PHI = 30.0
B = 2.0
MESHES = {"coarse": (3, 6, 4), "medium": (8, 12, 12)}
DOMAIN = dict(width=B, domain_width=7.5 * B, domain_depth=3.75 * B)
RUN = dict(settlement=0.05 * B, steps=10, max_iterations=25, min_fraction=1 / 1024, keep_partial=True, threads=1)
# name: (model parameters, footing options, exact collapse pressure)
K0 = 1.0 - math.sin(math.radians(PHI))


def cases():
    import abstract_fe

    N_c, N_q = abstract_fe.bearing_capacity_factors(PHI)
    a_c = 0.05 / math.tan(math.radians(PHI))
    return {
        "Nc psi 30": (dict(c=1.0, psi=PHI, a=a_c), {}, N_c),
        "Nc psi 10": (dict(c=1.0, psi=10.0, a=a_c), {}, N_c),
        "Nc psi 0": (dict(c=1.0, psi=0.0, a=a_c), {}, N_c),
        "Nq": (dict(c=0.0, psi=PHI, a=0.01), dict(surcharge=1.0, K0=K0), N_q),
        "Ngamma smooth": (dict(c=0.0, psi=PHI, a=0.01), dict(unit_weight=1.0, K0=K0), 0.5 * B * 7.65),
        "Ngamma rough": (dict(c=0.0, psi=PHI, a=0.01), dict(unit_weight=1.0, K0=K0, base="rough"), 0.5 * B * 14.75),
    }


def analyse(definition, mesh, parameters, footing):
    import abstract_fe

    n_footing, n_side, n_depth = MESHES[mesh]
    started = time.process_time()
    run = abstract_fe.strip_footing(
        lambda: definition(E=1e4, nu=0.3, phi=PHI, **parameters),
        n_footing=n_footing,
        n_side=n_side,
        n_depth=n_depth,
        **DOMAIN,
        **RUN,
        **footing,
    )
    return run, time.process_time() - started


def pressure_now(run):
    """The bearing pressure at the last converged increment (the records hold completed steps
    only): the force of the footing over B/2, as strip_footing records it."""
    x, y = run.field[0].region.mesh.points.T
    under = np.isclose(y, 0.0) & (x <= B / 2.0 + 1e-12)
    f = run.solid.results.force.toarray().reshape(-1, 2)[under, 1]
    for load in run.loads.values():
        f = f - np.asarray(load.assemble.vector(run.field).toarray()).reshape(-1, 2)[under, 1]
    return -float(np.sum(f)) / (B / 2.0)


def free_block(run):
    import felupe as fem
    import scipy.sparse

    dof0, dof1 = fem.dof.partition(run.field, run.boundaries)
    K = scipy.sparse.csr_matrix(run.solid.assemble.matrix(run.field))
    return K[dof1][:, dof1].tocsc()


def time_solves(K, repeat=50):
    import abstract_fe

    b = np.random.default_rng(0).standard_normal(K.shape[0])
    row = {}
    for mode in ("symmetric", "unsymmetric"):
        abstract_fe.solve_linear(K, b, mode)
        started = time.process_time()
        for _ in range(repeat):
            x, _ = abstract_fe.solve_linear(K, b, mode)
        row[mode] = (time.process_time() - started) / repeat * 1e3
        row[mode + " residual"] = float(np.linalg.norm(K @ x - b) / np.linalg.norm(b))
    started = time.process_time()
    for _ in range(repeat):
        abstract_fe.solve_linear(K, b, "auto")
    row["auto"] = (time.process_time() - started) / repeat * 1e3
    row["chosen"] = abstract_fe.solve_linear(K, b, "auto")[1]
    row["asymmetry"] = float(abs(K - K.T).max() / abs(K).max())
    return row


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--meshes", nargs="+", default=["coarse", "medium"], choices=list(MESHES))
    parser.add_argument("--cases", nargs="+", default=None, help="names of the cases (default: all)")
    parser.add_argument("--no-solver", action="store_true", help="skip the linear-solver timings")
    parser.add_argument("--solver-only", action="store_true", help="the linear-solver timings only")
    args = parser.parse_args(argv)
    import abstract_models

    from support.mohr_coulomb import mohr_coulomb

    definition = mohr_coulomb()
    chosen = {k: v for k, v in cases().items() if (args.cases is None or k in args.cases) and not args.solver_only}
    print(
        f"strip footing, Mohr-Coulomb phi = {PHI}, B = {B}; {os.cpu_count()} cores, load average "
        f"{os.getloadavg()[0]:.2f} at the start"
    )
    print(
        f"{'mesh':>6} {'case':14} {'exact':>7} {'FE':>8} {'FE/exact':>8} {'Newton/step':>11} {'cuts':>5} "
        f"{'stalled':>7} {'CPU s':>7}  how far"
    )
    runs = {}
    for mesh in args.meshes:
        for name, (parameters, footing, exact) in chosen.items():
            run, cpu = analyse(definition, mesh, parameters, footing)
            runs[mesh, name] = run
            h = run.history
            q = pressure_now(run) / (parameters["c"] or 1.0)
            where = (
                "all steps"
                if run.failure is None
                else f"stopped in step {run.failure.step} at {run.failure.fraction:.2f} of it, settlement "
                f"{RUN['settlement'] * (run.failure.step - 1 + run.failure.fraction) / RUN['steps'] / B:.4f} B"
            )
            print(
                f"{mesh:>6} {name:14} {exact:7.2f} {q:8.3f} {q / exact:8.3f} "
                f"{np.mean(h.step_iterations) if h.step_iterations else float('nan'):11.1f} {sum(h.cuts):5d} "
                f"{h.stalled:7d} {cpu:7.1f}  {where}",
                flush=True,
            )
    if args.no_solver:
        return
    import abstract_fe

    vm = abstract_fe.strip_footing(
        lambda: abstract_models.VonMises(E=1000.0, nu=0.49, sigma_y=math.sqrt(3.0), H=0.0),
        n_footing=8,
        n_side=12,
        n_depth=12,
        settlement=0.05,
        steps=10,
        max_iterations=25,
        min_fraction=1 / 1024,
        keep_partial=True,
        threads=1,
    )
    mc = runs.get(("medium", "Nc psi 10"))
    if mc is None:
        mc, _ = analyse(definition, "medium", *cases()["Nc psi 10"][:2])
    print(
        f"\nlinear solve of the medium mesh, CPU ms per factorisation and solve (load average "
        f"{os.getloadavg()[0]:.2f}):"
    )
    print(
        f"{'tangent':34} {'unknowns':>8} {'asymmetry':>9} {'symmetric':>9} {'unsymmetric':>11} {'auto':>6} "
        f"{'chosen':>11} {'residuals':>18}"
    )
    for name, run in (("von Mises (associated)", vm), ("Mohr-Coulomb psi = 10", mc)):
        K = free_block(run)
        row = time_solves(K)
        print(
            f"{name:34} {K.shape[0]:8d} {row['asymmetry']:9.1e} {row['symmetric']:9.2f} {row['unsymmetric']:11.2f} "
            f"{row['auto']:6.2f} {row['chosen']:>11} {row['symmetric residual']:8.1e} "
            f"{row['unsymmetric residual']:8.1e}"
        )


if __name__ == "__main__":
    main()
