"""A compiled Modified Cam Clay
============================

Modified Cam Clay written as compiled functions (abstract_jit), at native speed.

The model of examples/modified_cam_clay_undrained.py, with the same formulas, written as plain
Python functions that numba compiles into C entry points; the library calls them without the
interpreter::

    p'  = (sigma'_1 + sigma'_2 + sigma'_3) / 3,   q = sqrt(3 J_2)
    f   = q^2 + M^2 p' (p' - p_c)                 yield function, associated flow
    dp_c = p_c v / (lambda - kappa) deps_v^p      hardening; H = df/dp_c B_s
    K   = v p' / kappa (secant over an increment), G = 3 K (1 - 2 nu) / (2 (1 + nu))

The functions are those of abstract_jit.models (read python/abstract_jit/models.py for how
they are written); abstract_jit.models.modified_cam_clay() compiles them.  The example runs
an undrained triaxial test through the workbench, checks the result against the Python class
(abstract_lab.reference.ModifiedCamClay), and times the compiled model beside the Python class
and the C++ model (abstract_models.ModifiedCamClay, the same formulas). The first run compiles
(a few seconds); later runs load numba's cache.

Run with .venv/bin/python examples/compiled_model.py
"""

import math
import time

import numpy as np

import abstract_jit
import abstract_jit.models
import abstract_lab
import abstract_models
import abstract_records
from abstract_lab.reference import ModifiedCamClay  # the Python class


def time_per_increment(model, path, repeat=5):
    """Best of repeat runs of the native path driver on fresh models, in microseconds per
    increment of CPU time of this thread (on a busy machine wall time also counts other work)."""
    best = math.inf
    for _ in range(repeat):
        m = model()
        start = time.thread_time()
        abstract_models.integrate_path(m, path)
        best = min(best, time.thread_time() - start)
    return best / len(path) * 1e6


def main():
    M, lambda_, kappa, nu, e0 = 1.2, 0.2, 0.04, 0.25, 1.0
    p_0, p_c_0 = 100.0, 130.0  # kPa: overconsolidation ratio 1.3

    start = time.perf_counter()
    mcc = abstract_jit.models.modified_cam_clay()
    print(
        f"{mcc}; ready {time.perf_counter() - start:.2f} s after the call "
        f"({'loaded from the cache in ' + str(abstract_jit.cache_directory()) if mcc.from_cache else 'compiled'})"
    )

    def compiled():
        model = mcc(M=M, lambda_=lambda_, kappa=kappa, nu=nu, e0=e0, pc=p_c_0)
        model.settings = abstract_records.Settings(method="RKDP")
        model.set_sigma_prime_tilde([p_0, p_0, p_0, 0.0, 0.0, 0.0])
        return model

    def python_class():
        model = ModifiedCamClay(M=M, lambda_=lambda_, kappa=kappa, nu=nu, e0=e0, pc=p_c_0)
        model.settings = abstract_records.Settings(method="RKDP")
        model.set_sigma_prime_tilde([p_0, p_0, p_0, 0.0, 0.0, 0.0])
        return model

    def cpp():
        model = abstract_models.ModifiedCamClay(M=M, lambda_=lambda_, kappa=kappa, nu=nu, e0=e0, pc=p_c_0)
        model.settings = abstract_records.Settings(method="RKDP")
        model.set_sigma_prime_tilde([p_0, p_0, p_0, 0.0, 0.0, 0.0])
        return model

    # Undrained triaxial compression through the workbench.
    result = abstract_lab.undrained_triaxial(compiled(), axial_strain=0.20, n_steps=200)
    reference = abstract_lab.undrained_triaxial(python_class(), axial_strain=0.20, n_steps=200)
    print(f"\nUndrained triaxial compression from p'_0 = {p_0} kPa, p_c = {p_c_0} kPa (compiled model)")
    print(f"{'eps_a (%)':>10} {'p (kPa)':>10} {'q (kPa)':>10} {'p_c (kPa)':>10}")
    for i in range(0, result.n_steps + 1, 25):
        print(
            f"{100 * result.axial_strain[i]:10.2f} {result.p[i]:10.3f} {result.q[i]:10.3f} {result.state[i, 0]:10.3f}"
        )
    difference = np.abs(result.stress - reference.stress).max() / np.abs(reference.stress).max()
    print(
        f"q/p' at the end {result.q[-1] / result.p[-1]:.4f} (M = {M}); "
        f"largest difference from the Python class {difference:.1e} (relative)"
    )

    # Time per increment on the same path of 2000 increments.
    da = 0.20 / 2000
    path = np.tile([da, -da / 2, -da / 2, 0.0, 0.0, 0.0], (2000, 1))
    t_compiled, t_cpp = time_per_increment(compiled, path), time_per_increment(cpp, path)
    t_python = time_per_increment(python_class, path, repeat=1)
    print("\nCPU time per increment through abstract_models.integrate_path (RKDP):")
    print(f"  compiled functions (abstract_jit)  {t_compiled:8.2f} us")
    print(f"  C++ model (abstract_models)        {t_cpp:8.2f} us   compiled / C++ = {t_compiled / t_cpp:.2f}")
    print(f"  Python class                       {t_python:8.2f} us   Python / compiled = {t_python / t_compiled:.0f}x")


if __name__ == "__main__":
    main()
