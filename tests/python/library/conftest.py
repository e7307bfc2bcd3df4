"""Shared libraries compiled for the library-model tests: the Fortran von Mises UMAT and UDSM
beside this file and a small C UMAT that misbehaves on purpose; the MFront behaviours of the ogs
wheel."""

import shutil
import subprocess
from pathlib import Path

import pytest

HERE = Path(__file__).parent

# A UMAT in C (the C symbol umat_): elastic (PROPS: E, nu) unless told to misbehave by PROPS(3):
# 1 asks for a smaller increment (PNEWDT = 0.25) once |DSTRAN| exceeds PROPS(4); 2 returns NaN
# there; 3 writes 99 into every state variable it is handed, whatever the outcome; 4 returns half
# the stiffness it integrates with as its tangent; 5 counts in `overlaps` the calls that found
# another call running (it holds each call for a few microseconds).
FAULTY_UMAT = r"""
#include <math.h>
#include <stdatomic.h>
#include <stddef.h>
atomic_int running = 0;
atomic_int overlaps = 0;
void umat_(double* stress, double* statev, double* ddsdde, double* sse, double* spd, double* scd, double* rpl,
           double* ddsddt, double* drplde, double* drpldt, double* stran, double* dstran, double* time,
           double* dtime, double* temp, double* dtemp, double* predef, double* dpred, char* cmname, int* ndi,
           int* nshr, int* ntens, int* nstatv, double* props, int* nprops, double* coords, double* drot,
           double* pnewdt, double* celent, double* dfgrd0, double* dfgrd1, int* noel, int* npt, int* layer,
           int* kspt, int* kstep, int* kinc, size_t cmname_length) {
  double E = props[0], nu = props[1], mode = props[2], limit = props[3];
  double lam = E * nu / ((1 + nu) * (1 - 2 * nu)), G = E / (2 * (1 + nu)), size = 0;
  for (int i = 0; i < 36; ++i) ddsdde[i] = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ddsdde[i + 6 * j] = lam;
    ddsdde[i + 6 * i] = lam + 2 * G;
    ddsdde[i + 3 + 6 * (i + 3)] = G;
  }
  for (int i = 0; i < 6; ++i) size = fmax(size, fabs(dstran[i]));
  if (mode == 3) for (int i = 0; i < *nstatv; ++i) statev[i] = 99;
  if (mode == 1 && size > limit) { *pnewdt = 0.25; return; }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) stress[i] += ddsdde[i + 6 * j] * dstran[j];
  if (mode == 2 && size > limit) stress[0] = NAN;
  if (mode == 4) for (int i = 0; i < 36; ++i) ddsdde[i] *= 0.5;
  if (mode == 5) {
    if (atomic_fetch_add(&running, 1) > 0) atomic_fetch_add(&overlaps, 1);
    for (volatile int spin = 0; spin < 20000; ++spin) {}
    atomic_fetch_sub(&running, 1);
  }
}
"""


def gfortran_library(tmp_path_factory, name, *sources):
    """The Fortran sources beside this file compiled into the shared library `name`."""
    if shutil.which("gfortran") is None:
        pytest.skip("gfortran is not installed (make installs it with the Debian packages)")
    out = tmp_path_factory.mktemp("libraries") / name
    subprocess.run(
        ["gfortran", "-shared", "-fPIC", "-O2", "-o", str(out), *(str(HERE / s) for s in sources)], check=True
    )
    return str(out)


@pytest.fixture(scope="session")
def vm_umat(tmp_path_factory):
    """The Fortran von Mises UMAT, compiled with gfortran."""
    return gfortran_library(tmp_path_factory, "libvm_umat.so", "vm_return.f90", "vm_umat.f90")


@pytest.fixture(scope="session")
def faulty_umat(tmp_path_factory):
    """The C UMAT that fails on purpose."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler")
    directory = tmp_path_factory.mktemp("libraries")
    (directory / "faulty.c").write_text(FAULTY_UMAT)
    out = directory / "libfaulty_umat.so"
    subprocess.run(
        [compiler, "-shared", "-fPIC", "-O2", "-o", str(out), str(directory / "faulty.c"), "-lm"], check=True
    )
    return str(out)


@pytest.fixture(scope="session")
def ogs_library():
    """The MFront behaviours shipped with OpenGeoSys (the optional `import` extra installs ogs)."""
    pytest.importorskip("ogs")
    from abstract_lab.libraries import ogs_mfront_library

    return ogs_mfront_library()


@pytest.fixture(scope="session")
def vm_udsm(tmp_path_factory):
    """The Fortran UDSM of two models, compiled with gfortran."""
    return gfortran_library(tmp_path_factory, "libvm_udsm.so", "vm_return.f90", "vm_udsm.f90")
