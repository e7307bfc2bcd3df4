"""numba's on-disk cache: a second process loads the compiled model instead of compiling it; the
key follows everything the compiled code depends on (the model's module, helpers and constants
in other modules), so an edit anywhere compiles again; a damaged or mismatched entry and a
folder that cannot be written give a warning naming the folder and a model compiled without
them; nothing is written beside the model's source."""

import importlib
import json
import os
import re
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import abstract_jit
from abstract_jit.compile import _Plan

MODEL = """
import math
import constants
from abstract_jit.formulas import isotropic_stiffness, stress_components
from constants import OFFSET
from helpers import hardening


def f(sigma_prime, state, p):
    return constants.SCALE * math.sqrt(stress_components(sigma_prime)[7]) - state[0] + OFFSET


def derivatives(sigma_prime, state, p, df, dg, H_s, B_s):
    B_s[0] = -hardening(p.H)
    H_s[0] = hardening(p.H)


def stiffness(sigma_prime, Delta_epsilon, p, D_e):
    return isotropic_stiffness(p.K, p.G, D_e)
"""
CONSTANTS = "SCALE = {scale}\nOFFSET = {offset}\n"
HELPERS = """
import numba


@numba.njit
def _twice(x):
    return {factor} * x


def hardening(H):
    return _twice(H)
"""

SCRIPT = """
import json, sys, numpy as np
sys.path.insert(0, sys.argv[1])
import abstract_jit, user_model
d = abstract_jit.compile_model("Cached", parameters=["K", "G", "H"], state_variables=["sigma_y"],
                               yield_function=user_model.f, derivatives=user_model.derivatives,
                               elastic_stiffness=user_model.stiffness)
model = d(K=100.0, G=50.0, H=1.0, sigma_y=1.0)
print(json.dumps(dict(from_cache=d.from_cache, hits=d.cache_hits, seconds=d.compile_seconds,
                      f=model.compute_f(np.diag([3.0, 0.0, 0.0]), [1.0]))))
"""


def write_sources(folder, scale=1.0, offset=0.0, factor=1.0, model=MODEL):
    folder.mkdir(exist_ok=True)
    (folder / "user_model.py").write_text(textwrap.dedent(model))
    (folder / "constants.py").write_text(CONSTANTS.format(scale=scale, offset=offset))
    (folder / "helpers.py").write_text(textwrap.dedent(HELPERS.format(factor=factor)))


def run(folder, cache):
    env = dict(os.environ, ABSTRACT_JIT_CACHE_DIR=str(cache), PYTHONDONTWRITEBYTECODE="1")
    out = subprocess.run(
        [sys.executable, "-c", SCRIPT, str(folder)], env=env, capture_output=True, text=True, check=True
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_a_second_process_loads_the_compiled_model_and_an_edited_constant_elsewhere_compiles_again(tmp_path):
    source, cache = tmp_path / "source", tmp_path / "cache"
    write_sources(source)
    first, second = run(source, cache), run(source, cache)
    assert not first["from_cache"] and first["hits"] == 0
    assert second["from_cache"] and second["hits"] == 3
    assert first["f"] == second["f"] == 2.0  # q = 3, sigma_y = 1
    assert list(cache.rglob("*.nbi")) and not list(source.rglob("*.nb*"))

    # A constant of another module, read as constants.SCALE: the old code would give 2.0 again.
    write_sources(source, scale=2.0)
    edited = run(source, cache)
    assert not edited["from_cache"] and edited["f"] == 5.0


@pytest.mark.parametrize(
    "edit",
    [
        dict(scale=2.0),  # constants.SCALE, read through the module
        dict(offset=1.0),  # from constants import OFFSET
        dict(factor=3.0),  # the body of a numba.njit helper called by a helper in another module
        dict(model=MODEL.replace("state[0] + OFFSET", "state[0] - OFFSET")),  # the model's own module
    ],
)
def test_the_cache_key_follows_every_dependency(tmp_path, monkeypatch, edit):
    source = tmp_path / "source"
    write_sources(source)
    monkeypatch.setattr(sys, "dont_write_bytecode", True)  # bytecode of an edit in the same second is stale
    monkeypatch.syspath_prepend(str(source))
    for name in ("user_model", "constants", "helpers"):
        sys.modules.pop(name, None)

    def digest():
        for name in ("constants", "helpers", "user_model"):  # as a new process imports them
            importlib.reload(importlib.import_module(name))
        user_model = sys.modules["user_model"]
        return _Plan(
            "Cached",
            parameters=["K", "G", "H"],
            state_variables=["sigma_y"],
            yield_function=user_model.f,
            derivatives=user_model.derivatives,
            elastic_stiffness=user_model.stiffness,
        ).digest

    before = digest()
    assert digest() == before  # the same sources give the same key
    write_sources(source, **edit)
    assert digest() != before
    for name in ("user_model", "constants", "helpers"):
        sys.modules.pop(name, None)


# A model small enough to compile quickly, for the cache's failure modes.
def tiny_f(sigma_prime, state, p):
    return sigma_prime[0, 0] - state[0]


def tiny_derivatives(sigma_prime, state, p, df, dg, H_s, B_s):
    df[0, 0] = 1.0
    dg[0, 0] = 1.0


def tiny_stiffness(sigma_prime, Delta_epsilon, p, D_e):
    for i in range(6):
        D_e[i, i] = p.E


def tiny(**options):
    definition = abstract_jit.compile_model(
        "Tiny",
        parameters=["E"],
        state_variables=["y"],
        yield_function=tiny_f,
        derivatives=tiny_derivatives,
        elastic_stiffness=tiny_stiffness,
        **options,
    )
    assert definition(E=10.0, y=1.0).compute_f(np.diag([3.0, 0.0, 0.0]), [1.0]) == 2.0
    return definition


def test_damaged_entries_and_unusable_folders_give_a_warning_and_a_working_model(tmp_path):
    folder = tmp_path / "cache"
    clear = rf"To clear the cache, delete the folder {re.escape(str(folder))}"
    first = tiny(cache_dir=folder)
    assert not first.from_cache and first.source_path.parent == folder

    # Truncated entries (an interrupted write, a full disk): compiled again, the entries removed.
    for entry in (folder / "__pycache__").glob("*.nb*"):
        entry.write_bytes(entry.read_bytes()[:40])
    with pytest.warns(
        abstract_jit.CacheWarning,
        match=rf"compile cache entry of Tiny \(compute_\w+\) in "
        rf"{re.escape(str(folder))} is damaged .*removed.*{clear}",
    ):
        damaged = tiny(cache_dir=folder)
    assert not damaged.from_cache

    # Generated entry points that differ from the definition's: written again (and so compiled
    # again, numba's entries of the old text being removed); checked before numba runs.
    first.source_path.write_text(first.source_path.read_text() + "\nSCALE = 2\n")
    plan = _Plan(
        "Tiny",
        parameters=["E"],
        state_variables=["y"],
        yield_function=tiny_f,
        derivatives=tiny_derivatives,
        elastic_stiffness=tiny_stiffness,
        cache_dir=folder,
    )
    with pytest.warns(
        abstract_jit.CacheWarning,
        match=rf"entry points of Tiny in the compile cache folder "
        rf"{re.escape(str(folder))} do not match .*{clear}",
    ):
        assert plan._write_module() == first.source_path
    assert first.source_path.read_text() == plan.text

    # A folder that cannot be made: compiled without the cache, in memory.
    blocked = tmp_path / "a_file" / "cache"
    (tmp_path / "a_file").write_text("not a folder")
    with pytest.warns(
        abstract_jit.CacheWarning,
        match=rf"The compile cache folder {re.escape(str(blocked))} cannot "
        r"be used \(.*\): Tiny is compiled without the cache\.",
    ):
        assert tiny(cache_dir=blocked).source_path is None
    with warnings.catch_warnings():  # and without the cache, the folder is not even looked at
        warnings.simplefilter("error")
        assert tiny(cache_dir=blocked, cache=False).source_path is None
