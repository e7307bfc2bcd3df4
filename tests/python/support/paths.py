"""Strain paths the tests drive models along."""

import numpy as np

# Axial strain waypoints: load, unload a little, reload through the yield surface, twice.
WAYPOINTS = (0.0, 0.03, 0.025, 0.06, 0.055, 0.10)


def undrained_triaxial_path(n, waypoints=WAYPOINTS):
    """About n equal undrained increments (Delta eps_r = -Delta eps_a / 2) along the axial-strain
    waypoints, as an (increments, 6) array."""
    lengths = np.abs(np.diff(waypoints))
    step = lengths.sum() / n
    axial = []
    for start, end, length in zip(waypoints[:-1], waypoints[1:], lengths):
        k = int(round(length / step))
        axial += [np.sign(end - start) * length / k] * k
    increments = np.zeros((len(axial), 6))
    increments[:, 0] = axial
    increments[:, 1] = increments[:, 2] = -0.5 * increments[:, 0]
    return increments
