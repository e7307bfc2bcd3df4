"""abstract_records: Settings and Derivatives, and Elastoplastic.settings built on them."""

import copy
import pickle
import subprocess
import sys

import numpy as np
import pytest

import abstract
import abstract_records
from abstract_records import Derivatives, Settings

DEFAULTS = {
    "solver": "Explicit",
    "method": "ModifiedEuler",
    "FTOL": 1e-8,
    "LTOL": 1e-6,
    "STOL": 1e-4,
    "EPS": 1e-16,
    "DT_MIN": 1e-6,
    "MAXITS_PEG": 10,
    "MAXITS_YSC": 30,
    "NSUB": 10,
}
# A value different from the default for every field.
CHANGED = {
    "solver": "Implicit",
    "method": "RKDP",
    "FTOL": 1e-10,
    "LTOL": 1e-7,
    "STOL": 1e-5,
    "EPS": 1e-15,
    "DT_MIN": 1e-9,
    "MAXITS_PEG": 20,
    "MAXITS_YSC": 5,
    "NSUB": 3,
}


def fields(settings):
    return {name: getattr(settings, name) for name in DEFAULTS}


# ----------------------------------------------------------------------------------- Settings


def test_settings_defaults():
    settings = Settings()
    assert fields(settings) == DEFAULTS
    for name in ("MAXITS_PEG", "MAXITS_YSC", "NSUB"):
        assert type(getattr(settings, name)) is int
    for name in ("FTOL", "LTOL", "STOL", "EPS", "DT_MIN"):
        assert type(getattr(settings, name)) is float


@pytest.mark.parametrize("name", list(CHANGED))
def test_settings_keyword_sets_one_field(name):
    settings = Settings(**{name: CHANGED[name]})
    assert fields(settings) == {**DEFAULTS, name: CHANGED[name]}


def test_settings_all_keywords_and_attributes():
    assert fields(Settings(**CHANGED)) == CHANGED
    settings = Settings()
    for name, value in CHANGED.items():
        setattr(settings, name, value)
    assert fields(settings) == CHANGED


def test_settings_are_keyword_only():
    with pytest.raises(TypeError):
        Settings("Explicit")


@pytest.mark.parametrize(
    "name, value",
    [
        ("FTOL", "x"),
        ("DT_MIN", None),
        ("NSUB", 1.5),
        ("MAXITS_PEG", "10"),
        ("MAXITS_YSC", 2**31),
        ("solver", 1),
        ("method", None),
    ],
)
def test_settings_reject_wrong_types(name, value):
    with pytest.raises(TypeError):
        Settings(**{name: value})
    settings = Settings()
    with pytest.raises(TypeError):
        setattr(settings, name, value)
    assert fields(settings) == DEFAULTS


def test_settings_reject_unknown_keyword():
    with pytest.raises(TypeError):
        Settings(TOL=1e-3)


def test_settings_repr_shows_every_field():
    settings = Settings(**CHANGED)
    text = repr(settings)
    assert text.startswith("Settings(") and text.endswith(")")
    for name, value in CHANGED.items():
        assert f"{name}={value!r}" in text
    assert eval(text, {"Settings": Settings}) == settings
    assert repr(Settings()) == (
        "Settings(solver='Explicit', method='ModifiedEuler', FTOL=1e-08, LTOL=1e-06, STOL=0.0001, "
        "EPS=1e-16, DT_MIN=1e-06, MAXITS_PEG=10, MAXITS_YSC=30, NSUB=10)"
    )


@pytest.mark.parametrize("name", list(CHANGED))
def test_settings_equality(name):
    assert Settings() == Settings()
    assert not Settings() != Settings()
    other = Settings(**{name: CHANGED[name]})
    assert other != Settings()
    assert not other == Settings()


def test_settings_compare_unequal_to_other_types():
    assert Settings() != DEFAULTS
    assert not Settings() == 1
    with pytest.raises(TypeError):
        hash(Settings())  # mutable, so unhashable


@pytest.mark.parametrize(
    "duplicate",
    [copy.copy, copy.deepcopy, lambda s: pickle.loads(pickle.dumps(s))],
    ids=["copy", "deepcopy", "pickle"],
)
def test_settings_duplicates_are_equal_and_independent(duplicate):
    original = Settings(**CHANGED)
    twin = duplicate(original)
    assert type(twin) is Settings and twin is not original
    assert fields(twin) == CHANGED
    twin.method = "ModifiedEuler"
    twin.NSUB = 99
    assert fields(original) == CHANGED


@pytest.mark.parametrize(
    "state, error, message",
    [
        (("Explicit", "RKDP", 1e-9), RuntimeError, r"^Invalid state for Settings: expected 10 fields\.$"),
        (
            ("Explicit", "RKDP", "tight", 1e-6, 1e-4, 1e-16, 1e-6, 10, 30, 10),
            TypeError,
            r"^Invalid state for Settings: field FTOL must be a float, got 'tight' \(str\)\.$",
        ),
        (
            ("Explicit", "RKDP", 1e-9, 1e-6, 1e-4, 1e-16, 1e-6, 10, 30, 2.5),
            TypeError,
            r"^Invalid state for Settings: field NSUB must be an int, got 2\.5 \(float\)\.$",
        ),
        (
            (None, "RKDP", 1e-9, 1e-6, 1e-4, 1e-16, 1e-6, 10, 30, 10),
            TypeError,
            r"^Invalid state for Settings: field solver must be a str, got None \(NoneType\)\.$",
        ),
    ],
    ids=["length", "float", "int", "str"],
)
def test_settings_state_that_cannot_be_read_names_the_field(state, error, message):
    blank = Settings.__new__(Settings)
    with pytest.raises(error, match=message):
        blank.__setstate__(state)


# -------------------------------------------------------------------------------- Derivatives


def test_derivatives_defaults():
    d = Derivatives()
    for name in ("df_dsigma_prime", "dg_dsigma_prime"):
        value = getattr(d, name)
        assert value.dtype == np.float64 and value.shape == (3, 3)
        np.testing.assert_array_equal(value, np.zeros((3, 3)))
    for name in ("H_s", "B_s"):
        value = getattr(d, name)
        assert value.dtype == np.float64 and value.shape == (0,)


def test_derivatives_keywords():
    a = np.arange(9.0).reshape(3, 3)
    d = Derivatives(df_dsigma_prime=a, dg_dsigma_prime=(a + a.T).tolist(), H_s=[1, 2], B_s=np.array([[3.0], [4.0]]))
    np.testing.assert_array_equal(d.df_dsigma_prime, a)
    np.testing.assert_array_equal(d.dg_dsigma_prime, a + a.T)
    np.testing.assert_array_equal(d.H_s, [1.0, 2.0])
    np.testing.assert_array_equal(d.B_s, [3.0, 4.0])
    assert d.B_s.shape == (2,)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"df_dsigma_prime": np.zeros((2, 2))},
        {"dg_dsigma_prime": np.zeros(9)},
        {"H_s": np.zeros((2, 2))},
        {"B_s": "abc"},
        {"C_s": [1.0]},
    ],
)
def test_derivatives_reject_bad_arguments(kwargs):
    with pytest.raises(TypeError):
        Derivatives(**kwargs)


def test_derivatives_are_keyword_only():
    with pytest.raises(TypeError):
        Derivatives(np.zeros((3, 3)))


@pytest.mark.parametrize("name", ["df_dsigma_prime", "dg_dsigma_prime", "H_s", "B_s"])
def test_derivatives_attributes_are_copies(name):
    d = Derivatives(df_dsigma_prime=np.eye(3), dg_dsigma_prime=2 * np.eye(3), H_s=[1.0], B_s=[5.0])
    first = getattr(d, name)
    snapshot = first.copy()
    assert getattr(d, name) is not first
    first[...] = -7.0
    np.testing.assert_array_equal(getattr(d, name), snapshot)


def test_derivatives_reassigning_vector_leaves_old_array_valid():
    d = Derivatives(B_s=[1.0, 2.0])
    old = d.B_s
    d.B_s = np.arange(1000.0)
    d.H_s = [3.0]
    np.testing.assert_array_equal(old, [1.0, 2.0])
    np.testing.assert_array_equal(d.B_s, np.arange(1000.0))
    source = np.array([4.0, 5.0])
    d.H_s = source
    source[0] = 0.0
    np.testing.assert_array_equal(d.H_s, [4.0, 5.0])


def test_derivatives_repr():
    d = Derivatives(df_dsigma_prime=np.diag([1.0, 2.0, 3.0]), H_s=[0.5], B_s=[-1.0, 2.0])
    text = repr(d)
    assert text == (
        "Derivatives(df_dsigma_prime=[[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]], "
        "dg_dsigma_prime=[[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]], H_s=[0.5], B_s=[-1.0, 2.0])"
    )
    twin = eval(text, {"Derivatives": Derivatives})
    for name in ("df_dsigma_prime", "dg_dsigma_prime", "H_s", "B_s"):
        np.testing.assert_array_equal(getattr(twin, name), getattr(d, name))


@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy])
def test_derivatives_copies_are_independent(duplicate):
    d = Derivatives(H_s=[1.0, 2.0])
    twin = duplicate(d)
    twin.H_s = [9.0]
    np.testing.assert_array_equal(d.H_s, [1.0, 2.0])


# ----------------------------------------------------------------------- Elastoplastic.settings


@pytest.mark.parametrize("first, second", [("abstract_records", "abstract"), ("abstract", "abstract_records")])
def test_import_order(tmp_path, first, second):
    script = (
        f"import {first}, {second}\n"
        "import abstract_records as r\n"
        "m = abstract.Elastoplastic()\n"
        "s = m.settings\n"
        "assert type(s) is r.Settings and s == r.Settings()\n"
        "s.method = 'RKDP'\n"
        "s.NSUB = 4\n"
        "m.settings = s\n"
        "assert m.settings == r.Settings(method='RKDP', NSUB=4)\n"
    )
    subprocess.run([sys.executable, "-c", script], cwd=tmp_path, check=True, timeout=60)


@pytest.fixture
def model():
    return abstract.Elastoplastic()


def test_model_settings_start_at_defaults(model):
    settings = model.settings
    assert type(settings) is abstract_records.Settings
    assert fields(settings) == DEFAULTS


def test_settings_read_are_snapshots(model):
    settings = model.settings
    assert model.settings is not settings
    settings.FTOL = 1e-3
    settings.method = "RKDP"
    assert fields(model.settings) == DEFAULTS
    model.settings = settings
    assert fields(model.settings) == {**DEFAULTS, "FTOL": 1e-3, "method": "RKDP"}
    # The assigned object is copied in, not shared.
    settings.NSUB = 50
    assert model.settings.NSUB == DEFAULTS["NSUB"]


def test_assigned_settings_read_back_in_all_fields(model):
    model.settings = Settings(**CHANGED)
    assert fields(model.settings) == CHANGED
    assert fields(abstract.Elastoplastic().settings) == DEFAULTS  # per model, not shared


@pytest.mark.parametrize(
    "value", [None, 1, "Explicit", DEFAULTS, Derivatives()], ids=["None", "int", "str", "dict", "Derivatives"]
)
def test_assigning_non_settings_fails(model, value):
    model.settings = Settings(**CHANGED)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        model.settings = value
    assert fields(model.settings) == CHANGED
