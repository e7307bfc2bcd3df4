"""Instructions and heap allocations of the native core, counted by callgrind.

Runs each workload below in a child Python under ``valgrind --tool=callgrind``, collecting only
inside the native call that does the work (``--toggle-collect``), and reports per increment or
per point the instructions executed (Ir) and the calls of the C allocator (malloc, calloc,
realloc, posix_memalign, aligned_alloc, memalign: Eigen allocates through malloc, operator new
ends there too):

- ``path``: the native Modified Cam Clay on the undrained triaxial path of benchmarks/run.py
  (modified Euler), through ``abstract_models.integrate_path``; instructions per increment;
- ``elastic``, ``plastic``: ``MaterialPointBatch.solve`` of native von Mises points whose
  increment stays elastic, or yields, per point and call (a call after the first: the models of
  a finite-element mesh are solved call after call);
- ``tangent``: a consistent ``MaterialPointBatch.tangent`` of the yielding points, likewise;
- ``implicit``: ``MaterialPointBatch.solve`` of the yielding points with the implicit solver, one
  step per increment (``DT_MIN = 1``): the solve that returns the exact tangent with the stress.

Counts do not depend on the machine's load. Needs valgrind (Debian package ``valgrind``). Run
from the repository root:

    .venv/bin/python -m benchmarks.core_cost [--n 10001]
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The C allocator's entry points: what a heap allocation costs ends in one of them.
ALLOCATORS = {"malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc", "memalign"}

# The native function whose inside is counted, per workload. A pattern ends with the closing
# parenthesis of the argument list so that the function's own lambdas (whose names start alike and
# end in "const"), entered from inside, do not toggle the collection off again.
COLLECT = {
    "path": "PathDriver::integrate(ModelStepper&*)",
    "elastic": "MaterialPointBatch::solve(*)",
    "plastic": "MaterialPointBatch::solve(*)",
    "tangent": "MaterialPointBatch::tangent(*)",
    "implicit": "MaterialPointBatch::solve(*)",
}

POINTS = 200  # material points of the batch workloads


def run_workload(name: str, n: int, calls: int) -> int:
    """Runs workload `name` (in the child), the batch ones `calls` times, and returns the
    increments or points one run counts."""
    import numpy as np

    import abstract_models
    import abstract_records  # noqa: F401

    if name == "path":
        from benchmarks.run import make_model
        from tests.python.support.paths import undrained_triaxial_path

        path = undrained_triaxial_path(n)
        model = make_model(abstract_models.ModifiedCamClay, "ModifiedEuler")
        abstract_models.integrate_path(model, path)
        return len(path)

    # Von Mises, E = 100 MPa, yield stress 100 kPa, from a mean stress of 100 kPa: a deviatoric
    # increment of 1e-5 stays elastic, one of 2e-3 yields.
    models = [abstract_models.VonMises(E=1e5, nu=0.3, sigma_y=100.0, H=1000.0) for _ in range(POINTS)]
    if name == "implicit":
        for model in models:
            settings = model.settings
            settings.solver = "Implicit"
            settings.DT_MIN = 1.0
            model.settings = settings
    batch = abstract_models.MaterialPointBatch(models, threads=1)
    sigma = np.tile([100.0, 100.0, 100.0, 0.0, 0.0, 0.0], (POINTS, 1))
    state = np.tile(models[0].get_state_variables(), (POINTS, 1))
    size = 1e-5 if name == "elastic" else 2e-3
    d_eps = np.tile([size, -0.5 * size, -0.5 * size, 0.3 * size, 0.0, 0.0], (POINTS, 1))
    for _ in range(calls):
        sigma_new, state_new, plastic, D_e, taken = batch.solve(sigma, state, d_eps)
        if name == "tangent":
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
                taken,
                np.zeros(POINTS, dtype=bool),
                np.zeros((POINTS, 6)),
            )
    return POINTS


def parse(out_file: str) -> tuple[int, int]:
    """Total instructions and allocator calls of a callgrind output file (name compression read)."""
    names: dict[str, str] = {}
    total = 0
    allocations = 0
    callee = ""
    pattern = re.compile(r"^c?fn=\((\d+)\)(?: (.*))?$")
    with open(out_file) as handle:
        for line in handle:
            line = line.rstrip("\n")
            if line.startswith("cfn="):
                match = pattern.match(line)
                if match:
                    if match.group(2):
                        names[match.group(1)] = match.group(2)
                    callee = names.get(match.group(1), "")
            elif line.startswith("fn="):
                match = pattern.match(line)
                if match and match.group(2):
                    names[match.group(1)] = match.group(2)
            elif line.startswith("calls=") and callee in ALLOCATORS:
                allocations += int(line.split("=")[1].split()[0])
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = max(total, int(line.split()[1]))
    return total, allocations


def counted(name: str, n: int, calls: int) -> tuple[int, int, int]:
    """Instructions and allocator calls inside the collected function, and the count of one run."""
    with tempfile.TemporaryDirectory() as directory:
        out_file = os.path.join(directory, "callgrind.out")
        count_file = os.path.join(directory, "count")
        command = [
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={out_file}",
            f"--toggle-collect={COLLECT[name]}",
            sys.executable,
            "-m",
            "benchmarks.core_cost",
            "--child",
            name,
            "--n",
            str(n),
            "--calls",
            str(calls),
            "--count-file",
            count_file,
        ]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(count_file) as handle:
            count = int(handle.read())
        total, allocations = parse(out_file)
    return total, allocations, count


def measure(name: str, n: int) -> tuple[float, float]:
    """(instructions, allocations) per increment or point of workload `name`. A batch's models are
    used call after call, as in a finite-element analysis: the figures are those of a call after
    the first (three calls less one), without what the first solve of a model sets up."""
    if name == "path":
        total, allocations, count = counted(name, n, 1)
        return total / count, allocations / count
    total_1, allocations_1, count = counted(name, n, 1)
    total_3, allocations_3, _ = counted(name, n, 3)
    return (total_3 - total_1) / (2 * count), (allocations_3 - allocations_1) / (2 * count)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10001, help="increments of the path workload")
    parser.add_argument("--workloads", nargs="+", default=list(COLLECT), choices=list(COLLECT))
    parser.add_argument("--child", choices=list(COLLECT), help=argparse.SUPPRESS)
    parser.add_argument("--calls", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--count-file", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        count = run_workload(args.child, args.n, args.calls)
        with open(args.count_file, "w") as handle:
            handle.write(str(count))
        return
    if shutil.which("valgrind") is None:
        sys.exit("core_cost needs valgrind (Debian package valgrind).")
    print("native core under callgrind (instruction and allocation counts do not depend on the machine's load)")
    print(f"  {'workload':<44}{'Ir':>10}{'allocations':>13}")
    labels = {
        "path": f"Modified Cam Clay path, per increment (N = {args.n})",
        "elastic": "von Mises batch, per elastic solve",
        "plastic": "von Mises batch, per plastic solve",
        "tangent": "von Mises batch, per consistent tangent",
        "implicit": "von Mises batch, per implicit plastic solve",
    }
    for name in args.workloads:
        instructions, allocations = measure(name, args.n)
        print(f"  {labels[name]:<44}{instructions:>10.0f}{allocations:>13.1f}")
    print("  target: at most 4000 instructions per increment on the path")


if __name__ == "__main__":
    main()
