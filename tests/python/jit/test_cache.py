"""numba's on-disk cache: a second process loads the compiled model instead of compiling it,
an edit of the model's module compiles it again, and nothing is written beside the model's
source (everything goes to the cache folder)."""
import json
import os
import subprocess
import sys
import textwrap

MODEL = '''
import math
from abstract_jit.formulas import isotropic_stiffness, stress_components

SCALE = {scale}


def f(sigma_prime, state, p):
    return SCALE * math.sqrt(stress_components(sigma_prime)[7]) - state[0]


def derivatives(sigma_prime, state, p, df, dg, H_s, B_s):
    B_s[0] = -p.H
    H_s[0] = p.H


def stiffness(sigma_prime, Delta_epsilon, p, D_e):
    return isotropic_stiffness(p.K, p.G, D_e)
'''

SCRIPT = '''
import json, sys, numpy as np
sys.path.insert(0, sys.argv[1])
import abstract_jit, user_model
d = abstract_jit.compile_model("Cached", parameters=["K", "G", "H"], state_variables=["sigma_y"],
                               yield_function=user_model.f, derivatives=user_model.derivatives,
                               elastic_stiffness=user_model.stiffness)
model = d(K=100.0, G=50.0, H=1.0, sigma_y=1.0)
print(json.dumps(dict(from_cache=d.from_cache, hits=d.cache_hits, seconds=d.compile_seconds,
                      f=model.compute_f(np.diag([3.0, 0.0, 0.0]), [1.0]))))
'''


def run(folder, cache):
    env = dict(os.environ, ABSTRACT_JIT_CACHE_DIR=str(cache), PYTHONDONTWRITEBYTECODE="1")
    out = subprocess.run([sys.executable, "-c", SCRIPT, str(folder)], env=env, capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_a_second_process_loads_the_compiled_model_from_the_cache(tmp_path):
    source, cache = tmp_path / "source", tmp_path / "cache"
    source.mkdir()
    (source / "user_model.py").write_text(textwrap.dedent(MODEL.format(scale=1.0)))
    first, second = run(source, cache), run(source, cache)
    assert not first["from_cache"] and first["hits"] == 0
    assert second["from_cache"] and second["hits"] == 3
    assert first["f"] == second["f"] == 2.0  # q = 3, sigma_y = 1
    assert list(cache.rglob("*.nbi")) and not list(source.rglob("*.nb*"))

    (source / "user_model.py").write_text(textwrap.dedent(MODEL.format(scale=2.0)))
    edited = run(source, cache)
    assert not edited["from_cache"] and edited["f"] == 5.0
