"""The cyclic strain paths of the export tests and our own results on them (element test and
material-point tangents), in our conventions (compression positive, Voigt xx, yy, zz, xy, xz, yz,
engineering shear)."""

import numpy as np

import abstract_lab
import abstract_models

ACTIVE_3D = [0, 1, 2, 3, 4, 5]
ACTIVE_PLANE_STRAIN = [0, 1, 2, 3]
# The UDSM's component i is our component UDSM_ORDER[i]: xx, yy, zz, xy, yz, zx.
UDSM_ORDER = [0, 1, 2, 3, 5, 4]


def cyclic_path(plane_strain, scale):
    """Loading into yield along a direction with every component, unloading through zero and
    reloading the other way, then a third direction: 36 increments."""
    first = np.array([3.0, -1.0, -0.5, 2.0, 1.0, -1.5])
    second = np.array([-1.0, 2.0, 0.5, -1.0, 1.5, 1.0])
    if plane_strain:
        first[4:] = 0.0
        second[4:] = 0.0
    legs = [(first, 12), (-first, 16), (second, 8)]
    return scale * np.vstack([np.tile(d, (n, 1)) for d, n in legs])


def reference(make_model, start_stress, increments, active):
    """Our element test of the path (each row one increment), and the consistent tangent of each
    increment from MaterialPointBatch, with the perturbation the export uses by default."""
    model = make_model()
    result = abstract_lab.general_path(
        model, increments, [False] * 6, sigma_prime_tilde=start_stress, subincrement_tolerance=None
    )
    stresses, states = np.asarray(result.stress), np.asarray(result.state)
    point = make_model()
    batch = abstract_models.MaterialPointBatch([point], threads=1)
    tangents = []
    for k, d in enumerate(increments):
        sigma_old, state_old, d_eps = stresses[k : k + 1], states[k : k + 1], d[None, :]
        sigma_new, state_new, plastic, D_e, path = batch.solve(sigma_old, state_old, d_eps)
        tangents.append(
            batch.tangent(
                "consistent",
                1e-6,
                active,
                sigma_old,
                state_old,
                d_eps,
                sigma_new,
                state_new,
                plastic,
                D_e,
                path,
                np.zeros(1, dtype=bool),
                np.zeros((1, 6)),
            )[0]
        )
    return stresses, states, np.array(tangents)


def relative_error(actual, expected):
    return float(np.max(np.abs(actual - expected)) / np.max(np.abs(expected)))
