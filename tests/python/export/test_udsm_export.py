"""An exported UDSM called by our C host as Plaxis calls it: names and counts, the attributes,
the initial state, then the stresses (task 2) and the stiffness (task 3) of each increment, the
same as our own element test in the UDSM's conventions."""

import numpy as np
import pytest
from export_paths import ACTIVE_3D, UDSM_ORDER as UDSM, cyclic_path, reference, relative_error
from hosts import cam_clay, run_udsm, von_mises

import abstract_export


@pytest.mark.parametrize(
    "library, make_model, start, scale",
    [
        ("mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3),
        ("vm", von_mises, [0.0] * 6, 2e-4),
    ],
    ids=["mcc", "vm"],
)
def test_cyclic_path_equals_element_test(drivers, libraries, library, make_model, start, scale):
    increments = cyclic_path(False, scale)
    stresses, states, tangents = reference(make_model, start, increments, ACTIVE_3D)
    header, got_stress, got_state, got_tangent, ipl, aborts = run_udsm(
        drivers["udsm"], libraries[library], -np.asarray(start)[UDSM], -increments[:, UDSM]
    )
    assert aborts == [0] * len(increments)
    assert [float(x) for x in header[2].split()[1:]] == list(states[0])  # task 1: the state at export
    assert relative_error(got_stress, -stresses[1:, UDSM]) < 1e-12
    assert relative_error(got_state, states[1:]) < 1e-12
    assert relative_error(got_tangent, tangents[:, UDSM][:, :, UDSM]) < 1e-12
    assert 0 < sum(ipl) < len(ipl)  # plastic and elastic increments both on the path


def test_names_counts_and_attributes(drivers, libraries):
    header, *_ = run_udsm(drivers["udsm"], libraries["mcc"], [-100.0] * 3 + [0.0] * 3, [])
    assert header[0].split() == [
        "model",
        "ModifiedCamClay",
        "params",
        "6",
        "statevars",
        "1",
        "nstat",
        "1",
        "nonsym",
        "1",
        "strsdep",
        "1",
        "timedep",
        "0",
        "tang",
        "1",
    ]
    assert header[1].split() == ["names", "M", "lambda", "kappa", "nu", "G", "e0", "pc"]


@pytest.fixture(scope="module")
def two_models(tmp_path_factory):
    path = tmp_path_factory.mktemp("two") / "libtwo.so"
    abstract_export.export({"clay": cam_clay(), "steel": von_mises()}, path, interface="udsm")
    return path


def test_imod_chooses_among_several_models(drivers, two_models):
    described = abstract_export.info(two_models)
    assert [m["name"] for m in described["models"]] == ["clay", "steel"]
    d = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (2, 1))
    first = run_udsm(drivers["udsm"], two_models, [-100.0] * 3 + [0.0] * 3, d, imod=1)
    second = run_udsm(drivers["udsm"], two_models, [0.0] * 6, d, imod=2)
    assert first[0][0].split()[1] == "clay" and second[0][0].split()[1] == "steel"
    # The steel's first increment is Hooke's law: sigma_xx = (lambda + 2 mu) eps_xx.
    E, nu = 2.0e5, 0.3
    assert second[1][0, 0] == pytest.approx(E * (1 - nu) / ((1 + nu) * (1 - 2 * nu)) * 1e-4, rel=1e-13)


def test_failed_increment_aborts_without_a_crash(drivers, libraries):
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    d = [[-1e-3, 0, 0, 0, 0, 0], [-5.0, 0, 0, 3.0, 0, 0], [-1e-3, 0, 0, 0, 0, 0]]
    _, stress, state, _, _, aborts = run_udsm(drivers["udsm"], libraries["mcc"], start, d)
    assert aborts == [0, 1, 0]
    np.testing.assert_array_equal(stress[1], stress[0])  # Sig = Sig0 on an abort
    np.testing.assert_array_equal(state[1], state[0])
