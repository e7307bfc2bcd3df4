"""Von Mises and Drucker-Prager responses against closed-form solutions."""

import numpy as np
import pytest

import abstract_records
from abstract_lab import DruckerPrager, VonMises, drained_triaxial, general_path

E, NU = 200e3, 0.3
K, G = E / (3 * (1 - 2 * NU)), E / (2 * (1 + NU))

DIRECTIONS = {
    "uniaxial strain": [1.0, 0.0, 0.0, 0.0, 0.0, 0.0],
    "pure shear (engineering)": [0.0, 0.0, 0.0, 1.0, 0.0, 0.0],
    "mixed with all shears": [0.8, -0.3, 0.1, 0.5, -0.4, 0.2],
}


def radial_return(direction, eps_scale, sigma_y0, H):
    """Closed-form von Mises response to epsilon(t) = t d from a stress-free state.

    The deviatoric strain e(t) keeps its direction, so the deviatoric stress stays along it
    and radial return is exact: with the equivalent strain eps_q = sqrt(2/3 e:e),
    q = 3G eps_q while elastic and q = sigma_y0 + 3GH/(3G + H) (eps_q - sigma_y0/(3G)) beyond;
    s = (2/3) q e / eps_q and p' = K eps_vol.  Shear entries of d are engineering strains.
    """
    d = np.asarray(direction, dtype=float)
    tensor = np.array([[d[0], d[3] / 2, d[4] / 2], [d[3] / 2, d[1], d[5] / 2], [d[4] / 2, d[5] / 2, d[2]]])
    vol = np.trace(tensor)
    dev = tensor - vol / 3 * np.eye(3)
    eps_q_unit = np.sqrt(2.0 / 3.0 * np.sum(dev * dev))
    stresses = []
    for t in eps_scale:
        eps_q = t * eps_q_unit
        q = 3 * G * eps_q
        if q > sigma_y0:
            q = sigma_y0 + 3 * G * H / (3 * G + H) * (eps_q - sigma_y0 / (3 * G))
        s = 2.0 / 3.0 * q * dev / eps_q_unit if eps_q_unit > 0 else np.zeros((3, 3))
        sigma = s + K * t * vol * np.eye(3)
        stresses.append([sigma[0, 0], sigma[1, 1], sigma[2, 2], sigma[0, 1], sigma[0, 2], sigma[1, 2]])
    return np.array(stresses)


@pytest.mark.parametrize("H", [0.0, 5e3])
@pytest.mark.parametrize("direction", DIRECTIONS.values(), ids=DIRECTIONS.keys())
def test_von_mises_proportional_strain_matches_radial_return(direction, H):
    """Tolerance: 1e-9 relative to sigma_y (the plastic rate is constant along the path)."""
    sigma_y = 250.0
    model = VonMises(E=E, nu=NU, sigma_y=sigma_y, H=H)
    model.settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    model.set_sigma_prime_tilde(np.zeros(6))
    n, total = 60, 0.006
    d = np.asarray(direction) / np.max(np.abs(direction))
    result = general_path(model, np.tile(d * total / n, (n, 1)), np.zeros(6, dtype=bool))
    t = np.linspace(0.0, total, n + 1)
    exact = radial_return(d, t, sigma_y, H)
    np.testing.assert_allclose(result.stress, exact, rtol=0, atol=1e-9 * sigma_y)
    exact_q = np.sqrt(
        0.5 * ((exact[:, 0] - exact[:, 1]) ** 2 + (exact[:, 1] - exact[:, 2]) ** 2 + (exact[:, 2] - exact[:, 0]) ** 2)
        + 3 * np.sum(exact[:, 3:] ** 2, axis=1)
    )
    np.testing.assert_allclose(result.state[:, 0], np.maximum(sigma_y, exact_q), rtol=1e-9)
    assert np.count_nonzero(result.q >= sigma_y * (1 - 1e-9)) > n // 3  # most of the path is plastic


@pytest.mark.parametrize("phi, psi, c", [(30.0, 0.0, 0.0), (30.0, 10.0, 5.0), (35.0, 35.0, 0.0)])
def test_drucker_prager_drained_triaxial_failure_and_dilatancy(phi, psi, c):
    """Drained triaxial compression with constant radial stress sigma_r.

    Failure: q = eta p' + k with p' = sigma_r + q/3 gives q_f = (eta sigma_r + k)/(1 - eta/3).
    At failure the stress is constant, so all strain is plastic and g = q - eta_g p' gives
    d eps_v / d eps_q = -eta_g; with eps_a = eps_v/3 + eps_q:
    d eps_v / d eps_a = -eta_g / (1 - eta_g/3) (dilation is negative).  Tolerances 1e-8.
    """
    sigma_r = 100.0
    model = DruckerPrager(E=20e3, nu=0.3, phi=phi, psi=psi, c=c)
    model.set_sigma_prime_tilde([sigma_r] * 3 + [0.0] * 3)
    result = drained_triaxial(model, 0.05, 100)
    sin_phi, sin_psi = np.sin(np.radians(phi)), np.sin(np.radians(psi))
    eta, eta_g = 6 * sin_phi / (3 - sin_phi), 6 * sin_psi / (3 - sin_psi)
    k = 6 * c * np.cos(np.radians(phi)) / (3 - sin_phi)
    q_f = (eta * sigma_r + k) / (1 - eta / 3)
    failed = result.q > q_f * (1 - 1e-9)
    assert np.count_nonzero(failed) > 50
    np.testing.assert_allclose(result.q[failed], q_f, rtol=1e-8)
    assert np.all(result.q <= q_f * (1 + 1e-8))
    slope = np.diff(result.volumetric_strain[failed]) / np.diff(result.axial_strain[failed])
    np.testing.assert_allclose(slope[1:], -eta_g / (1 - eta_g / 3), atol=1e-8)
