"""The native mixed-control driver against the NumPy oracle driver and independent references;
the updated void ratio of the native Modified Cam Clay; targets beyond the model's strength; bad
arguments refused before anything runs."""

from types import SimpleNamespace

import numpy as np
import pytest

import abstract_models
import abstract_records
from abstract_lab import (
    DruckerPrager,
    LinearElastic,
    ModifiedCamClay,
    PathError,
    StrainTarget,
    StressTarget,
    VonMises,
    constant_p_triaxial,
    drained_triaxial,
    general_path,
    isotropic_compression,
    oedometer,
    simple_shear,
    simple_shear_program,
    triaxial_program,
    undrained_triaxial,
)
from abstract_lab.elementtests.control import Stage
from abstract_lab.elementtests.element_test import ElementTest

from support.python_driver import DRIVERS as ORACLE_DRIVERS, run as run_oracle, run_on

CLAY = dict(M=0.9, lam=0.16, kappa=0.03, nu=0.25, e0=1.0)
P0 = 400.0


def native_clay(pc=P0, p0=P0, **options):
    model = abstract_models.ModifiedCamClay(pc=pc, **CLAY, **options)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


def python_clay(pc=P0, p0=P0, **options):
    model = ModifiedCamClay(pc0=pc, **CLAY, **options)
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


# Element tests on both drivers: (name, model factory, test).
PAIRS = [
    ("drained NC, native model", native_clay, lambda m, **kw: drained_triaxial(m, 0.1, 50, **kw)),
    ("drained OC, Python model", lambda: python_clay(p0=100.0), lambda m, **kw: drained_triaxial(m, 0.1, 40, **kw)),
    ("constant p", lambda: native_clay(p0=300.0), lambda m, **kw: constant_p_triaxial(m, 0.05, 30, **kw)),
    ("simple shear", native_clay, lambda m, **kw: simple_shear(m, 0.1, 40, **kw)),
    ("isotropic", native_clay, lambda m, **kw: isotropic_compression(m, 900.0, 20, **kw)),
    (
        "cyclic undrained program",
        lambda: native_clay(p0=200.0),
        lambda m, **kw: triaxial_program(
            m, [StressTarget(60.0, 20), StressTarget(-50.0, 30), StrainTarget(0.03, 20)], drained=False, **kw
        ),
    ),
    (
        "drained program",
        lambda: native_clay(p0=200.0),
        lambda m, **kw: triaxial_program(
            m, [StressTarget(150.0, 20), StressTarget(50.0, 10), StrainTarget(0.05, 20)], drained=True, **kw
        ),
    ),
    (
        "simple shear program",
        native_clay,
        lambda m, **kw: simple_shear_program(m, [StressTarget(80.0, 20), StrainTarget(0.05, 20)], **kw),
    ),
]


@pytest.mark.parametrize("name, make, run", PAIRS, ids=[p[0] for p in PAIRS])
def test_native_driver_and_the_oracle_agree_to_the_subincrement_tolerance(name, make, run):
    """Every row's stress and state agree to a few times the sub-increment tolerance (1e-5) of the
    largest stress; the strain-controlled strains exactly; the prescribed stresses to rtol; the
    native model ends in the last row."""
    native_model, python_model = make(), make()
    native, reference = run(native_model), run_on("oracle", run, python_model)
    scale = np.abs(reference.stress).max()
    assert native.n_steps == reference.n_steps and native.completed
    np.testing.assert_allclose(native.stress, reference.stress, rtol=0, atol=5e-5 * scale)
    np.testing.assert_allclose(native.state, reference.state, rtol=5e-5)
    np.testing.assert_allclose(native.strain, reference.strain, rtol=1e-4, atol=1e-9)
    if native.stage is not None:
        np.testing.assert_array_equal(native.stage, reference.stage)
    np.testing.assert_array_equal(native_model.get_sigma_prime_tilde(), native.stress[-1])
    np.testing.assert_array_equal(native_model.get_state_variables(), native.state[-1])
    assert np.all(native.subincrements >= 1) and np.all(native.iterations >= 1)
    assert native.diagnostics.keys() == reference.diagnostics.keys()


def test_a_general_path_switching_control_follows_its_targets_natively_and_on_the_oracle():
    """Axial stress under stress control, then axial strain control, the radial stresses held: the
    stress-controlled components follow their targets to rtol on the native driver and the oracle."""
    n = 20
    increments = np.zeros((2 * n, 6))
    increments[:n, 0] = 2.0
    increments[n:, 0] = 5e-4
    mask = np.zeros((2 * n, 6), dtype=bool)
    mask[:, 1:3] = True
    mask[:n, 0] = True
    results = []
    for driver in ("native", "oracle"):
        model = abstract_models.VonMises(E=2e4, nu=0.3, sigma_y=60.0, H=2e3)
        model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
        results.append(run_on(driver, general_path, model, increments, mask))
    for result in results:
        np.testing.assert_allclose(result.stress[: n + 1, 0], 50.0 + 2.0 * np.arange(n + 1), rtol=1e-10)
        np.testing.assert_allclose(result.stress[:, 1:3], 50.0, rtol=1e-10)
    np.testing.assert_allclose(results[0].stress, results[1].stress, rtol=0, atol=1e-5 * 200)


@pytest.mark.parametrize("drained", [True, False], ids=["drained", "undrained"])
def test_native_updated_void_ratio_agrees_with_the_workbench_model(drained):
    """abstract_models.ModifiedCamClay(void_ratio="updated") and abstract_lab.ModifiedCamClay
    (whose void ratio follows the total strain through the same hook) on the same triaxial test
    of normally consolidated clay to 20 %: stresses, pc and e agree to 1e-9 relative.  (The
    drained test compares the models, not the driver's choices: one solve per increment, no
    sub-increments, whose sizes follow an error estimate near its tolerance, and the radial
    stresses held to rtol = 1e-12, where the default 1e-10, accumulated over the path, would
    allow a few 1e-9.)"""
    settings = abstract_records.Settings(STOL=1e-6, method="RKDP")
    native, workbench = native_clay(void_ratio="updated"), python_clay()
    native.settings = workbench.settings = settings
    if drained:
        options = dict(rtol=1e-12, subincrement_tolerance=None)
        a, b = drained_triaxial(native, 0.2, 100, **options), drained_triaxial(workbench, 0.2, 100, **options)
    else:
        a, b = undrained_triaxial(native, 0.2, 100), undrained_triaxial(workbench, 0.2, 100)
    assert a.state_variable_names == b.state_variable_names == ("pc", "e")
    np.testing.assert_allclose(a.stress, b.stress, rtol=1e-9, atol=1e-9 * P0)
    np.testing.assert_allclose(a.state, b.state, rtol=1e-9)
    np.testing.assert_allclose(
        a.void_ratio[-1], (1.0 + CLAY["e0"]) * np.exp(-a.volumetric_strain[-1]) - 1.0, rtol=1e-12
    )
    assert native.e == a.void_ratio[-1] and native.v == 1.0 + native.e


def test_updated_void_ratio_follows_the_volume_and_fixed_stays_as_it_was():
    """Isotropic elastic unloading of the native model: e = (1 + e0) exp(-eps_vol) - 1 at every
    row; "fixed" (the default) keeps [pc] and the response of a model built without the keyword
    bit for bit; pc0 is accepted for pc, one of the two."""
    model = native_clay(void_ratio="updated")
    result = isotropic_compression(model, 200.0, 10)
    np.testing.assert_allclose(result.void_ratio, 2.0 * np.exp(-result.volumetric_strain) - 1.0, rtol=1e-13)
    fixed, default = native_clay(void_ratio="fixed"), native_clay()
    assert fixed.get_state_variables().tolist() == [P0] and fixed.void_ratio == "fixed"
    path = np.tile([1e-3, -5e-4, -5e-4, 0.0, 0.0, 0.0], (50, 1))
    for a, b in zip(abstract_models.integrate_path(fixed, path), abstract_models.integrate_path(default, path)):
        np.testing.assert_array_equal(a, b)
    parameters = dict(M=1.0, lam=0.2, kappa=0.04, nu=0.3, e0=1.0, pc0=150.0)
    assert abstract_models.ModifiedCamClay(**parameters).pc == ModifiedCamClay(**parameters).state[0] == 150.0
    with pytest.raises(TypeError, match="exactly one of pc and pc0"):
        abstract_models.ModifiedCamClay(pc=1.0, **parameters)
    with pytest.raises(ValueError, match="void_ratio"):
        abstract_models.ModifiedCamClay(void_ratio="fix", **parameters)


def test_the_void_ratio_of_a_failed_solve_is_put_back():
    """A solve that raises leaves the state as it was, the void ratio included."""
    model = native_clay(void_ratio="updated")
    before = model.get_state_variables()
    model.set_Delta_epsilon_tilde([np.nan] * 6)
    with pytest.raises(ValueError):
        model.solve()
    np.testing.assert_array_equal(model.get_state_variables(), before)


BEYOND = [
    (
        "von Mises, drained program",
        lambda: _von_mises(),
        lambda m, **kw: triaxial_program(m, [StressTarget(77.0, 7)], drained=True, **kw),
        6,
    ),
    (
        "Drucker-Prager, stress control",
        lambda: _drucker_prager(),
        lambda m, **kw: general_path(m, np.tile([7.0, 0, 0, 0, 0, 0], (60, 1)), np.ones(6, dtype=bool), **kw),
        15,
    ),
    (
        "Cam clay, drained q = 1e4",
        lambda: native_clay(),
        lambda m, **kw: triaxial_program(m, [StressTarget(1e4, 20)], drained=True, **kw),
        None,
    ),
    (
        "Cam clay, undrained q = 1e4",
        lambda: native_clay(),
        lambda m, **kw: triaxial_program(m, [StressTarget(1e4, 20)], drained=False, **kw),
        None,
    ),
]


def _von_mises():
    model = VonMises(E=2e4, nu=0.3, sigma_y=60.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


def _drucker_prager():
    model = DruckerPrager(E=2e4, nu=0.3, phi=30.0, psi=5.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


def _count_yield_function_evaluations(model):
    """Count the evaluations of f of a Python-class model (the driver finds the override on the
    instance); a native model evaluates f in C++ and counts 0."""
    if type(model).__module__.startswith("abstract_models"):
        return lambda: 0
    count = [0]
    compute_f = model.compute_f

    def counted(*args):
        count[0] += 1
        return compute_f(*args)

    model.compute_f = counted
    return lambda: count[0]


@pytest.mark.parametrize("name, make, run, step", BEYOND, ids=[b[0] for b in BEYOND])
def test_a_target_beyond_the_strength_fails_at_once_saying_so(name, make, run, step):
    """The increment whose target the model cannot carry fails within seconds with a message that
    says so; the partial result and the model stay at the last converged increment."""
    model = make()
    evaluations = _count_yield_function_evaluations(model)
    with pytest.raises(PathError, match="the target lies beyond the model's strength") as caught:
        run(model)
    # Found at once, not after a long stalled iteration (before: minutes, some 10^6 evaluations).
    assert evaluations() < 20_000
    error = caught.value
    if step is not None:
        assert error.step == step
    assert error.step >= 1 and error.result.n_steps == error.step - 1 and not error.result.completed
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), error.result.stress[-1])
    np.testing.assert_array_equal(model.get_state_variables(), error.result.state[-1])


class _CountedNativeClay(abstract_models.ModifiedCamClay):
    """The native Modified Cam Clay counting its solves (a Python class that redefines solve runs
    through it)."""

    def solve(self):
        self.solves += 1
        super().solve()


class _CountedPythonClay(ModifiedCamClay):
    """The Python-class Modified Cam Clay counting its solves and its derivative evaluations."""

    def solve(self):
        self.solves += 1
        super().solve()

    def compute_derivatives(self, sigma_prime, state):
        self.derivatives += 1
        return super().compute_derivatives(sigma_prime, state)


def _counted(kind, p0):
    if kind == "native":
        model = _CountedNativeClay(pc=P0, **CLAY)
    else:
        model = _CountedPythonClay(pc0=P0, **CLAY, void_ratio="fixed")
    model.solves = model.derivatives = 0
    model.set_sigma_prime_tilde([p0, p0, p0, 0.0, 0.0, 0.0])
    return model


# (name, start p', stages, the increment that cannot be followed).  Normally consolidated, q_f =
# M p0/(1 - M/3) = 514.3: the first increment ends at q = 500, the second cannot reach 1000.
# Overconsolidated 4 times (p0 = 100): the drained path meets the yield surface on its dry side at
# its peak, q^2/M^2 + p'(p' - pc) = 0 with p' = p0 + q/3, q = 176.1, and softens from there: the
# fourth increment (150 to 200) passes the peak.
STRENGTH = [
    ("normally consolidated, q = 1e4", P0, [StressTarget(1e4, 20)], 2),
    ("overconsolidated, above the peak", 100.0, [StressTarget(200.0, 4)], 4),
]


@pytest.mark.parametrize("driver", ["native", "oracle"])
@pytest.mark.parametrize("kind", ["native", "Python class"])
@pytest.mark.parametrize("name, p0, stages, step", STRENGTH, ids=[s[0] for s in STRENGTH])
def test_the_strength_is_found_within_a_few_hundred_solves(name, p0, stages, step, kind, driver):
    """Drained stress control beyond the strength of hardening and of softening clay: the
    increment that cannot be followed says the target lies beyond the strength after at most a
    few hundred model solves of its own (before: millions of derivative evaluations in solves at
    absurd strains, or a stalled Newton iteration past the peak)."""
    model = _counted(kind, p0)
    with pytest.raises(PathError, match="the target lies beyond the model's strength") as caught:
        run_on(driver, triaxial_program, model, stages, drained=True)
    error = caught.value
    assert error.step == step and error.result.n_steps == step - 1
    assert model.solves - error.result.iterations.sum() <= 400
    if kind == "Python class":
        assert model.derivatives < 200_000
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), error.result.stress[-1])
    np.testing.assert_array_equal(model.get_state_variables(), error.result.state[-1])


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda m: drained_triaxial(m, float("nan"), 10), "axial_strain"),
        (lambda m: oedometer(m, "a lot", 10), "axial_strain"),
        (lambda m: isotropic_compression(m, float("inf"), 10), "p_final"),
        (lambda m: simple_shear(m, 0.01, 0), "n_steps"),
        (lambda m: drained_triaxial(m, 0.01, 10, sigma_prime_tilde=[100.0] * 5), "sigma_prime_tilde"),
        (lambda m: drained_triaxial(m, 0.01, 10, sigma_prime_tilde=[100.0, np.nan, 100, 0, 0, 0]), "sigma_prime_tilde"),
        (lambda m: drained_triaxial(m, 0.01, 10, state=[np.inf]), "state"),
        (lambda m: general_path(m, np.full((3, 6), np.nan), np.zeros(6, dtype=bool)), "increments"),
        (lambda m: general_path(m, np.zeros((3, 5)), np.zeros(6, dtype=bool)), "increments"),
        (lambda m: general_path(m, np.zeros((3, 6)), np.zeros(5, dtype=bool)), "stress_controlled"),
        (lambda m: drained_triaxial(m, 0.01, 10, driver="fortran"), "driver"),
        (lambda m: simple_shear(m, 0.01, 10, driver="fortran", sigma_prime_tilde=[200.0] * 3 + [0.0] * 3), "driver"),
        (lambda m: drained_triaxial(m, 0.01, 10, rtol=-1.0), "rtol"),
        # with the deprecated driver too (before, on the NumPy driver: it iterated in vain, or ran without a test of
        # convergence)
        (lambda m: drained_triaxial(m, 0.01, 10, rtol=-1.0, driver="python"), "rtol"),
        (lambda m: simple_shear_program(m, [StrainTarget(0.01, 2)], rtol=float("nan"), driver="python"), "rtol"),
        (
            lambda m: general_path(m, np.zeros((3, 6)), np.ones(6, dtype=bool), max_iterations=0, driver="python"),
            "max_iterations",
        ),
        (lambda m: general_path(m, np.zeros((0, 6)), np.zeros(6, dtype=bool)), "increments"),
        # more rows than could be kept (before: std::bad_alloc once the test ran)
        (lambda m: drained_triaxial(m, 0.01, 10**12), "n_steps must be at most 10000000"),
        (
            lambda m: triaxial_program(m, [StrainTarget(0.01, 6_000_000), StrainTarget(0.02, 6_000_000)], drained=True),
            "increments of the program must be at most 10000000",
        ),
    ],
)
def test_bad_arguments_are_refused_naming_them_before_anything_runs(call, name):
    model = native_clay()
    with pytest.raises(ValueError, match=rf"\b{name}\b"):
        call(model)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [P0, P0, P0, 0, 0, 0])
    assert model.get_state_variables().tolist() == [P0]


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda m, **s: general_path(m, np.zeros((3, 6)), ["no"] * 6, **s),
            "stress_controlled must hold True or False only; got 'no'",
        ),
        (
            lambda m, **s: general_path(m, np.zeros((3, 6)), [0, 1, 0, 0, 0, 0], **s),
            r"stress_controlled .* got 0 \(int\)",
        ),
        (
            lambda m, **s: general_path(m, np.zeros((3, 6)), [False] * 6, drained="no", **s),
            "drained must be True, False or None",
        ),
        (lambda m, **s: general_path(m, np.zeros((3, 6)), [False] * 6, progress="no", **s), "progress must be"),
        (
            lambda m, **s: triaxial_program(m, [StrainTarget(0.01, 2)], drained="no", **s),
            "drained must be True or False; got 'no'",
        ),
        (lambda m, **s: triaxial_program(m, [StrainTarget(0.01, 2)], drained=True, check_start=1, **s), "check_start"),
        (lambda m, **s: simple_shear(m, 0.01, 2, constant_volume="yes", **s), "constant_volume must be True or False"),
        (lambda m, **s: simple_shear_program(m, [StrainTarget(0.01, 2)], constant_volume=1, **s), "constant_volume"),
        (lambda m, **s: drained_triaxial(m, 0.01, 2, check_start="no", **s), "check_start must be True or False"),
        (lambda m, **s: oedometer(m, 0.01, 2, progress="no", **s), "progress must be True, False or None"),
    ],
)
def test_flags_take_booleans_only(call, message):
    """A truthy string or a number is no flag: refused before anything runs, the model not even
    set to the start given (before: "no" ran the test stress controlled, drained, with the bar
    shown)."""
    model = native_clay()
    with pytest.raises(TypeError, match=message):
        call(model, sigma_prime_tilde=[200.0] * 3 + [0.0] * 3)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [P0, P0, P0, 0, 0, 0])


def test_numpy_booleans_are_flags_too():
    runs = [triaxial_program(native_clay(), [StrainTarget(0.01, 4)], drained=flag) for flag in (np.False_, False)]
    assert runs[0].drained is False and runs[0].name == "undrained triaxial program"
    np.testing.assert_array_equal(runs[0].stress, runs[1].stress)
    mask = np.array([False, True, True, False, False, False])
    rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (3, 1))
    result = general_path(native_clay(), rows, mask, drained=np.True_)
    np.testing.assert_allclose(result.stress[:, 1:3], P0, rtol=1e-10)


@pytest.mark.parametrize(
    "call",
    [
        lambda m, program: abstract_models.run_element_test(m, program, progress=3),
        lambda m, program: abstract_models.run_element_tests([m], [program], progress="bar"),
    ],
    ids=["run_element_test", "run_element_tests"],
)
def test_a_progress_that_cannot_be_called_is_refused_before_the_test_runs(call):
    model = native_clay()
    program = abstract_models.LoadingProgram([Stage.make(5, strain_increment=[1e-3, 0, 0, 0, 0, 0])])
    with pytest.raises(TypeError, match="progress must be None or a callable"):
        call(model, program)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [P0, P0, P0, 0, 0, 0])


@pytest.mark.parametrize("driver", ORACLE_DRIVERS)
def test_a_strain_target_is_reached_along_a_direction_of_any_scale(driver):
    """eps_xx driven to 0.003 in 3 steps along (2, -1, -1, 0, 0, 0): the direction is scaled so
    that eps_xx gets there, the radial strains following at -1/2 of it."""
    model = native_clay(pc=4 * P0)
    stage = Stage.make(3, strain_target=(0, 0.003, [2.0, -1.0, -1.0, 0.0, 0.0, 0.0]))
    test = ElementTest(model, [stage], "strain target")
    result = test.run() if driver == "native" else run_oracle(test)
    np.testing.assert_allclose(result.strain[:, 0], [0.0, 0.001, 0.002, 0.003], rtol=1e-12)
    np.testing.assert_allclose(result.strain[:, 1:3], -0.5 * result.strain[:, [0, 0]], rtol=1e-12)


def test_a_strain_target_along_a_direction_that_does_not_move_its_component_is_refused():
    """Before: the stage moved component 1 to the target and left component 0 where it was."""
    with pytest.raises(ValueError, match="does not move component 0"):
        Stage.make(3, strain_target=(0, 0.01, [0.0, 1.0, 0.0, 0.0, 0.0, 0.0]))
    with pytest.raises(ValueError, match="does not move component 0"):
        Stage(3, strain_component=0, strain_target=0.01, strain_direction=np.array([0.0, 1, 0, 0, 0, 0]))
    stage = SimpleNamespace(
        n_steps=3,
        directions=np.zeros((6, 0)),
        constraints=np.zeros((0, 6)),
        start=np.zeros(0),
        end=np.zeros(0),
        strain_increment=None,
        strain_component=0,
        strain_target=0.01,
        strain_direction=np.array([0.0, 1, 0, 0, 0, 0]),
    )
    with pytest.raises(ValueError, match="stage 0: strain_direction does not move strain_component 0"):
        abstract_models.LoadingProgram([stage])


@pytest.mark.parametrize("flags", [np.array([["no"] * 6] * 2), np.ones((2, 6), dtype=int)], ids=["str", "int"])
def test_native_row_programs_take_boolean_flags_only(flags):
    with pytest.raises(TypeError, match="stress_controlled must be an array of booleans"):
        abstract_models.LoadingProgram.from_rows(np.zeros((2, 6)), flags)


def test_simple_shear_tests_have_different_default_names():
    drained, undrained = (
        simple_shear(native_clay(), 0.01, 2),
        simple_shear(native_clay(), 0.01, 2, constant_volume=True),
    )
    assert drained.name == "simple shear" and undrained.name == "constant-volume simple shear"


def test_elastic_models_and_models_of_other_classes_run_on_the_native_driver():
    """LinearElastic (an abstract.Elastic, no diagnostics): oedometer closed form K + 4G/3."""
    model = LinearElastic(E=1e4, nu=0.25)
    model.set_sigma_prime_tilde(np.zeros(6))
    result = oedometer(model, 0.01, 10)
    np.testing.assert_allclose(result.stress[:, 0], (1e4 / 1.5 + 4 * 4e3 / 3) * result.axial_strain, rtol=1e-12)
    assert result.diagnostics == {}


@pytest.mark.parametrize(
    "run",
    [
        lambda m, **kw: drained_triaxial(m, 0.05, 20, **kw),
        lambda m, **kw: triaxial_program(m, [StressTarget(100.0, 10), StrainTarget(0.02, 10)], drained=False, **kw),
        lambda m, **kw: general_path(m, np.tile([1e-3, 0, 0, 0, 0, 0], (10, 1)), [False] + [True] * 5, **kw),
    ],
    ids=["standard test", "staged program", "general path"],
)
def test_the_deprecated_python_driver_warns_and_runs_the_native_one(run):
    """driver="python" is accepted for one release: a DeprecationWarning that says so, pointing at
    the caller's line, and the native driver's results bit for bit."""
    with pytest.warns(DeprecationWarning, match='driver="python" is deprecated.*the native driver') as caught:
        deprecated = run(native_clay(), driver="python")
    assert [w.filename for w in caught] == [__file__]
    native = run(native_clay())
    for name in ("strain", "stress", "state", "iterations", "subincrements"):
        np.testing.assert_array_equal(getattr(deprecated, name), getattr(native, name))
    with pytest.warns(DeprecationWarning):
        from abstract_lab import prepare

        assert prepare(run, native_clay(), driver="python").driver == "native"


def test_an_object_that_is_not_a_model_is_refused_before_anything_runs():
    """The driver runs abstract.Model instances (Python classes through their overrides); anything
    else is refused naming the test and the type (before: run on the NumPy driver)."""
    model = native_clay()

    class Wrapper:
        def __getattr__(self, name):
            return getattr(model, name)

    with pytest.raises(TypeError, match=r"drained triaxial: model must be an abstract.Model .* got a Wrapper"):
        drained_triaxial(Wrapper(), 0.01, 10, sigma_prime_tilde=[1.0] * 6)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), [P0, P0, P0, 0, 0, 0])
    import abstract_lab.mixed_control

    with pytest.raises(AttributeError, match="PythonDriver has been removed"):
        abstract_lab.mixed_control.PythonDriver
