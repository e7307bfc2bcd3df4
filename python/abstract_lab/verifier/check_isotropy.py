"""The isotropy check of a verification (``isotropy``)."""

from __future__ import annotations

import math

import numpy as np

from .limits import FAILED, ISOTROPY_TOLERANCE, NOT_APPLICABLE, PASSED, ROTATION_FACTOR
from .report import CheckResult, _vector
from .rotations import _isotropic_form, _random_rotation, _rotate_strain, _rotate_stress, _stress_rotation_matrix
from .sampling import Sampler, _integration_error


def check(v: Sampler) -> None:
    """For an isotropic model, rotating the stress and the increment rotates the result; records
    ``isotropy``."""
    declared = v.isotropic
    attribute = getattr(v.model, "isotropic", None)
    if declared is None and isinstance(attribute, bool):
        declared = attribute
    if declared is False:
        how = "isotropic=False" if v.isotropic is False else "the model's attribute isotropic = False"
        v.checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE, f"declared anisotropic ({how})")
        return
    indices = [i for i, s in enumerate(v.states) if s.kind in ("surface", "plastic", "interior")][: v.cases(6)]
    variant, worst_variance = None, 0.0
    # A D_e written in the form of an isotropic stiffness (one value on the normal diagonal, one
    # off it, one on the shear diagonal) at every state is meant to be isotropic: unless the
    # model is declared anisotropic, it must rotate with the stress.
    form_variant, isotropic_form = None, bool(indices)
    for index in indices:
        sigma, k = v.state_record(index)
        R = _random_rotation(v.rng)
        Q = _stress_rotation_matrix(R)
        rotated = _rotate_stress(R, sigma)
        f_change = abs(v.f(rotated, k) - v.f(sigma, k)) / v.f_scale
        try:
            D, D_rotated = v.D_e(sigma, k), v.D_e(rotated, k)
        except Exception:  # reported by the elasticity check
            isotropic_form = False
            continue
        if not (math.isfinite(f_change) and np.all(np.isfinite(D)) and np.all(np.isfinite(D_rotated))):
            isotropic_form = False
            continue
        D_change = float(np.max(np.abs(D_rotated - Q @ D @ Q.T))) / max(float(np.max(np.abs(D))), 1e-300)
        form = _isotropic_form(D)
        isotropic_form = isotropic_form and form is not None
        if form is not None and D_change > ISOTROPY_TOLERANCE and (form_variant is None or D_change > form_variant[1]):
            form_variant = (index, D_change, form)
        variance = max(f_change, D_change)
        if variance > ISOTROPY_TOLERANCE and variance > worst_variance:
            worst_variance = variance
            variant = (index, "f" if f_change > ISOTROPY_TOLERANCE else "D_e", variance)
    if form_variant is not None and declared is None and isotropic_form:
        index, value, (normal, off, shear) = form_variant
        G = 0.5 * (normal - off)
        v.checks["isotropy"] = CheckResult(
            "isotropy",
            FAILED,
            "D_e has the form of an isotropic stiffness but is not invariant under a rotation of the stress",
            worst=v.worst_at(
                index,
                value,
                ISOTROPY_TOLERANCE,
                "relative change of D_e under a rotation",
                f"the shear diagonal holds {shear:.6g}, {shear / G:.4g} times G = (D_e[0, 0] - D_e[0, 1]) / 2 = "
                f"{G:.6g}",
            ),
            hint=(
                "the shear diagonal of D_e does not hold G = (D_e[0, 0] - D_e[0, 1]) / 2: with engineering shear "
                "strains it holds G, not 2G (pass isotropic=False for a material of cubic symmetry)"
            ),
            failing=[index],
        )
        return
    if variant is not None:
        index, which, value = variant
        if declared is None:
            reason = (
                f"{which} changes when the stress is rotated (an anisotropic model; pass isotropic=True "
                "if it should be isotropic)"
            )
            if which == "D_e":
                reason += (
                    "; if the elasticity is meant to be isotropic, note that with engineering shear "
                    "strains the shear diagonal of D_e holds G, not 2G"
                )
            v.checks["isotropy"] = CheckResult("isotropy", NOT_APPLICABLE, reason)
        else:
            v.checks["isotropy"] = CheckResult(
                "isotropy",
                FAILED,
                f"{which} is not invariant under a rotation of the stress",
                worst=v.worst_at(index, value, ISOTROPY_TOLERANCE, f"relative change of {which} under a rotation"),
                hint=(
                    "declared isotropic, but "
                    + (
                        "f depends on the orientation of the stress"
                        if which == "f"
                        else "D_e does not rotate with the stress (with engineering shear strains the shear "
                        "diagonal holds G, not 2G)"
                    )
                ),
                failing=[index],
            )
        return
    failing, worst, worst_error, cases = [], None, -1.0, 0
    limit = ROTATION_FACTOR * v.STOL
    for index in v.plastic_starts()[: v.cases(8)]:
        sigma, k = v.state_record(index)
        Delta = v.loading_increment(index, 0.3)
        if Delta is None:
            continue
        R = _random_rotation(v.rng)
        try:
            plain, k_plain = v.solve(sigma, k, Delta)
        except Exception:  # the integration check reports it
            continue
        cases += 1
        try:
            turned, k_turned = v.solve(_rotate_stress(R, sigma), k, _rotate_strain(R, Delta))
        except Exception as error:
            if _integration_error(error):  # reported by the integration check
                cases -= 1
                continue
            failing.append(index)
            worst = v.worst_at(index, math.inf, limit, "the rotated solve (the plain one did not raise)", error=error)
            worst_error = math.inf
            continue
        back = _rotate_stress(R.T, turned)
        difference = v.error(plain, k_plain, back, k_turned)
        if difference > limit:
            failing.append(index)
        if difference > worst_error:
            worst_error = difference
            worst = v.worst_at(
                index,
                difference,
                limit,
                "relative difference between a solve and the rotated solve rotated back",
                f"{_vector(plain)} against {_vector(back)}",
            )
    if failing:
        v.checks["isotropy"] = CheckResult(
            "isotropy",
            FAILED,
            f"rotated increments give other results at {len(failing)} of {cases} states",
            worst=worst,
            hint=(
                "f and D_e are isotropic but the result of a plastic increment does not rotate with "
                "the stress: the shear entries of df/dsigma' or dg/dsigma' follow another "
                "convention than the normal ones (derivative with respect to the shear stress "
                "counted once)"
            ),
            failing=failing,
            cases=cases,
        )
    elif cases == 0:
        v.checks["isotropy"] = CheckResult(
            "isotropy",
            NOT_APPLICABLE,
            "no plastic increment from the surface could be integrated to compare with its rotation",
        )
    else:
        v.checks["isotropy"] = CheckResult(
            "isotropy",
            PASSED,
            f"f and D_e invariant at {len(indices)} states; {cases} rotated plastic increments "
            f"rotate the result (worst relative difference {worst_error:.1e})",
            cases=cases,
        )
