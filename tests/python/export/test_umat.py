"""An exported UMAT called by our C host increment by increment: the same stresses, state
variables and tangents as our own element test of the model, in the host's conventions."""
import numpy as np
import pytest

from conftest import cam_clay, run_umat, von_mises
from paths import ACTIVE_3D, ACTIVE_PLANE_STRAIN, cyclic_path, reference, relative_error

# Host component i holds our component ORDER[i] (3D Abaqus, plane strain, 3D Kratos).
ORDERS = {"abaqus": [0, 1, 2, 3, 4, 5], "plane_strain": [0, 1, 2, 3], "kratos": [0, 1, 2, 3, 5, 4]}

CASES = [
    # library, model, start stress (ours), strain scale, layout
    ("mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "abaqus"),
    ("mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "plane_strain"),
    ("mcc_updated", lambda: cam_clay(void_ratio="updated"), [80.0, 100.0, 120.0, 5.0, -3.0, 2.0], 1e-3, "abaqus"),
    ("vm", von_mises, [0.0] * 6, 2e-4, "abaqus"),
    ("vm", von_mises, [0.0] * 6, 2e-4, "plane_strain"),
    ("vm_kratos", von_mises, [0.0] * 6, 2e-4, "kratos"),
]


@pytest.mark.parametrize("library, make_model, start, scale, layout", CASES,
                         ids=[f"{c[0]}-{c[4]}" for c in CASES])
def test_cyclic_path_equals_element_test(drivers, libraries, library, make_model, start, scale, layout):
    plane_strain = layout == "plane_strain"
    increments = cyclic_path(plane_strain, scale)
    stresses, states, tangents = reference(make_model, start, increments,
                                           ACTIVE_PLANE_STRAIN if plane_strain else ACTIVE_3D)
    order = ORDERS[layout]
    # The host's view: tension positive, its own component order.
    host_start = -np.asarray(start)[order]
    host_increments = -increments[:, order]
    m = states.shape[1]
    got_stress, got_state, got_tangent, pnewdt = run_umat(
        drivers["umat"], libraries[library], host_start, list(states[0]) + [0.0], host_increments,
        nshr=1 if plane_strain else 3)
    assert all(p == 1.0 for p in pnewdt)
    assert relative_error(got_stress, -stresses[1:, order]) < 1e-12
    assert relative_error(got_state[:, :m], states[1:]) < 1e-12
    assert np.all(got_state[:, m] == 0.0)  # the library's own slot: every increment integrated
    expected_tangent = tangents[:, order][:, :, order]
    assert relative_error(got_tangent, expected_tangent) < 1e-12
    # The path goes plastic, unloads and reloads: the tangent is not the elastic one throughout.
    assert np.ptp(got_tangent[:, 0, 0]) > 0.05 * np.max(np.abs(got_tangent[:, 0, 0]))
