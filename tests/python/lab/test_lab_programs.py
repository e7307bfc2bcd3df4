"""Loading programs: stress-target and strain-target stages chained in one test."""

import numpy as np
import pytest

import abstract_records
from abstract_lab import (
    LinearElastic,
    ModifiedCamClay,
    StrainTarget,
    StressTarget,
    simple_shear_program,
    triaxial_program,
)

from support.references import mcc_triaxial_reference

E, NU = 1.2e4, 0.2
K, G = E / (3 * (1 - 2 * NU)), E / (2 * (1 + NU))
CYCLE = [StressTarget(30.0, 6), StressTarget(-20.0, 10), StrainTarget(0.004, 8)]


def elastic(p0=100.0):
    model = LinearElastic(E=E, nu=NU)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def stage_ends(result):
    return [int(np.flatnonzero(result.stage == i)[-1]) for i in range(result.stage.max() + 1)]


@pytest.mark.parametrize("drained", [True, False], ids=["drained", "undrained"])
def test_triaxial_program_on_linear_elasticity_matches_closed_forms(drained):
    """Stress targets reached exactly at the end of each stage and in equal steps within it;
    the strains follow Hooke's law: drained eps_a = q/E, eps_r = -nu q/E (constant radial
    stress); undrained eps_a = q/(3G), eps_vol = 0, p' constant and Delta u = q/3.  The last
    stage drives eps_a to 0.4 %."""
    result = triaxial_program(elastic(), CYCLE, drained=drained)
    q = result.deviator
    assert result.n_steps == 24 and result.stage.tolist() == [-1] + [0] * 6 + [1] * 10 + [2] * 8
    ends = stage_ends(result)
    np.testing.assert_allclose(q[ends[:2]], [30.0, -20.0], rtol=0, atol=1e-8)
    np.testing.assert_allclose(q[:7], np.linspace(0.0, 30.0, 7), atol=1e-8)
    np.testing.assert_allclose(result.axial_strain[-1], 0.004, rtol=1e-12)
    if drained:
        np.testing.assert_allclose(result.stress[:, 1:3], 100.0, rtol=1e-10)
        np.testing.assert_allclose(result.axial_strain, q / E, rtol=1e-8, atol=1e-13)
        np.testing.assert_allclose(result.strain[:, 1], -NU * q / E, rtol=1e-8, atol=1e-13)
        assert result.excess_pore_pressure is None
    else:
        np.testing.assert_allclose(result.volumetric_strain, 0.0, atol=1e-15)
        np.testing.assert_allclose(result.axial_strain, q / (3 * G), rtol=1e-8, atol=1e-13)
        np.testing.assert_allclose(result.p, 100.0, rtol=1e-10)
        np.testing.assert_allclose(result.excess_pore_pressure, q / 3.0, atol=1e-8)


@pytest.mark.parametrize("constant_volume", [False, True])
def test_simple_shear_program_on_linear_elasticity(constant_volume):
    """tau targets reached exactly; gamma = tau/G; sigma'_v constant (no normal strain arises
    in simple shear of an isotropic elastic material), so Delta u = 0 at constant volume."""
    result = simple_shear_program(
        elastic(),
        [StressTarget(15.0, 5), StressTarget(-15.0, 10), StrainTarget(0.0, 5)],
        constant_volume=constant_volume,
    )
    np.testing.assert_allclose(result.shear_stress[stage_ends(result)], [15.0, -15.0, 0.0], atol=1e-8)
    np.testing.assert_allclose(result.shear_strain, result.shear_stress / G, rtol=1e-8, atol=1e-13)
    np.testing.assert_allclose(result.vertical_stress, 100.0, rtol=1e-10)
    assert result.kind == "simple shear" and result.drained is (not constant_volume)
    if constant_volume:
        np.testing.assert_allclose(result.excess_pore_pressure, 0.0, atol=1e-8)


MCC = dict(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0)


def nc_clay():
    model = ModifiedCamClay(pc0=100.0, **MCC)
    model.settings = abstract_records.Settings(STOL=1e-7, method="RKDP")
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


@pytest.fixture(scope="module")
def cyclic_undrained():
    stages = [StressTarget(30.0, 30), StressTarget(-35.0, 40), StressTarget(40.0, 40), StressTarget(-45.0, 40)]
    return triaxial_program(nc_clay(), stages, drained=False)


def test_cyclic_undrained_triaxial_crosses_zero_and_builds_pore_pressure(cyclic_undrained):
    """Undrained cycles of growing amplitude (q to +30, -35, +40, -45 kPa) on normally
    consolidated clay: the signed deviator reaches every turning point and crosses zero; the
    volume stays constant; the excess pore pressure is Delta u = q/3 - (p' - p0) (total p rises
    by q/3 at constant cell pressure); every new peak pushes the yield surface, so p' falls and
    pc rises from turning point to turning point."""
    r = cyclic_undrained
    q = r.deviator
    ends = stage_ends(r)
    np.testing.assert_allclose(q[ends], [30.0, -35.0, 40.0, -45.0], atol=1e-7)
    assert np.count_nonzero(np.diff(np.sign(q[1:]))) >= 3
    np.testing.assert_allclose(r.q, np.abs(q), atol=1e-7)  # radial stresses stay equal
    np.testing.assert_allclose(r.volumetric_strain, 0.0, atol=1e-14)
    u = r.excess_pore_pressure
    np.testing.assert_allclose(u, q / 3.0 - (r.p - 100.0), atol=1e-8)
    assert np.all(np.diff(r.p[ends]) < -0.5) and np.all(np.diff(r.state[ends, 0]) > 0.1)


def test_undrained_stress_target_agrees_with_the_rate_equations(cyclic_undrained):
    """The first stage (q from 0 to 30 kPa under stress control) follows the undrained response
    of the rate equations integrated by DOP853: at the axial strain each increment reached,
    q and p' agree within 1e-5 of pc0."""
    r = cyclic_undrained
    first = r.stage <= 0
    reference = mcc_triaxial_reference(
        MCC["M"],
        MCC["lam"],
        MCC["kappa"],
        MCC["nu"],
        100.0,
        100.0,
        MCC["e0"],
        float(r.axial_strain[first][-1]),
        drained=False,
    )
    exact = reference(r.axial_strain[first])
    np.testing.assert_allclose(r.q[first], exact[1], atol=1e-5 * 100.0)
    np.testing.assert_allclose(r.p[first], exact[0], atol=1e-5 * 100.0)


def test_bad_programs_are_refused():
    model = elastic()
    with pytest.raises(ValueError, match="at least one stage"):
        triaxial_program(model, [], drained=True)
    with pytest.raises(TypeError, match="stage 1 must be a StrainTarget or a StressTarget"):
        triaxial_program(model, [StrainTarget(0.01, 2), 0.02], drained=True)
    with pytest.raises(ValueError, match="n_steps"):
        simple_shear_program(model, [StressTarget(1.0, 0)])
    np.testing.assert_array_equal(model.sigma_prime_tilde, [100.0] * 3 + [0.0] * 3)
