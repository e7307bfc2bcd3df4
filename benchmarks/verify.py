"""Run time of abstract_lab.verify: the default verification of native, compiled and Python
models, and how it grows with the number of states n.

Each model is verified --repeat times (the fastest counts) at its start (Modified Cam Clay at
p' = 100 kPa inside p'_c = 130 kPa, von Mises and Drucker-Prager at their elastic starts); the
table gives the wall time, the verdict and the share of the slowest checks. Targets: a native
model well under 10 s, a Python model under 60 s. Not part of the tests.

Run with .venv/bin/python -m benchmarks.verify [--n 12 48 96] [--repeat 3]
"""

import argparse
import os
import tempfile
import time

import abstract_lab.verification as verification
import abstract_models
import abstract_records
from abstract_lab import DruckerPrager, ModifiedCamClay, VonMises, verify


def python_cam_clay():
    model = ModifiedCamClay(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=130.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


def native_cam_clay():
    model = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


def drucker_prager():
    model = DruckerPrager(E=2e4, nu=0.3, phi=32.0, psi=8.0, c=4.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


def compiled_cam_clay():
    """The compiled Modified Cam Clay of abstract_jit.models (RKDP, as examples/compiled_model.py
    runs it)."""
    import abstract_jit.models

    definition = abstract_jit.models.modified_cam_clay()

    def make():
        model = definition(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
        model.settings = abstract_records.Settings(method="RKDP")
        model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
        return model

    return make


def timed_checks():
    """Wraps the checks of the verifier to sum their times into the returned dict."""
    spent = {}
    for name in ("draw_states", *(f"check_{c}" for c in verification.CHECKS)):
        function = getattr(verification._Verifier, name)

        def wrapper(self, *args, _function=function, _name=name, **kwargs):
            start = time.perf_counter()
            try:
                return _function(self, *args, **kwargs)
            finally:
                spent[_name] = spent.get(_name, 0.0) + time.perf_counter() - start

        setattr(verification._Verifier, name, wrapper)
    return spent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, nargs="+", default=[12, 48, 96], help="numbers of states (48 is the default)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per measurement; the fastest counts")
    arguments = parser.parse_args()

    print(
        f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} "
        f"on {os.cpu_count()} cores"
    )
    models = {
        "native von Mises": lambda: abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=200.0, H=1e4),
        "native Modified Cam Clay": native_cam_clay,
    }
    os.environ.setdefault("ABSTRACT_JIT_CACHE_DIR", tempfile.mkdtemp(prefix="abstract_jit_"))
    try:
        models["compiled Modified Cam Clay"] = compiled_cam_clay()
    except ImportError as error:
        print(f"(compiled model skipped: {error})")
    models.update(
        {
            "Python von Mises": lambda: VonMises(E=2e4, nu=0.3, sigma_y=50.0, H=800.0),
            "Python Drucker-Prager": drucker_prager,
            "Python Modified Cam Clay": python_cam_clay,
        }
    )
    spent = timed_checks()
    print(f"{'model':<28} {'n':>4} {'seconds':>8}  {'verdict':<8} slowest parts")
    for name, make in models.items():
        for n in arguments.n:
            best, shares = float("inf"), {}
            for _ in range(arguments.repeat):
                spent.clear()
                start = time.perf_counter()
                report = verify(make, n=n)
                seconds = time.perf_counter() - start
                if seconds < best:
                    best, shares = seconds, dict(spent)
            top = sorted(shares.items(), key=lambda item: -item[1])[:3]
            parts = ", ".join(f"{key.replace('check_', '')} {100 * value / best:.0f} %" for key, value in top)
            print(f"{name:<28} {n:>4} {best:8.2f}  {'OK' if report.ok else 'FAILED':<8} {parts}")


if __name__ == "__main__":
    main()
