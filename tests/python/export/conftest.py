"""Fixtures of the export tests: our C hosts of the UMAT and UDSM interfaces, compiled once,
the exported libraries they load, and the runs of a path through them."""

import shutil
import subprocess
from pathlib import Path

import pytest

import abstract  # noqa: F401  (the base classes first)
import abstract_export

DRIVERS = Path(__file__).resolve().parents[2] / "drivers"


@pytest.fixture(scope="session")
def drivers(tmp_path_factory):
    """The compiled C hosts: {"umat": path, "udsm": path}."""
    cc = shutil.which("gcc") or shutil.which("cc")
    if cc is None:
        pytest.fail("the export tests need a C compiler (gcc) for their host drivers")
    out = tmp_path_factory.mktemp("drivers")
    built = {}
    for name in ("umat", "udsm"):
        target = out / f"{name}_driver"
        subprocess.run(
            [cc, "-O2", "-Wall", "-Werror", "-o", str(target), str(DRIVERS / f"{name}_driver.c"), "-ldl", "-lpthread"],
            check=True,
        )
        built[name] = target
    return built


from hosts import cam_clay, implicit_cam_clay, von_mises


@pytest.fixture(scope="session")
def libraries(tmp_path_factory):
    """Exported libraries, by name, both interfaces in each."""
    out = tmp_path_factory.mktemp("libraries")
    made = {}
    for name, model, options in [
        ("mcc", cam_clay(), {}),
        ("mcc_props", cam_clay(), {"parameters": "props"}),
        ("mcc_updated", cam_clay(void_ratio="updated"), {}),
        ("mcc_implicit", implicit_cam_clay(), {}),
        ("vm", von_mises(), {}),
        ("vm_kratos", von_mises(), {"umat_order": "kratos"}),
    ]:
        path = out / f"lib{name}.so"
        abstract_export.export(model, path, interface=["umat", "udsm"], **options)
        made[name] = path
    return made
