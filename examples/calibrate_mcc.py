"""Calibrating Modified Cam Clay on a Dask cluster
===============================================

Fit Modified Cam Clay to the synthetic clay data set of examples/data on a local Dask cluster.

The seven lab tests (three drained and three undrained triaxial tests, one oedometer test)
were computed from M = 0.95, lambda = 0.18, kappa = 0.035 and pc0 = 400 kPa with 1 % noise
(examples/data/make_synthetic_clay.py).  The fit starts 30 % away from those values, runs its
element tests on two worker processes, prints how well each curve is matched (RMSE, R2) and
writes the measured-against-computed plot to calibrate_mcc.png and the parameters, the
goodness of fit and the measured-against-computed table to calibrate_mcc.xlsx.
"""

from __future__ import annotations

import warnings
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

from dask.distributed import Client, LocalCluster  # noqa: E402

import abstract_models  # noqa: E402
from abstract_lab import ModelFactory, calibrate, read_lab_tests  # noqa: E402

HERE = Path(__file__).resolve().parent


def main() -> None:
    tests = read_lab_tests(HERE / "data")
    # nu is not fitted; each specimen's void ratio e0 comes from its test record, and a specimen
    # tested above pc0 is normally consolidated at its own p'.
    # The native model with the updated void ratio: the Python model that made the data, in C++.
    factory = ModelFactory(abstract_models.ModifiedCamClay, nu=0.25, void_ratio="updated", preconsolidation="pc0")
    parameters = {
        #        start        lower  upper  log scale
        "M": (0.95 * 1.3, 0.3, 3.0),
        "lam": (0.18 * 0.7, 0.02, 0.6),
        "kappa": (0.035 * 1.3, 0.002, 0.2, True),
        "pc0": (400.0 * 1.3, 20.0, 5000.0, True),
    }
    # Independent quantities only: p' of a drained test follows from q, the excess pore pressure
    # of an undrained one from q and p', the void ratio from the volumetric strain (and in the
    # oedometer from the axial strain alone); fitting both of such a pair counts it twice.
    quantities = ["q", "volumetric_strain", "pore_pressure", "axial_stress", "radial_stress"]
    with warnings.catch_warnings():
        # A second script on the same machine finds the dashboard port taken: harmless here.
        warnings.filterwarnings("ignore", message="Port 8787 is already in use")
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
    with cluster, Client(cluster) as client:
        result = calibrate(factory, parameters, tests, quantities=quantities, client=client)
    print(result.summary().to_string(float_format=lambda x: f"{x:.5g}"))
    print("correlations:")
    print(result.correlation.round(3).to_string())
    print(
        f"cost {result.cost:.4g} after {result.n_evaluations} element tests; "
        f"{len(result.failures)} trial evaluations failed and were penalised"
    )
    for note in result.notes:
        print("note:", note)
    print("goodness of fit (rmse in kPa or as a fraction, nrmse relative to the curve's range):")
    print(result.goodness_of_fit().to_string(float_format=lambda x: f"{x:.4g}"))
    result.plot("calibrate_mcc.png")
    result.export("calibrate_mcc.xlsx")
    print("wrote calibrate_mcc.png and calibrate_mcc.xlsx")


if __name__ == "__main__":
    main()

# The gallery shows this script without running it; its thumbnail is the figure it writes, kept in docs/.
# sphinx_gallery_thumbnail_path = "calibrate_mcc.png"
