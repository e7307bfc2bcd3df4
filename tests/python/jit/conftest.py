"""Compiled models need numba; their generated code and numba's cache go to a folder of the test
session, so the tests neither read an old cache nor leave one behind."""

import os

import pytest

pytest.importorskip("numba")


@pytest.fixture(scope="session", autouse=True)
def jit_cache(tmp_path_factory):
    folder = tmp_path_factory.mktemp("abstract_jit_cache")
    previous = os.environ.get("ABSTRACT_JIT_CACHE_DIR")
    os.environ["ABSTRACT_JIT_CACHE_DIR"] = str(folder)
    yield folder
    if previous is None:
        del os.environ["ABSTRACT_JIT_CACHE_DIR"]
    else:
        os.environ["ABSTRACT_JIT_CACHE_DIR"] = previous


@pytest.fixture(scope="session")
def mcc(jit_cache):
    """The compiled Modified Cam Clay (abstract_jit.models)."""
    import abstract_jit.models

    return abstract_jit.models.modified_cam_clay()


@pytest.fixture(scope="session")
def von_mises(jit_cache):
    """The compiled von Mises model with linear hardening."""
    import abstract_jit.models

    return abstract_jit.models.von_mises()
