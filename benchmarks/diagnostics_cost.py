"""Cost of the per-solve diagnostics (Elastoplastic.diagnostics) on the native path driver.

The diagnostics are always filled in a normal build, so the comparison is with a build of the
same sources configured with ABSTRACT_SOLVE_DIAGNOSTICS=OFF, installed into a directory of its
own (`make benchmark-diagnostics` builds it and runs this script). The two builds cannot share a
process (same module names): each measurement runs in a fresh child process, the two variants
alternate, and the fastest run of each counts. Run from the repository root:

    .venv/bin/python -m benchmarks.diagnostics_cost --without build/no-diagnostics/site [--n 10000] [--rounds 7]
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import json, sys, time
import numpy as np
import abstract_models
from benchmarks.run import PARAMETERS, SIGMA_0, settings, undrained_triaxial_path

path = undrained_triaxial_path({n})
times = {{}}
for method in ("ModifiedEuler", "RKDP"):
    best = float("inf")
    for _ in range({repeat}):
        model = abstract_models.ModifiedCamClay(**PARAMETERS)
        model.settings = settings(method)
        model.set_sigma_prime_tilde(SIGMA_0)
        start = time.perf_counter()
        abstract_models.integrate_path(model, path)
        best = min(best, time.perf_counter() - start)
    times[method] = best / len(path) * 1e6
print(json.dumps(dict(times=times, module=abstract_models.__file__)))
"""


def measure(site, n, repeat):
    env = dict(os.environ)
    if site:
        env["PYTHONPATH"] = os.path.abspath(site) + os.pathsep + env.get("PYTHONPATH", "")
    code = CHILD.format(n=n, repeat=repeat)
    out = subprocess.run(
        [sys.executable, "-c", code], env=env, cwd=os.path.dirname(HERE), check=True, capture_output=True, text=True
    ).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--without", required=True, help="site directory of the build without diagnostics")
    parser.add_argument("--n", type=int, default=10000, help="increments of the path")
    parser.add_argument("--rounds", type=int, default=7, help="alternating child processes per variant")
    parser.add_argument("--repeat", type=int, default=3, help="runs per child process")
    args = parser.parse_args()

    best = {"with": {}, "without": {}}
    modules = {}
    for _ in range(args.rounds):
        for variant, site in (("with", None), ("without", args.without)):
            result = measure(site, args.n, args.repeat)
            modules[variant] = result["module"]
            for method, us in result["times"].items():
                best[variant][method] = min(best[variant].get(method, float("inf")), us)
    if modules["with"] == modules["without"]:
        sys.exit("Both variants loaded the same module: is --without a site directory of its own?")
    print(
        f"Native path driver, Modified Cam Clay undrained triaxial path, N = {args.n}, "
        f"best of {args.rounds} x {args.repeat} runs"
    )
    for method in best["with"]:
        w, wo = best["with"][method], best["without"][method]
        print(f"  {method:13s} with diagnostics {w:6.3f} us/incr, without {wo:6.3f} us/incr, ratio {w / wo:.3f}")


if __name__ == "__main__":
    main()
