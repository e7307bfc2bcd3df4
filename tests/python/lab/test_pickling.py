"""pickle and copy.deepcopy of models: a copy taken mid-path continues bit-identically."""

import copy
import pickle

import numpy as np
import pytest

import abstract
import abstract_models
import abstract_records
from abstract_lab import LinearElastic, ModifiedCamClay, drained_triaxial, undrained_triaxial


class Spring(abstract.Model):
    """A Python subclass of the root class with a state of its own."""

    def __init__(self, stiffness):
        super().__init__()
        self.stiffness = stiffness
        self.state = np.array([0.0])

    def get_state_variables(self):
        return self.state.copy()

    def set_state_variables(self, state):
        self.state = np.asarray(state, dtype=float).copy()


class LabelledCamClay(abstract_models.ModifiedCamClay):
    """A Python subclass of a native model: an attribute of its own and a redefined yield function."""

    def __init__(self, label, **parameters):
        super().__init__(**parameters)
        self.label = label
        self.f_calls = 0

    def compute_f(self, sigma_prime, state):
        self.f_calls += 1
        return super().compute_f(sigma_prime, state)


def python_cam_clay():
    model = ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0)
    model.settings = abstract_records.Settings(method="RKDP", STOL=1e-5)
    return model


def native_cam_clay():
    return abstract_models.ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)


def subclassed_native_cam_clay():
    return LabelledCamClay("clay A", M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)


def native_von_mises():
    return abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=200.0, H=1e4)


ROUND_TRIPS = {
    "pickle": lambda m: pickle.loads(pickle.dumps(m, protocol=pickle.HIGHEST_PROTOCOL)),
    "deepcopy": copy.deepcopy,
}


def _same_path(a, b):
    np.testing.assert_array_equal(a.stress, b.stress)
    np.testing.assert_array_equal(a.strain, b.strain)
    np.testing.assert_array_equal(a.state, b.state)


@pytest.mark.parametrize("round_trip", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
@pytest.mark.parametrize(
    "make, first, then, start",
    [
        (python_cam_clay, drained_triaxial, undrained_triaxial, 100.0),
        (native_cam_clay, drained_triaxial, undrained_triaxial, 100.0),
        (
            lambda: abstract_models.ModifiedCamClay(
                M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0, void_ratio="updated"
            ),
            drained_triaxial,
            undrained_triaxial,
            100.0,
        ),
        (native_von_mises, drained_triaxial, undrained_triaxial, 50.0),
        (subclassed_native_cam_clay, drained_triaxial, undrained_triaxial, 100.0),
        (lambda: LinearElastic(K=1e4, G=5e3), drained_triaxial, undrained_triaxial, 50.0),
    ],
    ids=[
        "python MCC",
        "native MCC",
        "native MCC, updated void ratio",
        "native von Mises",
        "python subclass of native MCC",
        "python linear elastic",
    ],
)
def test_copy_taken_mid_path_continues_bit_identically(make, first, then, start, round_trip):
    original = make()
    # Part-way into a plastic path: the copy has to carry the hardened state and the settings.
    first(original, 0.01, 20, sigma_prime_tilde=[start] * 3 + [0.0] * 3)
    clone = round_trip(original)
    assert type(clone) is type(original) and clone is not original
    assert clone.get_model_name() == original.get_model_name()
    assert clone.get_model_type() == original.get_model_type()
    np.testing.assert_array_equal(clone.get_state_variables(), original.get_state_variables())
    for name in ("p_prime", "q", "sigma_prime_tilde", "I_1", "J_2", "J_3"):
        np.testing.assert_array_equal(getattr(clone, name), getattr(original, name))
    if isinstance(original, abstract.Elastoplastic):
        assert repr(clone.settings) == repr(original.settings)
        assert clone.diagnostics.as_dict() == original.diagnostics.as_dict()
    if isinstance(original, LabelledCamClay):
        assert (clone.label, clone.f_calls) == ("clay A", original.f_calls) and original.f_calls > 0
    _same_path(then(clone, 0.02, 30), then(original, 0.02, 30))
    if isinstance(original, LabelledCamClay):  # the copy still calls the redefined method
        assert clone.f_calls == original.f_calls


@pytest.mark.parametrize("make", [python_cam_clay, native_cam_clay], ids=["python", "native"])
def test_pending_increment_and_solved_flag_are_carried(make):
    model = make()
    model.set_sigma_prime_tilde(np.array([150.0, 100.0, 100.0, 0.0, 0.0, 0.0]))
    model.set_Delta_epsilon_tilde(np.array([2e-3, -1e-3, -1e-3, 0.0, 0.0, 0.0]))
    pending = copy.deepcopy(model)
    model.solve()
    pending.solve()
    np.testing.assert_array_equal(pending.sigma_prime_tilde, model.sigma_prime_tilde)
    np.testing.assert_array_equal(pending.get_state_variables(), model.get_state_variables())
    solved = pickle.loads(pickle.dumps(model))
    solved.solve()  # already solved: a second call changes nothing, as for the original
    np.testing.assert_array_equal(solved.sigma_prime_tilde, model.sigma_prime_tilde)


def test_python_subclass_of_model_keeps_its_attributes_and_is_independent():
    spring = Spring(3.0)
    spring.set_model_name("spring")
    spring.set_sigma_prime_tilde(np.array([1.0, 2.0, 3.0, 0.5, 0.0, 0.0]))
    spring.set_state_variables([7.0])
    clone = copy.deepcopy(spring)
    assert (clone.stiffness, clone.get_model_name(), clone.q) == (3.0, "spring", spring.q)
    clone.set_state_variables([1.0])
    assert spring.get_state_variables()[0] == 7.0  # no shared arrays


def test_unpickling_leaves_the_log_severity_alone(log_records):
    probe = python_cam_clay()
    blobs = [pickle.dumps(native_cam_clay()), pickle.dumps(python_cam_clay())]
    abstract.Model().initialise_log("info")
    for blob in blobs:  # each builds a model, which would otherwise reset the log to "none"
        pickle.loads(blob)
    probe.check_inputs("probe", 1, 1, 1, 1)  # logs at info
    assert (
        "INFO",
        "Model::check_inputs",
        "probe model instantiated with 1 parameters and 1 state variables.",
    ) in log_records()


def test_a_state_of_another_layout_is_refused_clearly():
    blank = abstract_models.ModifiedCamClay.__new__(abstract_models.ModifiedCamClay)
    with pytest.raises(
        RuntimeError,
        match="Cannot unpickle ModifiedCamClay: expected a state of layout version 2 with 6 items, got 3 items",
    ):
        blank.__setstate__((99, (), None))


def mid_path(model):
    model.set_sigma_prime_tilde(np.array([150.0, 100.0, 100.0, 0.0, 0.0, 0.0]))
    model.set_Delta_epsilon_tilde(np.array([2e-3, -1e-3, -1e-3, 0.0, 0.0, 0.0]))
    model.solve()
    model.set_Delta_epsilon_tilde(np.array([1e-3, -5e-4, -5e-4, 0.0, 0.0, 0.0]))
    return model


# The first layout grouped these fields of the base state in tuples.
VERSION_1_GROUPS = {
    "invariants": ("I_1", "I_2", "I_3", "J_1", "J_2", "J_3"),
    "p_q": ("p_prime", "p_prime_shifted", "q", "equivalent_stress", "max_shear_stress"),
    "principal": ("sigma_1", "sigma_2", "sigma_3", "principal_stress_matrix", "principal_directions"),
    "lode": ("theta_c", "theta_s", "theta_s_bar"),
}


@pytest.mark.parametrize("make", [native_cam_clay, python_cam_clay], ids=["native", "python"])
def test_a_state_of_the_first_layout_still_loads(make):
    model = mid_path(make())
    state = model.__getstate__()
    base = dict(state[-2] if len(state) == 6 else state[1])
    for group, names in VERSION_1_GROUPS.items():
        base[group] = tuple(base.pop(name) for name in names)
    old = (1, *state[1:-2], base, state[-1]) if len(state) == 6 else (1, base, state[2])
    clone = type(model).__new__(type(model))
    clone.__setstate__(old)
    model.solve()
    clone.solve()
    np.testing.assert_array_equal(clone.sigma_prime_tilde, model.sigma_prime_tilde)
    assert (clone.I_2, clone.J_3, clone.settings) == (model.I_2, model.J_3, model.settings)


@pytest.mark.parametrize(
    "field, value, error, message",
    [
        (
            "sigma_prime_tilde",
            "stress",
            TypeError,
            r"field sigma_prime_tilde must be an array of 6 floats, got 'stress' \(str\)",
        ),
        ("I_1", None, TypeError, r"field I_1 must be a float, got None \(NoneType\)"),
        ("solved", 1, TypeError, r"field solved must be a bool, got 1 \(int\)"),
        ("D_e", np.zeros((3, 3)), TypeError, r"field D_e must be a 6x6 array of floats"),
        ("q", KeyError, RuntimeError, r"the state has no field q\."),
    ],
    ids=["array", "float", "bool", "shape", "missing"],
)
def test_a_malformed_base_state_names_the_field(field, value, error, message):
    state = list(mid_path(native_cam_clay()).__getstate__())
    base = dict(state[4])
    if value is KeyError:
        del base[field]
    else:
        base[field] = value
    state[4] = base
    blank = abstract_models.ModifiedCamClay.__new__(abstract_models.ModifiedCamClay)
    with pytest.raises(error, match=rf"^Cannot unpickle ModifiedCamClay: {message}"):
        blank.__setstate__(tuple(state))


@pytest.mark.parametrize(
    "index, value, message",
    [
        (
            1,
            (2e5, 0.3, "yield", 0.0),
            r"Cannot unpickle VonMises: field sigma_y must be a float, got 'yield' \(str\)\.$",
        ),
        (1, (2e5, 0.3), r"Cannot unpickle VonMises: expected 4 parameters \(E, nu, sigma_y, H\), got 2\.$"),
        (2, "state", r"Cannot unpickle VonMises: field state must be an array of floats, got 'state' \(str\)\.$"),
        (3, (False, 1.5, 0), r"Cannot unpickle VonMises: field counters\.calls must be an int, got 1\.5 \(float\)\.$"),
    ],
    ids=["parameter", "parameter count", "state", "counters"],
)
def test_malformed_native_parts_name_the_field(index, value, message):
    state = list(native_von_mises().__getstate__())
    state[index] = value
    blank = abstract_models.VonMises.__new__(abstract_models.VonMises)
    with pytest.raises((TypeError, RuntimeError), match=message):
        blank.__setstate__(tuple(state))


@pytest.mark.parametrize(
    "parameters, error, message",
    [
        (
            (1.2, 0.2, 0.05, 0.3, 0.0, 1.1, 200.0, "yes"),
            TypeError,
            r"field updated_void_ratio must be a bool, got 'yes' \(str\)\.$",
        ),
        (
            (1.2, 0.2, 0.05, 0.3, 0.0, 1.1, 200.0, True, 0.0),
            RuntimeError,
            r"expected 8 parameters \(M, lambda, kappa, nu, G, e0, pc, updated_void_ratio\), got 9\.$",
        ),
    ],
    ids=["flag", "count"],
)
def test_malformed_cam_clay_parameters_name_the_field(parameters, error, message):
    state = list(native_cam_clay().__getstate__())
    state[1] = parameters
    blank = abstract_models.ModifiedCamClay.__new__(abstract_models.ModifiedCamClay)
    with pytest.raises(error, match=rf"^Cannot unpickle ModifiedCamClay: {message}"):
        blank.__setstate__(tuple(state))


def test_a_cam_clay_pickle_without_the_void_ratio_flag_loads_with_a_fixed_void_ratio():
    model = mid_path(native_cam_clay())
    state = list(model.__getstate__())
    assert state[1][7] is False
    state[1] = state[1][:7]
    blank = abstract_models.ModifiedCamClay.__new__(abstract_models.ModifiedCamClay)
    blank.__setstate__(tuple(state))
    assert blank.__getstate__()[1] == model.__getstate__()[1]
    np.testing.assert_array_equal(blank.get_state_variables(), model.get_state_variables())


def test_malformed_settings_and_diagnostics_in_a_pickle_name_the_record_and_field():
    state = list(python_cam_clay().__getstate__())
    base = dict(state[1])
    base["settings"] = ("Explicit", "RKDP", "tight", *base["settings"][3:])
    state[1] = base
    blank = ModifiedCamClay.__new__(ModifiedCamClay)
    with pytest.raises(TypeError, match=r"^Invalid state for Settings: field FTOL must be a float, got 'tight'"):
        blank.__setstate__(tuple(state))
    base["settings"] = python_cam_clay().settings.__getstate__()
    base["diagnostics"] = (1.0, False, 0, 0, 0)
    with pytest.raises(RuntimeError, match=r"^Invalid state for SolveDiagnostics: expected 6 fields\.$"):
        blank.__setstate__(tuple(state))


def _native_models():
    return [
        abstract.Model(),
        abstract_records.Settings(STOL=1e-7),
        abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e3),
        LabelledCamClay("clay", M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0),
    ]


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_and_a_direct_reduce_work(protocol):
    # Protocols 0 and 1 (and a direct __reduce__ call) took copyreg's path, which called the
    # pybind11 base type on the object and aborted the process.
    for original in _native_models():
        restored = pickle.loads(pickle.dumps(original, protocol=protocol))
        assert type(restored) is type(original)
        assert pickle.dumps(restored, protocol=4) == pickle.dumps(original, protocol=4)
        assert callable(original.__reduce__()[0])
    assert restored.label == "clay"


def test_records_without_pickling_refuse_it_at_every_protocol():
    diagnostics = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0).diagnostics
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match="cannot pickle 'SolveDiagnostics' object"):
            pickle.dumps(diagnostics, protocol=protocol)
    with pytest.raises(TypeError, match="cannot pickle 'SolveDiagnostics' object"):
        diagnostics.__reduce__()
