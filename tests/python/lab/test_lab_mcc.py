"""Modified Cam Clay element tests against closed forms and tight solve_ivp integrations."""

import numpy as np
import pytest

import abstract_records
from abstract_lab import ModifiedCamClay, drained_triaxial, isotropic_compression, undrained_triaxial

from support.references import mcc_triaxial_reference

PARAMETERS = dict(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0)
AXIAL_STRAIN = 0.15

# (p0, pc0): normally consolidated, lightly and heavily overconsolidated.
SAMPLES = {"NC": (200.0, 200.0), "lightly OC": (150.0, 200.0), "heavily OC": (50.0, 500.0)}


def make_model(p0, pc0, STOL=1e-7, method="RKDP"):
    model = ModifiedCamClay(pc0=pc0, **PARAMETERS)
    model.settings = abstract_records.Settings(STOL=STOL, method=method)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


@pytest.mark.parametrize("sample", ["NC", "lightly OC"])
def test_undrained_stress_path_matches_closed_form(sample):
    """Undrained (constant volume, hence constant v) triaxial compression.

    Elastic volumetric strain cancels plastic volumetric strain:
    (kappa/v) ln(p'/p_y) + ((lambda - kappa)/v) ln(pc/pc0) = 0, so on the yield surface
    pc = pc0 (p_y/p')^(kappa/(lambda - kappa)) and
    q = M sqrt(p' (pc - p')),
    where p_y is p' at first yield (p0: the elastic part of an undrained path keeps p' constant).
    Tolerance: 1e-6 relative to pc0 at STOL = 1e-7 (RKDP).
    """
    p0, pc0 = SAMPLES[sample]
    model = make_model(p0, pc0)
    result = undrained_triaxial(model, AXIAL_STRAIN, 150)
    M, lam, kappa = PARAMETERS["M"], PARAMETERS["lam"], PARAMETERS["kappa"]
    q_yield = M * np.sqrt(p0 * (pc0 - p0))
    elastic = result.q < q_yield * (1.0 - 1e-9)
    assert np.count_nonzero(~elastic) > 100
    np.testing.assert_allclose(result.p[elastic], p0, rtol=1e-12)
    p = result.p[~elastic]
    pc = pc0 * (p0 / p) ** (kappa / (lam - kappa))
    np.testing.assert_allclose(result.q[~elastic], M * np.sqrt(p * (pc - p)), rtol=0, atol=1e-6 * pc0)
    np.testing.assert_allclose(result.state[~elastic, 0], pc, rtol=1e-6)
    np.testing.assert_allclose(result.void_ratio, PARAMETERS["e0"], rtol=1e-13)


@pytest.mark.parametrize("sample", SAMPLES)
def test_undrained_q_axial_strain_matches_solve_ivp_and_converges_with_STOL(sample):
    """q(eps_a) and p'(eps_a) against the rate equations integrated by DOP853 (rtol 1e-11).
    Tolerances (relative to the largest q): 1e-3 at STOL = 1e-3 (modified Euler), 1e-5 at
    STOL = 1e-5, 1e-7 at STOL = 1e-7 (RKDP); and the error falls with STOL."""
    p0, pc0 = SAMPLES[sample]
    reference = mcc_triaxial_reference(
        PARAMETERS["M"],
        PARAMETERS["lam"],
        PARAMETERS["kappa"],
        PARAMETERS["nu"],
        p0,
        pc0,
        PARAMETERS["e0"],
        AXIAL_STRAIN,
        drained=False,
    )
    errors = []
    for STOL, method in ((1e-3, "ModifiedEuler"), (1e-5, "ModifiedEuler"), (1e-7, "RKDP")):
        result = undrained_triaxial(make_model(p0, pc0, STOL, method), AXIAL_STRAIN, 150)
        exact = reference(result.axial_strain)
        scale = np.max(exact[1])
        error = max(np.max(np.abs(result.q - exact[1])), np.max(np.abs(result.p - exact[0]))) / scale
        assert error < STOL, (STOL, error)
        errors.append(error)
    assert errors[2] < errors[1] < errors[0]


@pytest.mark.parametrize("sample", SAMPLES)
def test_drained_triaxial_matches_solve_ivp(sample):
    """Drained triaxial compression with constant radial stress against the rate equations
    (DOP853, rtol 1e-11), including the void ratio (dv = -v d eps_v) and the volumetric strain.
    The specific volume enters K and the hardening at the middle of each increment, so the
    error is second order in the increment: tolerances 2e-4 (relative to the largest q) with 150
    increments, 16 times smaller with 600 (measured without sub-increments, which would hide
    the order of the scheme under their own tolerance)."""
    p0, pc0 = SAMPLES[sample]
    reference = mcc_triaxial_reference(
        PARAMETERS["M"],
        PARAMETERS["lam"],
        PARAMETERS["kappa"],
        PARAMETERS["nu"],
        p0,
        pc0,
        PARAMETERS["e0"],
        AXIAL_STRAIN,
        drained=True,
    )
    errors = []
    for n_steps in (150, 600):
        result = drained_triaxial(make_model(p0, pc0), AXIAL_STRAIN, n_steps, subincrement_tolerance=None)
        exact = reference(result.axial_strain)
        scale = np.max(exact[1])
        error = max(
            np.max(np.abs(result.q - exact[1])) / scale,
            np.max(np.abs(result.p - exact[0])) / scale,
            np.max(np.abs(result.state[:, 0] - exact[2])) / scale,
            np.max(np.abs(result.void_ratio - (exact[3] - 1.0))),
            np.max(np.abs(result.volumetric_strain - exact[4])),
        )
        errors.append(error)
    assert errors[0] < 2e-4
    assert errors[1] < errors[0] / 8.0


def test_isotropic_compression_follows_normal_compression_and_swelling_lines():
    """Along the normal compression line (pc = p') e = e0 - lambda ln(p'/p0) exactly; on
    unloading e = e_max + kappa ln(p'_max/p').  Tolerance 1e-6 on e (RKDP, STOL 1e-7)."""
    model = make_model(100.0, 100.0)
    loading = isotropic_compression(model, 400.0, 100)
    e0, lam, kappa = PARAMETERS["e0"], PARAMETERS["lam"], PARAMETERS["kappa"]
    np.testing.assert_allclose(loading.void_ratio, e0 - lam * np.log(loading.p / 100.0), atol=1e-6)
    np.testing.assert_allclose(loading.state[:, 0], loading.p, rtol=1e-6)
    np.testing.assert_allclose(loading.stress[:, :3], loading.p[:, None] * np.ones(3), rtol=1e-10)
    unloading = isotropic_compression(model, 50.0, 100)
    e_max = loading.void_ratio[-1]
    np.testing.assert_allclose(unloading.void_ratio, e_max + kappa * np.log(400.0 / unloading.p), atol=1e-6)
    np.testing.assert_allclose(unloading.state[:, 0], 400.0, rtol=1e-6)


def test_elastic_stiffness_is_tangent_at_zero_strain_and_secant_over_an_increment():
    """K = v p'/kappa at zero strain.  Over one large elastic isotropic increment the stress
    follows the integrated law dp'/d eps_v = v p'/kappa with dv = -v d eps_v:
    ln(p'/p0) = (v0/kappa)(1 - exp(-eps_v)).  The model uses the mid-increment v, exact to
    O(eps_v^3): tolerance 1e-4 relative for eps_v = 1.5 %."""
    p0, e0 = 100.0, PARAMETERS["e0"]
    model = ModifiedCamClay(pc0=400.0, **PARAMETERS)
    sigma = p0 * np.eye(3)
    v0, kappa, nu = 1.0 + e0, PARAMETERS["kappa"], PARAMETERS["nu"]
    K = v0 * p0 / kappa
    G = 1.5 * K * (1 - 2 * nu) / (1 + nu)
    D = model.compute_D_e(sigma, np.zeros((3, 3)))
    np.testing.assert_allclose(D[0, :3], [K + 4 * G / 3, K - 2 * G / 3, K - 2 * G / 3], rtol=1e-12)
    np.testing.assert_allclose(D[3, 3], G, rtol=1e-12)

    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    eps_v = 0.015
    model.set_Delta_epsilon_tilde([eps_v / 3] * 3 + [0.0] * 3)
    model.solve()
    exact = p0 * np.exp(v0 / kappa * (1 - np.exp(-eps_v)))
    np.testing.assert_allclose(model.sigma_prime_tilde[:3], exact, rtol=1e-4)
    np.testing.assert_allclose(model.get_state_variables(), [400.0, v0 * np.exp(-eps_v) - 1.0], rtol=1e-14)
    model.solve()  # no new increment: nothing changes
    np.testing.assert_allclose(model.get_state_variables(), [400.0, v0 * np.exp(-eps_v) - 1.0], rtol=1e-14)


@pytest.mark.parametrize("test", [drained_triaxial, undrained_triaxial], ids=["drained", "undrained"])
def test_fixed_void_ratio_agrees_with_the_native_model(test):
    """With void_ratio="fixed" the workbench model has the formulation of the native
    abstract_models.ModifiedCamClay: the same keyword parameters build both, both have the
    state [pc], and triaxial paths on a lightly overconsolidated sample agree within 1e-6 of pc0
    (RKDP, STOL 1e-8 for both).  With the void ratio updated (the default) the drained results
    differ by more than a kPa."""
    import abstract_models

    parameters = dict(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)
    results = {}
    for name, model in (
        ("lab", ModifiedCamClay(**parameters, void_ratio="fixed")),
        ("native", abstract_models.ModifiedCamClay(**parameters)),
        ("updated", ModifiedCamClay(**parameters)),
    ):
        model.settings = abstract_records.Settings(STOL=1e-8, method="RKDP")
        model.set_sigma_prime_tilde([150.0, 150.0, 150.0, 0.0, 0.0, 0.0])
        results[name] = test(model, AXIAL_STRAIN, 60)
    lab, native = results["lab"], results["native"]
    assert lab.state.shape == native.state.shape == (61, 1) and lab.state_variable_names == ("pc",)
    assert lab.void_ratio is None
    np.testing.assert_allclose(lab.stress, native.stress, rtol=0, atol=1e-6 * 200.0)
    np.testing.assert_allclose(lab.state, native.state, rtol=1e-8)
    np.testing.assert_allclose(lab.strain, native.strain, rtol=0, atol=1e-8)
    if test is drained_triaxial:
        assert abs(results["updated"].q[-1] - native.q[-1]) > 1.0
