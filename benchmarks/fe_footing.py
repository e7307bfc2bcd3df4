"""Strip-footing benchmark: the rigid footing of examples/strip_footing.py (von Mises, c_u = 1,
E = 1000 c_u, nu = 0.49, settlement 0.025 B in 10 steps) on the coarse and the medium mesh (and
the fine one with --fine), the same mesh and the same abstract_fe.run_steps for

  - felupe's own LinearElasticPlasticIsotropicHardening (radial return, vectorised NumPy): the peer;
  - the native von Mises of abstract_models through abstract_fe.ModelMaterial (one thread);
  - the same with Settings.solver = "Implicit": one backward-Euler step per increment (DT_MIN = 1,
    felupe's algorithm) and with its step-doubling sub-increments (the default STOL), each with its
    exact tangent;
  - a von Mises compiled with abstract_jit (abstract_jit.models) through the same material, with
    the explicit solver and with the implicit one, one step per increment;

and the peer again with a plain Newton iteration (no line search, no extrapolated starts: the
load control felupe's own Newton-Raphson gives), side by side in one run: CPU seconds of the whole analysis, Newton iterations per step, cut
increments, evaluations of the residual forces, the collapse load, and for the material the
solves (trials and tangent perturbations), the CPU seconds spent in them and their rate.

Then threads on the FE material: the gradient and tangent of every point of the medium mesh at
collapse, repeated, in a fresh process with 1, 2 and 4 threads, and 2 (4) fresh processes with 1
thread at the same time, started together once set up (the ceiling of what two (four) cores give
on this machine); wall seconds.

Then, with --mohr-coulomb, the non-associated footing: the compiled Mohr-Coulomb model of the
tests (tests/python/support/mohr_coulomb.py; c = 1, phi = 30 degrees, psi = 30, 10 and 0, E =
10^4, nu = 0.3, apex rounding 0.05 c cot(phi)) under the smooth footing of B = 2 on a domain 7.5 B
wide and 3.75 B deep, settlement 0.05 B in 10 steps, on the coarse (3 x 6 x 4) and the medium
(8 x 12 x 12) mesh, with the explicit solver, the implicit one with one step per increment
(DT_MIN = 1) and the implicit one with step doubling (coarse only), each with the defaults of
run_steps and with max_iterations = 25, min_fraction = 1/1024 and stall_tol = 1e-3: how far each
got (the pressure at the last converged increment over Prandtl's N_c c, and the highest one
after a step), cut increments, Newton
iterations per step, stalled increments, CPU seconds and why it stopped.

    .venv/bin/python -m benchmarks.fe_footing [--fine] [--meshes coarse medium] [--mohr-coulomb]
        [--mohr-coulomb-only]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

C_U = 1.0
SIGMA_Y = np.sqrt(3.0) * C_U
E, NU = 1000.0 * C_U, 0.49
B = 2.0
MESHES = {"coarse": (4, 8, 8), "medium": (8, 12, 12), "fine": (12, 18, 18)}
OPTIONS = dict(width=B, settlement=0.025 * B, steps=10, max_iterations=25, min_fraction=1 / 1024, keep_partial=True)


def factories():
    import felupe as fem

    import abstract_jit.models
    import abstract_models

    definition = abstract_jit.models.von_mises()

    def peer():
        return fem.LinearElasticPlasticIsotropicHardening(E=E, nu=NU, sy=SIGMA_Y, K=0.0)

    return {
        "felupe LinearElasticPlasticIsotropicHardening": peer,
        "  the same, plain Newton (no line search, no extrapolation)": peer,
        "abstract_models.VonMises": lambda: lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0),
        "abstract_models.VonMises, Implicit, one step (DT_MIN = 1)": lambda: (
            lambda: implicit(abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), 1.0)
        ),
        "abstract_models.VonMises, Implicit, step doubling": lambda: (
            lambda: implicit(abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), None)
        ),
        "abstract_jit von Mises": lambda: lambda: definition(E=E, nu=NU, H=0.0, sigma_y=SIGMA_Y),
        "abstract_jit von Mises, Implicit, one step (DT_MIN = 1)": lambda: (
            lambda: implicit(definition(E=E, nu=NU, H=0.0, sigma_y=SIGMA_Y), 1.0)
        ),
    }


def implicit(model, dt_min):
    """The model with the implicit solver (and DT_MIN, unless None): its exact tangent then
    replaces the perturbed solves of the consistent tangent."""
    settings = model.settings
    settings.solver = "Implicit"
    if dt_min is not None:
        settings.DT_MIN = dt_min
    model.settings = settings
    return model


def analyse(name, make, mesh):
    import abstract_fe

    factory = make()
    peer = hasattr(factory, "hessian")
    n_footing, n_side, n_depth = MESHES[mesh]
    started, wall = time.process_time(), time.perf_counter()
    plain = dict(line_search=False, extrapolate=False) if "plain Newton" in name else {}
    run = abstract_fe.strip_footing(
        factory,
        n_footing=n_footing,
        n_side=n_side,
        n_depth=n_depth,
        **({} if peer else {"threads": 1}),
        **plain,
        **OPTIONS,
    )
    cpu, wall = time.process_time() - started, time.perf_counter() - wall
    h = run.history
    row = dict(
        material=name,
        mesh=mesh,
        cells=run.solid.field[0].region.mesh.ncells,
        cpu=cpu,
        wall=wall,
        q=float(run.curve["q"][-1] / C_U),
        iterations=float(np.mean(h.step_iterations)),
        max_iterations=int(max(h.step_iterations)),
        cuts=int(sum(h.cuts)),
        evaluations=h.evaluations,
        stalled=h.stalled,
        failed=run.failure is not None,
    )
    if not peer:
        m = run.material
        row.update(solves=m.solves, material_cpu=m.solve_time, rate=m.solves / m.solve_time)
    return row, run


def collapse_state(run, path):
    """F and the state variables of every point at the end, with the last increment applied again
    (a trial as a Newton iteration sees it), saved for the thread runs."""
    material = run.material
    F = run.field[0].extract(grad=True, sym=False, add_identity=True)
    if F.shape[0] == 2:
        F3 = np.zeros((3, 3, *F.shape[2:]))
        F3[:2, :2], F3[2, 2] = F, 1.0
        F = F3
    np.savez(path, F=F, statevars=np.array(run.solid.results.statevars), n_state=material.n_state)


def thread_worker(path, threads, repeat):
    """Seconds of `repeat` gradient + tangent evaluations of every point (a fresh material each
    time: no cached solves)."""
    import abstract_fe
    import abstract_models

    data = np.load(path)
    F, statevars, m = data["F"], data["statevars"], int(data["n_state"])
    material = abstract_fe.ModelMaterial(
        lambda: abstract_models.VonMises(E=E, nu=NU, sigma_y=SIGMA_Y, H=0.0), plane_strain=True, threads=threads
    )
    # A trial one increment further, as a Newton iteration sees it: the last converged strain
    # increment once more (stored compression positive, engineering shear).
    last = -statevars[m + 14 : m + 20]
    trial = np.array(F)
    trial[0, 0] += last[0]
    trial[1, 1] += last[1]
    trial[0, 1] += last[3] / 2
    trial[1, 0] += last[3] / 2
    material.gradient([trial, statevars])  # models made, threads started
    # Set up: say so and wait for the word to start, so that processes run side by side time the
    # same stretch of wall-clock time (their start-up, imports included, would not overlap).
    print("ready", flush=True)
    sys.stdin.readline()
    start = time.perf_counter()
    for _ in range(repeat):
        material._cache = None
        material.gradient([trial, statevars])
        material.hessian([trial, statevars])
    return time.perf_counter() - start


THREADS = (2, 4)

# The non-associated footing (--mohr-coulomb).
MC_MESHES = {"coarse": (3, 6, 4), "medium": (8, 12, 12)}
MC_DOMAIN = dict(
    width=B, domain_width=7.5 * B, domain_depth=3.75 * B, settlement=0.05 * B, steps=10, keep_partial=True, threads=1
)
MC_RUNS = {"defaults": {}, "25 its, 1/1024, stall 1e-3": dict(max_iterations=25, min_fraction=1 / 1024, stall_tol=1e-3)}
MC_SOLVERS = {
    "Explicit": {},
    "Implicit, DT_MIN = 1": dict(solver="Implicit", DT_MIN=1.0),
    "Implicit, step doubling": dict(solver="Implicit"),
}


def mohr_coulomb_rows(meshes):
    """Each case of the non-associated footing: a row of how far it got."""
    import math

    import abstract_fe
    import abstract_records

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
    from support.mohr_coulomb import mohr_coulomb

    definition = mohr_coulomb()
    N_c = abstract_fe.bearing_capacity_factors(30.0)[0]
    for mesh in meshes:
        n_footing, n_side, n_depth = MC_MESHES[mesh]
        for psi in (30.0, 10.0, 0.0):
            for solver, settings in MC_SOLVERS.items():
                if mesh != "coarse" and solver == "Implicit, step doubling":
                    continue  # minutes per case on the medium mesh
                for run_name, options in MC_RUNS.items():

                    def factory():
                        model = definition(
                            E=1e4, nu=0.3, c=1.0, phi=30.0, psi=psi, a=0.05 / math.tan(math.radians(30.0))
                        )
                        model.settings = abstract_records.Settings(**settings)
                        return model

                    started = time.process_time()
                    run = abstract_fe.strip_footing(
                        factory, n_footing=n_footing, n_side=n_side, n_depth=n_depth, **MC_DOMAIN, **options
                    )
                    cpu = time.process_time() - started
                    h = run.history
                    if run.failure is None:
                        where = "all steps"
                    else:
                        reason = str(run.failure).split("Last failure: ")[-1]
                        where = f"stopped in step {run.failure.step} at {run.failure.fraction:.2f} of it: {reason[:90]}"
                    yield dict(
                        mesh=mesh,
                        psi=psi,
                        solver=solver,
                        run=run_name,
                        q=_pressure_now(run) / N_c,
                        peak=max(float(np.max(run.curve["q"])), _pressure_now(run)) / N_c,
                        iterations=float(np.mean(h.step_iterations)) if h.step_iterations else float("nan"),
                        cuts=sum(h.cuts),
                        stalled=h.stalled,
                        cpu=cpu,
                        where=where,
                    )


def _pressure_now(run):
    """The bearing pressure at the last converged increment (the records hold completed steps):
    the force of the footing over B/2, as strip_footing records it."""
    x, y = run.field[0].region.mesh.points.T
    under = np.isclose(y, 0.0) & (x <= B / 2.0 + 1e-12)
    force = run.solid.results.force
    if force is None:
        return 0.0
    return -float(np.sum(force.toarray().reshape(-1, 2)[under, 1])) / (B / 2.0)


def mohr_coulomb_benchmark(meshes):
    print(
        f"\nnon-associated strip footing, Mohr-Coulomb c = 1, phi = 30; {os.cpu_count()} cores, load average "
        f"{os.getloadavg()[0]:.2f} at the start"
    )
    print(
        f"{'mesh':>6} {'psi':>4} {'solver':24} {'run_steps':26} {'q/(c N_c)':>9} {'peak':>6} {'Newton/step':>11} {'cuts':>4} "
        f"{'stalled':>7} {'CPU s':>7}  how far"
    )
    for row in mohr_coulomb_rows(meshes):
        print(
            f"{row['mesh']:>6} {row['psi']:4.0f} {row['solver']:24} {row['run']:26} {row['q']:9.4f} {row['peak']:6.4f} "
            f"{row['iterations']:11.1f} {row['cuts']:4d} {row['stalled']:7d} {row['cpu']:7.1f}  {row['where']}",
            flush=True,
        )
    print(f"  load average now {os.getloadavg()[0]:.2f}")


def threads_benchmark(path, repeat):
    def launch(threads):
        process = subprocess.Popen(
            [sys.executable, __file__, "--thread-worker", str(path), str(threads), str(repeat)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        assert process.stdout.readline().strip() == "ready"
        return process

    def run(*processes):
        for process in processes:  # all set up: start them together
            process.stdin.write("go\n")
            process.stdin.flush()
        return [json.loads(process.communicate()[0].strip().splitlines()[-1]) for process in processes]

    (one,) = run(launch(1))
    threaded = {n: run(launch(n))[0] for n in THREADS}
    processes = {n: run(*(launch(1) for _ in range(n))) for n in THREADS}
    return one, threaded, processes


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--meshes", nargs="+", default=["coarse", "medium"], choices=list(MESHES))
    parser.add_argument("--fine", action="store_true", help="add the fine mesh (about a minute per material)")
    parser.add_argument("--repeat", type=int, default=20, help="evaluations in the thread runs")
    parser.add_argument(
        "--mohr-coulomb", action="store_true", help="add the non-associated Mohr-Coulomb footing (about half an hour)"
    )
    parser.add_argument("--mohr-coulomb-only", action="store_true", help="the Mohr-Coulomb footing only")
    parser.add_argument("--thread-worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.thread_worker:
        path, threads, repeat = args.thread_worker
        print(json.dumps(thread_worker(path, int(threads), int(repeat))))
        return
    if args.mohr_coulomb_only:
        mohr_coulomb_benchmark([m for m in args.meshes if m in MC_MESHES])
        return
    import felupe

    meshes = args.meshes + (["fine"] if args.fine and "fine" not in args.meshes else [])
    print(
        f"strip footing, von Mises c_u = {C_U}, E = {E:g}, nu = {NU}; felupe {felupe.__version__}; "
        f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start"
    )
    header = (
        f"{'mesh':>6} {'cells':>5} {'material':60} {'CPU s':>7} {'x peer':>6} {'Newton/step':>11} {'max':>3} "
        f"{'cuts':>4} {'evals':>5} {'stalled':>7} {'q_u/c_u':>7} {'solves':>8} {'mat. CPU s':>10} "
        f"{'solves/CPU s':>12}"
    )
    print(header)
    medium_run = None
    for mesh in meshes:
        peer_cpu = None
        for name, make in factories().items():
            row, run = analyse(name, make, mesh)
            if peer_cpu is None:
                peer_cpu = row["cpu"]
            if mesh == "medium" and name == "abstract_models.VonMises":
                medium_run = run
            extra = (
                f"{row['solves']:8d} {row['material_cpu']:10.2f} {row['rate']:12.0f}"
                if "solves" in row
                else f"{'':8} {'':10} {'':12}"
            )
            print(
                f"{mesh:>6} {row['cells']:5d} {name:60} {row['cpu']:7.2f} {row['cpu'] / peer_cpu:6.2f} "
                f"{row['iterations']:11.2f} {row['max_iterations']:3d} {row['cuts']:4d} {row['evaluations']:5d} "
                f"{row['stalled']:7d} {row['q']:7.4f} {extra}{'  (stopped early)' if row['failed'] else ''}",
                flush=True,
            )
    if medium_run is None:
        if args.mohr_coulomb:
            mohr_coulomb_benchmark([m for m in args.meshes if m in MC_MESHES])
        return
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "collapse.npz"
        collapse_state(medium_run, path)
        one, threaded, processes = threads_benchmark(path, args.repeat)
    print(
        f"\nFE material, medium mesh at collapse ({medium_run.solid.field[0].region.mesh.ncells * 4} points), "
        f"{args.repeat} gradient + tangent evaluations, wall seconds:"
    )
    print(f"  1 thread {one:.3f}")
    for n in THREADS:
        speedup = one / threaded[n]
        # n processes do n times the work of one in the time of the slowest of them.
        ceiling = n * one / max(processes[n])
        print(
            f"  {n} threads {threaded[n]:.3f}: speed-up {speedup:.2f}; {n} processes of 1 thread at once, each "
            f"with the same work: slowest {max(processes[n]):.3f}, ceiling {ceiling:.2f}; threads reach "
            f"{speedup / ceiling:.2f} of the ceiling (target >= 0.9)"
        )
    print(f"  load average now {os.getloadavg()[0]:.2f}")
    if args.mohr_coulomb:
        mohr_coulomb_benchmark([m for m in args.meshes if m in MC_MESHES])


if __name__ == "__main__":
    main()
