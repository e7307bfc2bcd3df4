"""An exported UMAT called by our C host increment by increment: the same stresses, state
variables and tangents as our own element test of the model, in the host's conventions."""

import numpy as np
import pytest
from export_paths import ACTIVE_3D, ACTIVE_PLANE_STRAIN, cyclic_path, reference, relative_error
from hosts import cam_clay, implicit_cam_clay, run_umat, von_mises

# Host component i holds our component ORDER[i] (3D Abaqus, plane strain, 3D Kratos).
ORDERS = {"abaqus": [0, 1, 2, 3, 4, 5], "plane_strain": [0, 1, 2, 3], "kratos": [0, 1, 2, 3, 5, 4]}

CASES = [
    # library, model, start stress (ours), strain scale, layout
    ("mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "abaqus"),
    ("mcc", cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "plane_strain"),
    ("mcc_updated", lambda: cam_clay(void_ratio="updated"), [80.0, 100.0, 120.0, 5.0, -3.0, 2.0], 1e-3, "abaqus"),
    # the implicit solver's exact tangent in DDSDDE
    ("mcc_implicit", implicit_cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "abaqus"),
    ("mcc_implicit", implicit_cam_clay, [100.0, 100.0, 100.0, 0.0, 0.0, 0.0], 1e-3, "plane_strain"),
    ("vm", von_mises, [0.0] * 6, 2e-4, "abaqus"),
    ("vm", von_mises, [0.0] * 6, 2e-4, "plane_strain"),
    ("vm_kratos", von_mises, [0.0] * 6, 2e-4, "kratos"),
]


@pytest.mark.parametrize("library, make_model, start, scale, layout", CASES, ids=[f"{c[0]}-{c[4]}" for c in CASES])
def test_cyclic_path_equals_element_test(drivers, libraries, library, make_model, start, scale, layout):
    plane_strain = layout == "plane_strain"
    increments = cyclic_path(plane_strain, scale)
    stresses, states, tangents = reference(
        make_model, start, increments, ACTIVE_PLANE_STRAIN if plane_strain else ACTIVE_3D
    )
    order = ORDERS[layout]
    # The host's view: tension positive, its own component order.
    host_start = -np.asarray(start)[order]
    host_increments = -increments[:, order]
    m = states.shape[1]
    got_stress, got_state, got_tangent, pnewdt = run_umat(
        drivers["umat"],
        libraries[library],
        host_start,
        list(states[0]) + [0.0],
        host_increments,
        nshr=1 if plane_strain else 3,
    )
    assert all(p == 1.0 for p in pnewdt)
    assert relative_error(got_stress, -stresses[1:, order]) < 1e-12
    assert relative_error(got_state[:, :m], states[1:]) < 1e-12
    assert np.all(got_state[:, m] == 0.0)  # the library's own slot: every increment integrated
    expected_tangent = tangents[:, order][:, :, order]
    assert relative_error(got_tangent, expected_tangent) < 1e-12
    # The path goes plastic, unloads and reloads: the tangent is not the elastic one throughout.
    assert np.ptp(got_tangent[:, 0, 0]) > 0.05 * np.max(np.abs(got_tangent[:, 0, 0]))


def isotropic_stiffness(E, nu):
    """Hooke's law in Voigt form with engineering shear strains: lambda + 2 mu on the normal
    diagonal, lambda off it, mu on the shear diagonal."""
    lam, mu = E * nu / ((1 + nu) * (1 - 2 * nu)), E / (2 * (1 + nu))
    C = np.zeros((6, 6))
    C[:3, :3] = lam
    C[np.arange(3), np.arange(3)] = lam + 2 * mu
    C[np.arange(3, 6), np.arange(3, 6)] = mu
    return C


@pytest.mark.parametrize("library, ntens", [("vm", 6), ("vm", 4), ("vm_kratos", 6)])
def test_elastic_increment_is_hookes_law(drivers, libraries, library, ntens):
    # A small increment of every component from zero stress, in the host's own sign: the stress
    # is C d_eps with tension positive, and DDSDDE is C (independent of the order: C is
    # symmetric under the swap of two shear components).
    d = np.array([1e-5, -2e-5, 3e-5, 4e-5, -1e-5, 2e-5])[:ntens]
    stress, state, tangent, pnewdt = run_umat(
        drivers["umat"], libraries[library], np.zeros(ntens), [250.0, 0.0], d, nshr=ntens - 3
    )
    C = isotropic_stiffness(2.0e5, 0.3)[:ntens, :ntens]
    np.testing.assert_allclose(stress[0], C @ d, rtol=1e-13, atol=1e-12)
    np.testing.assert_allclose(tangent[0], C, rtol=1e-13, atol=1e-9)
    assert state[0, 0] == 250.0 and pnewdt == [1.0]


def test_kratos_order_swaps_the_last_two_shear_components(drivers, libraries):
    # A pure shear in the fifth host component: Abaqus's 13 is our xz, Kratos's is yz. Past
    # yield, the plastic flow couples the shears through the stress: both libraries give the
    # same physics, with the two last components swapped.
    d = np.tile([0.0, 0.0, 0.0, 1e-3, 2e-3, 0.0], (3, 1))
    swapped = d[:, [0, 1, 2, 3, 5, 4]]
    a, _, da, _ = run_umat(drivers["umat"], libraries["vm"], np.zeros(6), [250.0, 0.0], d)
    k, _, dk, _ = run_umat(drivers["umat"], libraries["vm_kratos"], np.zeros(6), [250.0, 0.0], swapped)
    order = [0, 1, 2, 3, 5, 4]
    np.testing.assert_array_equal(k, a[:, order])
    np.testing.assert_array_equal(dk, da[:, order][:, :, order])
    assert abs(a[-1, 4]) > 0.0 and a[-1, 5] == 0.0


FAILURES = {
    # a strain increment far beyond what the model can integrate (the elastic law breaks down)
    "beyond_strength": [-5.0, 0.0, 0.0, 3.0, 0.0, 0.0],
    "not_finite": [float("nan"), 0.0, 0.0, 0.0, 0.0, 0.0],
}


@pytest.mark.parametrize("null_pnewdt", [False, True], ids=["pnewdt", "null_pnewdt"])
@pytest.mark.parametrize("case", sorted(FAILURES))
def test_failed_increment_is_reported_without_a_crash(drivers, libraries, case, null_pnewdt):
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    increments = [[-1e-3, 0, 0, 0, 0, 0], FAILURES[case], [-1e-3, 0, 0, 0, 0, 0]]
    stress, state, _, pnewdt = run_umat(
        drivers["umat"], libraries["mcc"], start, [200.0, 0.0], increments, null_pnewdt=null_pnewdt
    )
    # The failed increment leaves the stress and the model's state at their start values, and
    # says so in the library's slot of STATEV (1) and in PNEWDT when there is one.
    np.testing.assert_array_equal(stress[1], stress[0])
    np.testing.assert_array_equal(state[1, 0], state[0, 0])
    assert list(state[:, 1]) == [0.0, 1.0, 0.0]
    if null_pnewdt:
        assert pnewdt == [None] * 3
    else:
        assert pnewdt[0] == 1.0 and pnewdt[1] < 1.0 and pnewdt[2] == 1.0


def test_unsupported_layout_is_refused(drivers, libraries):
    # Plane stress (NDI 2, NSHR 1, NTENS 3) is not integrated: PNEWDT below 1, nothing written.
    stress, state, _, pnewdt = run_umat(
        drivers["umat"], libraries["vm"], [1.0, 2.0, 3.0], [250.0, 0.0], [[1e-4, 0.0, 0.0]], ndi=2, nshr=1
    )
    assert pnewdt[0] < 1.0
    np.testing.assert_array_equal(stress[0], [1.0, 2.0, 3.0])
    assert list(state[0]) == [250.0, 0.0]


def test_props_give_the_parameters_in_the_documented_order(drivers, libraries):
    import abstract_export

    described = abstract_export.info(libraries["mcc_props"])
    assert described["parameters"] == "props"
    parameters = described["models"][0]["parameters"]
    assert list(parameters) == ["M", "lambda", "kappa", "nu", "G", "e0"]
    increments = -cyclic_path(False, 1e-3)[:14]
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    fixed = run_umat(drivers["umat"], libraries["mcc"], start, [200.0, 0.0], increments)
    given = run_umat(
        drivers["umat"], libraries["mcc_props"], start, [200.0, 0.0], increments, props=list(parameters.values())
    )
    for a, b in zip(fixed[:3], given[:3]):
        np.testing.assert_array_equal(a, b)
    # Another M in PROPS gives another (softer) response: the library reads them.
    other = dict(parameters, M=0.8)
    softer = run_umat(
        drivers["umat"], libraries["mcc_props"], start, [200.0, 0.0], increments, props=list(other.values())
    )
    assert np.max(np.abs(softer[0] - fixed[0])) > 1.0


@pytest.mark.parametrize("props", [[1.2, 0.2], [1.2, 0.2, -0.04, 0.25, 0.0, 1.0]], ids=["too_few", "bad_kappa"])
def test_bad_props_are_reported(drivers, libraries, props):
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    stress, state, _, pnewdt = run_umat(
        drivers["umat"], libraries["mcc_props"], start, [200.0, 0.0], [[-1e-3, 0, 0, 0, 0, 0]], props=props
    )
    assert pnewdt[0] < 1.0 and state[0, 1] == 1.0
    np.testing.assert_array_equal(stress[0], start)


def test_threads_at_once_get_the_same_numbers(drivers, libraries):
    # The driver runs the path on four threads at the same time and fails unless all agree.
    increments = -cyclic_path(False, 1e-3)
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    one = run_umat(drivers["umat"], libraries["mcc"], start, [200.0, 0.0], increments)
    four = run_umat(drivers["umat"], libraries["mcc"], start, [200.0, 0.0], increments, threads=4)
    for a, b in zip(one[:3], four[:3]):
        np.testing.assert_array_equal(a, b)


def test_log_is_silent_unless_asked(drivers, libraries, monkeypatch):
    import subprocess

    text = "3 3 6 2 0\n\n-100 -100 -100 0 0 0\n200 0\n1\nnan 0 0 0 0 0\n"
    quiet = subprocess.run(
        [str(drivers["umat"]), str(libraries["mcc"])], input=text, capture_output=True, text=True, check=True
    )
    assert quiet.stderr == "" and "ERROR" not in quiet.stdout
    monkeypatch.setenv("ABSTRACT_EXPORT_LOG", "error")
    loud = subprocess.run(
        [str(drivers["umat"]), str(libraries["mcc"])], input=text, capture_output=True, text=True, check=True
    )
    assert "is not finite" in loud.stderr + loud.stdout


def test_cmname_chooses_among_several_models(drivers, tmp_path):
    import abstract_export

    path = tmp_path / "libtwo.so"
    abstract_export.export({"clay": cam_clay(), "steel": von_mises()}, path)
    d = [[1e-5, 0.0, 0.0, 0.0, 0.0, 0.0]]
    steel, _, _, p1 = run_umat(drivers["umat"], path, np.zeros(6), [250.0, 0.0], d, cmname="STEEL   ")
    clay, _, _, p2 = run_umat(drivers["umat"], path, [-100.0] * 3 + [0.0] * 3, [200.0, 0.0], d, cmname="Clay")
    assert p1 == [1.0] and p2 == [1.0]
    assert steel[0, 0] == pytest.approx(isotropic_stiffness(2.0e5, 0.3)[0, 0] * 1e-5, rel=1e-13)
    assert -100.0 < clay[0, 0] < -99.0  # the clay's bulk modulus is v p' / kappa = 5000
    _, state, _, p3 = run_umat(drivers["umat"], path, np.zeros(6), [250.0, 0.0], d, cmname="IRON")
    assert p3[0] < 1.0 and state[0, 1] == 0.0  # no model of that name: PNEWDT, nothing integrated


def test_implicit_ddsdde_is_the_exact_tangent_of_the_update(drivers, libraries):
    # With the implicit solver the library hands over the model's own consistent tangent (no
    # differences): the one the model returns after the same solve in Python.
    import abstract_records

    start = np.array([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    d = cyclic_path(False, 1e-3)[5]
    model = implicit_cam_clay()
    model.set_sigma_prime_tilde(start)
    model.set_Delta_epsilon_tilde(d)
    model.solve()
    assert model.settings.solver == "Implicit" and isinstance(model.settings, abstract_records.Settings)
    exact = np.asarray(model.consistent_tangent)
    _, _, tangent, _ = run_umat(drivers["umat"], libraries["mcc_implicit"], -start, [200.0, 0.0], [-d])
    np.testing.assert_array_equal(tangent[0], exact)
