"""The MFront behaviours of OpenGeoSys as models of ours: its Modified Cam Clay through drained and
undrained triaxial tests against a tight SciPy integration of the behaviour's own equations, its
Mohr-Coulomb (Abbo-Sloan) against the Mohr-Coulomb strength, a failed integration, a calibration
of its Cam Clay against our synthetic lab data."""

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import abstract_models
from abstract_lab import LabTest, Parameter, calibrate, drained_triaxial, undrained_triaxial
from abstract_lab.libraries import LibraryModelFactory

# The behaviour's material properties: PoissonRatio, CriticalStateLineSlope, SwellingLineSlope,
# VirginConsolidationLineSlope, CharacteristicPreConsolidationPressure, InitialVolumeRatio.
NU, M, KAPPA, LAM, PC_CHAR, V0 = 0.25, 1.0, 0.02, 0.15, 10.0, 1.9
P0 = 200.0
START = np.array([P0, P0, P0, 0.0, 0.0, 0.0])


def cam_clay(library, pc0=P0, **properties):
    values = dict(
        PoissonRatio=NU,
        CriticalStateLineSlope=M,
        SwellingLineSlope=KAPPA,
        VirginConsolidationLineSlope=LAM,
        CharacteristicPreConsolidationPressure=PC_CHAR,
        InitialVolumeRatio=V0,
        **properties,
    )
    model = abstract_models.LibraryModel(
        library,
        interface="mfront",
        symbol="ModCamClay_semiExpl",
        parameters=[
            values[n]
            for n in (
                "PoissonRatio",
                "CriticalStateLineSlope",
                "SwellingLineSlope",
                "VirginConsolidationLineSlope",
                "CharacteristicPreConsolidationPressure",
                "InitialVolumeRatio",
            )
        ],
    )
    state = model.get_state_variables()
    names = model.state_variable_names
    state[names.index("PreConsolidationPressure")] = pc0
    state[names.index("VolumeRatio")] = values["InitialVolumeRatio"]
    model.set_state_variables(state)
    return model


def cam_clay_reference(axial_strain, drained, pc0=P0):
    """p', q and pc along a triaxial test from the behaviour's documented equations: bulk modulus
    K = v0 max(p', pc_char) / kappa with the constant initial volume ratio v0, G from a constant
    Poisson ratio, f = q^2 + M^2 p' (p' - pc), associated flow, dpc = v0 pc / (lambda - kappa)
    d eps_v^p; integrated with solve_ivp at a tight tolerance."""

    def moduli(p):
        K = V0 * max(p, PC_CHAR) / KAPPA
        return K, 3 * K * (1 - 2 * NU) / (2 * (1 + NU))

    def rate(_, y):
        p, q, pc = y
        K, G = moduli(p)
        fp, fq = M**2 * (2 * p - pc), 2 * q
        f = q**2 + M**2 * p * (p - pc)
        # plastic when on the surface (to the integration's drift) and loading outwards
        Hh = M**2 * p * pc * V0 / (LAM - KAPPA) * fp
        on = f > -1e-9 * pc**2
        if drained:  # dp = dq / 3, d eps_a = dq (1/(9K) + 1/(3G)) + Lambda (fp/3 + fq)
            compliance = 1 / (9 * K) + 1 / (3 * G) + ((fp / 3 + fq) ** 2 / Hh if on else 0.0)
            dq = 1 / compliance
            dp = dq / 3
        else:  # d eps_v = 0, d eps_a = d eps_q
            A = np.array([[1 / K, 0.0], [0.0, 1 / (3 * G)]])
            if on:
                A += np.outer([fp, fq], [fp, fq]) / Hh
            dp, dq = np.linalg.solve(A, [0.0, 1.0])
        dpc = (pc * V0 / (LAM - KAPPA)) * (fp * dp + fq * dq) / Hh * fp if on else 0.0
        return [dp, dq, dpc]

    solution = solve_ivp(
        rate, (0.0, axial_strain[-1]), [P0, 0.0, pc0], t_eval=axial_strain, rtol=1e-10, atol=1e-10, method="LSODA"
    )
    return solution.y


@pytest.mark.parametrize("test, drained", [(drained_triaxial, True), (undrained_triaxial, False)])
def test_cam_clay_triaxial_tests_follow_its_equations(ogs_library, test, drained):
    result = test(cam_clay(ogs_library), 0.08, 400, sigma_prime_tilde=START)
    p, q, pc = cam_clay_reference(result.axial_strain, drained)
    # the behaviour holds K constant over each of the 400 increments: first order in the increment
    np.testing.assert_allclose(result.p, p, rtol=3e-3)
    np.testing.assert_allclose(result.q, q, rtol=3e-3, atol=0.5)
    pc_index = result.state_variable_names.index("PreConsolidationPressure")
    np.testing.assert_allclose(result.state[:, pc_index], pc, rtol=3e-3)
    if not drained:
        np.testing.assert_allclose(result.volumetric_strain, 0.0, atol=1e-12)


def test_cam_clay_tangent_is_the_derivative_of_its_stress(ogs_library):
    model = cam_clay(ogs_library)
    d_eps = np.array([4e-3, -1e-3, -1e-3, 1e-3, 5e-4, 0.0])
    start = model.get_state_variables()

    def stress(increment):
        model.set_sigma_prime_tilde(START)
        model.set_state_variables(start)
        model.set_Delta_epsilon_tilde(increment)
        model.solve()
        return model.get_sigma_prime_tilde()

    stress(d_eps)
    D = model.tangent
    h = 1e-7
    columns = [(stress(d_eps + h * np.eye(6)[j]) - stress(d_eps - h * np.eye(6)[j])) / (2 * h) for j in range(6)]
    np.testing.assert_allclose(D, np.array(columns).T, rtol=1e-4, atol=1e-2)


def test_cam_clay_stiffness_follows_the_stress_it_is_asked_at(ogs_library):
    model = cam_clay(ogs_library)
    bulk = []
    for p in (100.0, 200.0, 100.0, 5.0):
        D = model.compute_D_e(p * np.eye(3), np.zeros((3, 3)))
        bulk.append(D[0, 0] - 4.0 / 3.0 * D[3, 3])
    # K = v0 max(p', pc_char) / kappa
    np.testing.assert_allclose(bulk, [V0 * p / KAPPA for p in (100.0, 200.0, 100.0, PC_CHAR)], rtol=1e-12)


C, PHI, PSI = 10.0, 30.0, 10.0
E, NU_MC = 2.0e4, 0.3


def mohr_coulomb(library):
    # YoungModulus and PoissonRatio first: the behaviour asks its host for the stiffness.
    return abstract_models.LibraryModel(
        library, interface="mfront", symbol="MohrCoulombAbboSloan", parameters=[E, NU_MC, C, PHI, PSI, 29.0, 0.5]
    )


def test_mohr_coulomb_names_the_elastic_constants_it_asks_for(ogs_library):
    model = mohr_coulomb(ogs_library)
    assert model.parameter_names == (
        "YoungModulus",
        "PoissonRatio",
        "Cohesion",
        "FrictionAngle",
        "DilatancyAngle",
        "TransitionAngle",
        "TensionCutOffParameter",
    )
    assert model.state_variable_names[-1] == "EquivalentPlasticStrain"


def test_mohr_coulomb_drained_triaxial_is_elastic_then_at_its_strength(ogs_library):
    result = drained_triaxial(mohr_coulomb(ogs_library), 0.05, 200, sigma_prime_tilde=START)
    sin = np.sin(np.radians(PHI))
    # compression: sigma_1 = sigma_3 (1 + sin)/(1 - sin) + 2 c cos / (1 - sin), sigma_3 = P0
    q_strength = P0 * 2 * sin / (1 - sin) + 2 * C * np.cos(np.radians(PHI)) / (1 - sin)
    elastic = result.q < 0.9 * q_strength
    np.testing.assert_allclose(result.q[elastic], E * result.axial_strain[elastic], rtol=1e-9)
    # the corner rounded from the transition angle 29 degrees on takes a little off the strength
    assert result.q[-1] == pytest.approx(q_strength, rel=0.02)
    assert abs(result.q[-1] - result.q[-20]) < 1e-6 * q_strength  # perfectly plastic


def test_mohr_coulomb_undrained_triaxial_climbs_its_strength_line(ogs_library):
    result = undrained_triaxial(mohr_coulomb(ogs_library), 0.05, 200, sigma_prime_tilde=START)
    sin = np.sin(np.radians(PHI))
    # triaxial compression on the Mohr-Coulomb surface: q = 6 sin p' / (3 - sin) + 6 c cos / (3 - sin)
    q_line = 6 * sin / (3 - sin) * result.p[-1] + 6 * C * np.cos(np.radians(PHI)) / (3 - sin)
    assert result.q[-1] == pytest.approx(q_line, rel=0.02)
    assert result.p[-1] > P0  # dilatant flow (psi > 0) at constant volume raises p'
    np.testing.assert_allclose(result.volumetric_strain, 0.0, atol=1e-12)


def test_a_behaviour_that_cannot_integrate_names_the_increment(ogs_library):
    model = cam_clay(ogs_library)
    model.set_sigma_prime_tilde(START)
    # a volume ratio below its physical bound: the behaviour's own message is passed on
    model.set_Delta_epsilon_tilde(np.array([0.2, 0.2, 0.2, 0, 0, 0]))
    with pytest.raises(
        abstract_models.LibraryError,
        match=r"MFront behaviour 'ModCamClay_semiExpl' .* could not "
        r"integrate \(it returned -1: .*Bound.*on the increment "
        r"Delta_epsilon_tilde = \[0.2, 0.2, 0.2",
    ):
        model.solve()
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), START)


def nc_state(values, test):
    """A normally consolidated specimen: pc at its p0, the volume ratio from its void ratio."""
    return {"PreConsolidationPressure": test.p0, "VolumeRatio": 1.0 + test.e0}


def test_calibration_recovers_the_cam_clay_that_made_the_data(ogs_library):
    strain = np.linspace(0.0, 0.06, 13)
    tests = []
    for kind, drained in (("drained_triaxial", True), ("undrained_triaxial", False)):
        p, q, _ = cam_clay_reference(strain, drained)
        data = {"axial_strain": strain, "q": q, **({} if drained else {"p": p})}
        tests.append(LabTest.create(kind, kind, p0=P0, e0=V0 - 1.0, data=data, axial_strain=0.06, n_steps=120))
    factory = LibraryModelFactory(
        ogs_library,
        interface="mfront",
        symbol="ModCamClay_semiExpl",
        parameters=dict(
            PoissonRatio=NU,
            CriticalStateLineSlope=1.3,
            SwellingLineSlope=KAPPA,
            VirginConsolidationLineSlope=0.1,
            CharacteristicPreConsolidationPressure=PC_CHAR,
            InitialVolumeRatio=V0,
        ),
        initial_state=nc_state,
    )
    result = calibrate(
        factory,
        [Parameter("CriticalStateLineSlope", 1.3, 0.6, 1.6), Parameter("VirginConsolidationLineSlope", 0.1, 0.05, 0.3)],
        tests,
    )
    assert result.parameters["CriticalStateLineSlope"] == pytest.approx(M, rel=1e-2)
    assert result.parameters["VirginConsolidationLineSlope"] == pytest.approx(LAM, rel=2e-2)
