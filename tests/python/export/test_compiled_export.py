"""A compiled (abstract_jit) model exported from the machine code numba made of its Python
functions: the library needs no Python, and computes what the model computes in Python."""

import math
import subprocess

import numpy as np
import pytest

pytest.importorskip("numba")

from export_paths import ACTIVE_3D, ACTIVE_PLANE_STRAIN, UDSM_ORDER, cyclic_path, reference, relative_error  # noqa: E402
from hosts import run_udsm, run_umat  # noqa: E402

import abstract_export  # noqa: E402
import abstract_jit  # noqa: E402
import abstract_jit.models  # noqa: E402


@pytest.fixture(scope="module")
def compiled_mcc():
    return abstract_jit.models.modified_cam_clay(cache=False)


def make_mcc(definition):
    return lambda: definition(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)


@pytest.fixture(scope="module")
def compiled_library(compiled_mcc, tmp_path_factory):
    path = tmp_path_factory.mktemp("compiled") / "libcompiled_mcc.so"
    abstract_export.export(make_mcc(compiled_mcc)(), path, interface=["umat", "udsm"])
    return path


def test_library_needs_no_python(compiled_library):
    needed = subprocess.run(["ldd", str(compiled_library)], capture_output=True, text=True, check=True).stdout
    assert "python" not in needed.lower() and "numba" not in needed.lower()
    described = abstract_export.info(compiled_library)["models"][0]
    assert described["type"] == "ModifiedCamClay"
    assert list(described["parameters"]) == ["M", "lambda_", "kappa", "nu", "G", "e0"]


@pytest.mark.parametrize("plane_strain", [False, True], ids=["3d", "plane_strain"])
def test_umat_equals_the_compiled_model_in_python(drivers, compiled_mcc, compiled_library, plane_strain):
    increments = cyclic_path(plane_strain, 1e-3)
    start = [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]
    stresses, states, tangents = reference(
        make_mcc(compiled_mcc), start, increments, ACTIVE_PLANE_STRAIN if plane_strain else ACTIVE_3D
    )
    n = 4 if plane_strain else 6
    got, got_state, got_tangent, pnewdt = run_umat(
        drivers["umat"], compiled_library, -np.asarray(start[:n]), [200.0, 0.0], -increments[:, :n], nshr=n - 3
    )
    assert pnewdt == [1.0] * len(increments)
    assert relative_error(got, -stresses[1:, :n]) < 1e-12
    assert relative_error(got_state[:, :1], states[1:]) < 1e-12
    assert relative_error(got_tangent, tangents[:, :n, :n]) < 1e-12


def test_udsm_equals_the_compiled_model_in_python(drivers, compiled_mcc, compiled_library):
    increments = cyclic_path(False, 1e-3)
    start = [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]
    stresses, states, tangents = reference(make_mcc(compiled_mcc), start, increments, ACTIVE_3D)
    _, got, got_state, got_tangent, _, aborts = run_udsm(
        drivers["udsm"], compiled_library, -np.asarray(start)[UDSM_ORDER], -increments[:, UDSM_ORDER]
    )
    assert aborts == [0] * len(increments)
    assert relative_error(got, -stresses[1:, UDSM_ORDER]) < 1e-12
    assert relative_error(got_tangent, tangents[:, UDSM_ORDER][:, :, UDSM_ORDER]) < 1e-12


def capped_f(sigma, state, p):
    # An exception in compiled code past a stress of 150: the library reports a failed increment.
    if sigma[0, 0] > 150.0:
        raise ValueError("beyond what this model knows")
    return math.sqrt(abstract_jit.stress_components(sigma)[7]) - state[0]


def capped_derivatives(sigma, state, p, df, dg, H_s, B_s):
    xx, yy, zz, xy, xz, yz, p_mean, q2 = abstract_jit.stress_components(sigma)
    n = 1.5 / math.sqrt(q2)
    df[:, :] = n * np.array(
        [[xx - p_mean, 2 * xy, 2 * xz], [2 * xy, yy - p_mean, 2 * yz], [2 * xz, 2 * yz, zz - p_mean]]
    )
    dg[:, :] = df
    H_s[0] = p.H
    B_s[0] = -p.H


def capped_stiffness(sigma, Delta_epsilon, p, D_e):
    return abstract_jit.isotropic_stiffness(p.E / (3 - 6 * p.nu), p.E / (2 + 2 * p.nu), D_e)


def test_exception_in_compiled_code_is_a_failed_increment(drivers, tmp_path):
    definition = abstract_jit.compile_model(
        "Capped",
        parameters=["E", "nu", "H"],
        state_variables=["sigma_y"],
        yield_function=capped_f,
        derivatives=capped_derivatives,
        elastic_stiffness=capped_stiffness,
        cache=False,
    )
    path = tmp_path / "libcapped.so"
    abstract_export.export(definition(E=2e5, nu=0.3, H=1e4, sigma_y=1e6), path)
    # Compression of 100 per increment in xx (ours): the second increment passes 150.
    d = [[-100.0 / 2.6923076923076923e5, 0, 0, 0, 0, 0]] * 3
    stress, state, _, pnewdt = run_umat(drivers["umat"], path, np.zeros(6), [1e6, 0.0], d)
    assert pnewdt[0] == 1.0 and pnewdt[1] < 1.0
    assert state[0, 1] == 0.0 and state[1, 1] == 1.0
    np.testing.assert_array_equal(stress[1], stress[0])


def test_definition_loaded_from_numbas_cache_exports_the_same_code(drivers, compiled_library, tmp_path):
    # The first compile fills the cache; the second loads from it, which keeps no LLVM module:
    # the export compiles the same functions again and links the same machine code.
    abstract_jit.models.modified_cam_clay(cache_dir=tmp_path / "cache")
    cached = abstract_jit.models.modified_cam_clay(cache_dir=tmp_path / "cache")
    assert cached.from_cache
    path = tmp_path / "libcached.so"
    abstract_export.export(make_mcc(cached)(), path)
    increments = -cyclic_path(False, 1e-3)
    start = [-100.0, -100.0, -100.0, 0.0, 0.0, 0.0]
    first = run_umat(drivers["umat"], compiled_library, start, [200.0, 0.0], increments)
    second = run_umat(drivers["umat"], path, start, [200.0, 0.0], increments)
    for a, b in zip(first[:3], second[:3]):
        np.testing.assert_array_equal(a, b)
