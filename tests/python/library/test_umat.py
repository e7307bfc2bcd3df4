"""A UMAT as a model of ours: the Fortran von Mises UMAT with linear hardening through our element
tests against the closed form and against our native VonMises; a C UMAT that asks for smaller
increments, returns NaN or writes into its state; pickling, batches on threads, a library run one
call at a time."""

import copy
import pickle

import numpy as np
import pytest

import abstract_models
from abstract_lab import drained_triaxial, prepare, run_tests, undrained_triaxial
from abstract_lab.libraries import LibraryModelFactory

E, NU, SY, H = 1.0e4, 0.3, 100.0, 1.0e3
P0 = 50.0
START = np.array([P0, P0, P0, 0.0, 0.0, 0.0])


def vm(path, **options):
    return abstract_models.LibraryModel(path, interface="umat", parameters=[E, NU, SY, H], state=[0.0], **options)


def closed_form_q(axial_strain):
    """q of a drained triaxial test (constant cell pressure): E eps_a until yield, then the
    tangent E H / (E + H) (d eps_a = dq / E + dq / H for a uniaxial deviator)."""
    eps_y = SY / E
    return np.where(axial_strain <= eps_y, E * axial_strain, SY + E * H / (E + H) * (axial_strain - eps_y))


def test_drained_triaxial_follows_the_closed_form(vm_umat):
    result = drained_triaxial(vm(vm_umat), 0.05, 100, sigma_prime_tilde=START, state=np.zeros(1))
    np.testing.assert_allclose(result.q, closed_form_q(result.axial_strain), rtol=1e-9, atol=1e-9)
    # radial stress constant, the equivalent plastic strain of the closed form at the end
    np.testing.assert_allclose(result.stress[:, 1], P0, rtol=1e-12)
    q_end = closed_form_q(np.array(0.05))
    assert result.state[-1, 0] == pytest.approx((q_end - SY) / H, rel=1e-9)


@pytest.mark.parametrize("test", [drained_triaxial, undrained_triaxial])
def test_element_tests_match_our_native_von_mises(vm_umat, test):
    library = test(vm(vm_umat), 0.04, 80, sigma_prime_tilde=START, state=np.zeros(1))
    native = test(
        abstract_models.VonMises(E=E, nu=NU, sigma_y=SY, H=H), 0.04, 80, sigma_prime_tilde=START, state=np.array([SY])
    )
    # our integration's tolerance (substeps with error control against the exact radial return)
    np.testing.assert_allclose(library.stress, native.stress, rtol=1e-6, atol=1e-6 * SY)
    np.testing.assert_allclose(SY + H * library.state[:, 0], native.state[:, 0], rtol=1e-6)


def test_the_tangent_returned_is_the_derivative_of_the_returned_stress(vm_umat):
    model = vm(vm_umat)
    d_eps = np.array([2e-2, -5e-3, -5e-3, 4e-3, 0.0, 1e-3])

    def stress(increment):
        model.set_sigma_prime_tilde(START)
        model.set_state_variables(np.zeros(1))
        model.set_Delta_epsilon_tilde(increment)
        model.solve()
        return model.get_sigma_prime_tilde()

    base = stress(d_eps)
    D = model.tangent
    h = 1e-7
    columns = [(stress(d_eps + h * np.eye(6)[j]) - stress(d_eps - h * np.eye(6)[j])) / (2 * h) for j in range(6)]
    np.testing.assert_allclose(D, np.array(columns).T, rtol=1e-5, atol=1e-3)
    assert np.all(np.isfinite(base)) and model.get_state_variables()[0] > 0.0
    # at a zero increment: the isotropic elastic stiffness, G on the shear diagonal
    D_e = model.compute_D_e(np.diag(START[:3]), np.zeros((3, 3)))
    assert D_e[3, 3] == pytest.approx(E / (2 * (1 + NU)))
    assert D_e[0, 0] == pytest.approx(E * (1 - NU) / ((1 + NU) * (1 - 2 * NU)))


def test_a_pickled_or_copied_model_reopens_its_library_and_continues_the_path(vm_umat):
    model = vm(vm_umat)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(np.array([0.02, 0, 0, 0, 0, 0]))
    model.solve()
    others = [pickle.loads(pickle.dumps(model)), copy.deepcopy(model)]
    for other in others:
        assert (other.path, other.interface, other.symbol) == (vm_umat, "umat", "umat_")
        np.testing.assert_array_equal(other.get_sigma_prime_tilde(), model.get_sigma_prime_tilde())
        np.testing.assert_array_equal(other.get_state_variables(), model.get_state_variables())
    for m in [model, *others]:
        m.set_Delta_epsilon_tilde(np.array([0.01, 0, 0, 0, 0, 0]))
        m.solve()
    for other in others:
        np.testing.assert_array_equal(other.get_sigma_prime_tilde(), model.get_sigma_prime_tilde())


@pytest.mark.parametrize("reentrant", [True, False])
def test_batches_on_threads_equal_single_runs(vm_umat, reentrant):
    strains = [0.01, 0.02, 0.03, 0.04]
    tests = [
        prepare(drained_triaxial, vm(vm_umat, reentrant=reentrant), a, 40, sigma_prime_tilde=START, state=np.zeros(1))
        for a in strains
    ]
    batch = run_tests(tests, threads=4)
    for a, result in zip(strains, batch):
        single = drained_triaxial(vm(vm_umat), a, 40, sigma_prime_tilde=START, state=np.zeros(1))
        np.testing.assert_array_equal(result.stress, single.stress)


def test_a_library_that_is_not_reentrant_is_never_entered_twice_at_once(faulty_umat):
    import ctypes

    # the library counts the calls that find another one running (many when it is marked reentrant)
    overlaps = ctypes.c_int.in_dll(ctypes.CDLL(faulty_umat), "overlaps")
    before = overlaps.value
    models = [
        abstract_models.LibraryModel(
            faulty_umat, interface="umat", parameters=[E, NU, 5, 1.0], state=[1.0, 2.0], reentrant=False
        )
        for _ in range(8)
    ]
    tests = [
        prepare(drained_triaxial, model, 0.01, 50, sigma_prime_tilde=START, state=np.array([1.0, 2.0]))
        for model in models
    ]
    assert all(result.completed for result in run_tests(tests, threads=4))
    assert overlaps.value == before


def test_a_factory_builds_the_model_by_parameter_names(vm_umat):
    factory = LibraryModelFactory(
        vm_umat,
        interface="umat",
        parameters={"PROPS(1)": E, "PROPS(2)": NU, "PROPS(3)": 1.0, "PROPS(4)": H},
        state={"STATEV(1)": 0.0},
    )
    model = pickle.loads(pickle.dumps(factory))({"PROPS(3)": SY})
    np.testing.assert_array_equal(model.parameters, [E, NU, SY, H])
    with pytest.raises(ValueError, match="no parameter or state variable 'sigma_y'"):
        factory({"sigma_y": SY})


def faulty(path, mode, limit=1e-3, state=(1.0, 2.0)):
    return abstract_models.LibraryModel(path, interface="umat", parameters=[E, NU, mode, limit], state=list(state))


@pytest.mark.parametrize(
    "mode, message",
    [(1, r"set PNEWDT = 0\.25, asking for a smaller increment"), (2, r"returned the non-finite stress \[-?nan")],
)
def test_a_failed_increment_is_an_exception_naming_it_and_nothing_changes(faulty_umat, mode, message):
    model = faulty(faulty_umat, mode)
    model.set_sigma_prime_tilde(START)
    model.set_Delta_epsilon_tilde(np.array([5e-3, 0, 0, 0, 0, 0]))
    with pytest.raises(abstract_models.LibraryError, match=message) as raised:
        model.solve()
    assert "Delta_epsilon_tilde = [0.005, 0, 0, 0, 0, 0] from sigma_prime_tilde = [50, 50, 50, 0, 0, 0]" in str(
        raised.value
    )
    assert isinstance(raised.value, RuntimeError)
    np.testing.assert_array_equal(model.get_sigma_prime_tilde(), START)
    np.testing.assert_array_equal(model.get_state_variables(), [1.0, 2.0])


def test_the_element_test_splits_increments_a_library_refuses(faulty_umat):
    # the increment of 100 steps is 5e-4 at most, the library refuses above 3e-4: sub-increments
    result = drained_triaxial(
        faulty(faulty_umat, 1, limit=3e-4), 0.05, 100, sigma_prime_tilde=START, state=np.array([1.0, 2.0])
    )
    assert result.completed
    assert result.q[-1] == pytest.approx(E * 0.05, rel=1e-9)  # linear elastic, uniaxial deviator


def test_a_returned_tangent_that_is_not_the_derivative_does_not_spoil_the_element_test(faulty_umat):
    # mode 4: elastic, with half the stiffness returned as its tangent; the Newton iteration of
    # the mixed control leaves it for its own tangents once a step along it fails
    model = abstract_models.LibraryModel(faulty_umat, interface="umat", parameters=[E, NU, 4, 1.0], state=[0.0, 0.0])
    result = drained_triaxial(model, 0.01, 20, sigma_prime_tilde=START, state=np.zeros(2))
    np.testing.assert_allclose(result.q, E * result.axial_strain, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(result.stress[:, 1], P0, rtol=1e-10)


def test_a_library_writing_its_state_changes_no_array_of_the_caller(faulty_umat):
    state = np.array([1.0, 2.0])
    model = abstract_models.LibraryModel(faulty_umat, interface="umat", parameters=[E, NU, 3, 1.0], state=state)
    model.set_Delta_epsilon_tilde(np.full(6, 1e-4))
    model.solve()
    np.testing.assert_array_equal(state, [1.0, 2.0])
    returned = model.get_state_variables()
    np.testing.assert_array_equal(returned, [99.0, 99.0])
    returned[:] = 0.0
    np.testing.assert_array_equal(model.get_state_variables(), [99.0, 99.0])


@pytest.mark.parametrize(
    "arguments, message",
    [
        (
            dict(path="/nonexistent/libnothing.so", interface="umat"),
            "Cannot open the library '/nonexistent/libnothing.so'",
        ),
        (dict(interface="umat", symbol="not_there"), "exports no symbol 'not_there'"),
        (dict(interface="abaqus"), "interface must be 'umat', 'udsm' or 'mfront'; got 'abaqus'"),
        (dict(interface="mfront", symbol="Nothing"), "exports no symbol 'Nothing_mfront_interface'"),
    ],
)
def test_what_cannot_be_loaded_is_refused_with_the_reason(vm_umat, arguments, message):
    arguments = {"path": vm_umat, "parameters": [E, NU, SY, H], "state": [0.0], **arguments}
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        abstract_models.LibraryModel(arguments.pop("path"), **arguments)
