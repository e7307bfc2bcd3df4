"""Verify a constitutive model before trusting it: one call that looks for the mistakes model
authors make (wrong derivatives, inconsistent hardening, a bad elastic stiffness, a non-convex
surface, increment-size dependence, hidden state) at many admissible states of the model.

:func:`verify` draws stresses on the model's own yield surface and inside it (rays from an
elastic point, seeded and reproducible) and along plastic strain paths (so the state variables
vary), runs seven checks at them and returns a :class:`VerificationReport`:

1. ``derivatives``: df/dsigma' and dg/dsigma' (when the model has a plastic potential
   ``compute_g``) against central differences, with a step relative to the stress
   (:func:`abstract_lab.check_derivatives`); states within one step of a singular point are
   reported as such.
2. ``hardening``: H = sum(H_s) against the change of f along the state's evolution -B_s.
3. ``elasticity``: D_e symmetric and positive definite; an elastic load-unload cycle closes.
4. ``yield_surface``: every start inside or on the surface; f continuous across it; the elastic
   region convex along chords between surface points.
5. ``integration``: on the surface within FTOL after plastic increments; an element test
   converging at the order of the method as the increments shrink; coarse increments within
   the tolerances the settings imply; an unload-reload increment and an elastic increment
   against their fine-increment results; most plastic sampling paths integrated.
6. ``determinism``: the same result when a path is repeated on a copy that has not run
   before, on the model the other checks used, after a pickle round trip and on several
   threads at once.
7. ``isotropy``: for a model whose f and D_e are isotropic, rotating the stress and the strain
   increment rotates the result; a D_e of isotropic form must rotate with the stress.

A model without a yield function (``compute_f`` is None: a compiled library that integrates
its increments itself, :class:`abstract_models.LibraryModel`) gets the checks that need none,
from its current stress and state along random strain increments of a few sizes:
``derivatives`` compares the tangent the library returns with central differences of the
stresses it returns; ``elasticity`` wants its elastic stiffness (``compute_D_e``) symmetric and
positive definite and a small increment that leaves the state as it was to follow it; ``integration`` wants a loading
increment in more pieces to converge and an unload-reload to close; ``determinism`` repeats
increments on the model and on a pickled copy; ``isotropy`` rotates the increments when the
model is declared isotropic (``isotropic=True``). ``hardening`` and ``yield_surface`` do not
apply.

Only the public interface of the model is used (``solve``, ``set_sigma_prime_tilde``,
``compute_f``, ``compute_derivatives``, ``compute_D_e``, get/set state variables, ``settings``,
pickle), so it works alike for Python classes, native models, Python subclasses of them and
compiled models.

The work is done in :mod:`abstract_lab.verifier`: the sampling of the states
(:mod:`~abstract_lab.verifier.sampling`), one module per check
(:mod:`~abstract_lab.verifier.check_derivatives` ... :mod:`~abstract_lab.verifier.check_isotropy`),
the report (:mod:`~abstract_lab.verifier.report`) and the limits the checks judge by
(:mod:`~abstract_lab.verifier.limits`); this module gathers what a user calls.
"""

from .verifier.limits import (
    CHECKS as CHECKS,
    COARSE_FACTOR as COARSE_FACTOR,
    CONTINUITY_TOLERANCE as CONTINUITY_TOLERANCE,
    CONVEXITY_TOLERANCE as CONVEXITY_TOLERANCE,
    CYCLE_CONVERGENCE as CYCLE_CONVERGENCE,
    CYCLE_TOLERANCE as CYCLE_TOLERANCE,
    DERIVATIVE_TOLERANCE as DERIVATIVE_TOLERANCE,
    ELASTIC_PIECES as ELASTIC_PIECES,
    ELASTIC_TOLERANCE as ELASTIC_TOLERANCE,
    FAILED as FAILED,
    ISOTROPY_TOLERANCE as ISOTROPY_TOLERANCE,
    NOT_APPLICABLE as NOT_APPLICABLE,
    ORDER_MARGIN as ORDER_MARGIN,
    PASSED as PASSED,
    PIECES_TOLERANCE as PIECES_TOLERANCE,
    ROTATION_FACTOR as ROTATION_FACTOR,
    SAMPLING_FAILURE_SHARE as SAMPLING_FAILURE_SHARE,
    STIFFNESS_CHANGE as STIFFNESS_CHANGE,
    STIFFNESS_VARIES as STIFFNESS_VARIES,
    SYMMETRY_TOLERANCE as SYMMETRY_TOLERANCE,
    TANGENT_TOLERANCE as TANGENT_TOLERANCE,
    TITLES as TITLES,
)
from .verifier.report import CheckResult, SampledState, VerificationReport, Worst
from .verifier.run import _Verifier as _Verifier, verify

__all__ = ["CheckResult", "SampledState", "VerificationReport", "Worst", "verify", "CHECKS"]
