"""The names of the checks, their titles and outcomes, and the limits they judge by (relative
values; see the docs page "Verify your model")."""

from __future__ import annotations

#: The checks, in the order of the report.
CHECKS = ("derivatives", "hardening", "elasticity", "yield_surface", "integration", "determinism", "isotropy")
TITLES = {
    "derivatives": "Derivatives",
    "hardening": "Hardening consistency",
    "elasticity": "Elasticity",
    "yield_surface": "Yield surface",
    "integration": "Integration",
    "determinism": "Determinism",
    "isotropy": "Isotropy",
}

PASSED, FAILED, NOT_APPLICABLE = "passed", "failed", "not applicable"

# Limits of the checks (relative values; see the docs page "Verify your model").
DERIVATIVE_TOLERANCE = 1e-5  # relative error of a gradient or of H
SYMMETRY_TOLERANCE = 1e-10  # |D - D^T| / |D|
CYCLE_TOLERANCE = 1e-9  # a load-unload cycle that closes to this is closed ...
CYCLE_CONVERGENCE = 0.3  # ... else its misfit must shrink by this factor with a 10x smaller cycle
CONTINUITY_TOLERANCE = 1e-6  # jump of f across the surface / change of f over 2 % of the ray
CONVEXITY_TOLERANCE = 1e-9  # f between two surface points / |f| at the centre
ORDER_MARGIN = 0.5  # observed order may fall this short of the promised one
COARSE_FACTOR = 100.0  # coarse increments: error up to this times STOL
ISOTROPY_TOLERANCE = 1e-9  # invariance of f and D_e under a rotation
ROTATION_FACTOR = 10.0  # rotated solves agree to this times STOL
ELASTIC_PIECES = 50  # an elastic increment against this many pieces of it ...
ELASTIC_TOLERANCE = 1e-6  # ... agrees to this times the stress change, beyond what the change of D_e explains
SAMPLING_FAILURE_SHARE = 0.5  # more of the plastic sampling paths raising fails the integration check
STIFFNESS_CHANGE = 4.0  # an elastic chord along which the size of D_e changes more is not used

TANGENT_TOLERANCE = 1e-4  # returned tangent against differences of returned stresses, / |D|
PIECES_TOLERANCE = 1e-9  # an increment whose pieces agree to this is converged at any size

STIFFNESS_VARIES = "stiffness varies"  # an unload-reload chord too long for the local stiffness
