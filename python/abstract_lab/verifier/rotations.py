"""Rotations of Voigt stresses and strains, for the isotropy checks."""

from __future__ import annotations

import numpy as np
from numpy.typing import NDArray

from ..reference import tensor_to_voigt, voigt_to_tensor
from .limits import ISOTROPY_TOLERANCE

FloatArray = NDArray[np.float64]


def _rotate_stress(R: FloatArray, sigma: FloatArray) -> FloatArray:
    return tensor_to_voigt(R @ voigt_to_tensor(sigma) @ R.T)


def _rotate_strain(R: FloatArray, epsilon: FloatArray) -> FloatArray:
    """Rotates a Voigt strain with engineering shear strains (halved into the tensor, doubled back)."""
    e = np.asarray(epsilon, dtype=float).copy()
    e[3:] *= 0.5
    r = tensor_to_voigt(R @ voigt_to_tensor(e) @ R.T)
    r[3:] *= 2.0
    return r


def _stress_rotation_matrix(R: FloatArray) -> FloatArray:
    return np.column_stack([_rotate_stress(R, np.eye(6)[i]) for i in range(6)])


def _random_rotation(rng: np.random.Generator) -> FloatArray:
    Q, r = np.linalg.qr(rng.normal(size=(3, 3)))
    Q = np.asarray(Q * np.sign(np.diag(r)), dtype=float)
    if np.linalg.det(Q) < 0.0:
        Q[:, 0] = -Q[:, 0]
    return Q


def _isotropic_form(D: FloatArray) -> tuple[float, float, float] | None:
    """(normal diagonal, normal off-diagonal, shear diagonal) of a D_e written in the form of an
    isotropic stiffness (those three values, zeros elsewhere), None for any other D_e."""
    size = float(np.max(np.abs(D)))
    if size == 0.0:
        return None
    normal, off, shear = float(D[0, 0]), float(D[0, 1]), float(D[3, 3])
    form = np.full((3, 3), off)
    np.fill_diagonal(form, normal)
    expected = np.zeros((6, 6))
    expected[:3, :3] = form
    expected[3:, 3:] = shear * np.eye(3)
    if float(np.max(np.abs(D - expected))) > ISOTROPY_TOLERANCE * size or normal == off:
        return None
    return normal, off, shear
