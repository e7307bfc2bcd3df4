"""Boundary-value problems with the models of this project as the material of the felupe
finite-element library.

* :class:`ModelMaterial`: any ``abstract.Elastoplastic`` (Python class, native or compiled
  model) as a small-strain felupe material, one model object per quadrature point, with the
  consistent, continuum or elastic tangent.
* :func:`run_steps`: prescribed displacements and tractions in steps with automatic step
  cutting; :class:`StepCutError` names a step that cannot be completed.
* :mod:`abstract_fe.output`: p', q and plastic-zone contour plots, VTK files.
* :mod:`abstract_fe.meshes`: 8-node quadrilateral meshes of the reference problems.
* :mod:`abstract_fe.closed_forms`: closed-form thick cylinder, the bearing capacity factors N_c and
  N_q of Prandtl and Reissner.
* :func:`thick_cylinder`, :func:`strip_footing`: the two reference problems, set up and run
  for any model factory (the footing smooth or rough, with a surcharge, self-weight and a
  geostatic initial stress).
* :func:`solve_linear`: the linear solve of each Newton correction, in SuperLU's symmetric mode
  for a symmetric stiffness.

felupe counts tension positive and the models compression positive; the material converts
(see :mod:`abstract_fe.material`).
"""

from .closed_forms import PRANDTL_NC, ThickCylinder, bearing_capacity_factors
from .loading import LINEAR_SOLVERS, LoadHistory, StepCutError, dead_pressure, run_steps, solve_linear
from .material import TANGENTS, MaterialPointError, ModelMaterial
from .meshes import footing_domain, graded, quarter_ring, region_quad8
from .output import cell_fields, contour_plots, point_fields, to_points, write_vtk
from .problems import BASES, Analysis, strip_footing, thick_cylinder

__all__ = [
    "ModelMaterial",
    "MaterialPointError",
    "TANGENTS",
    "run_steps",
    "solve_linear",
    "LINEAR_SOLVERS",
    "LoadHistory",
    "StepCutError",
    "dead_pressure",
    "quarter_ring",
    "footing_domain",
    "graded",
    "region_quad8",
    "contour_plots",
    "write_vtk",
    "point_fields",
    "cell_fields",
    "to_points",
    "Analysis",
    "thick_cylinder",
    "strip_footing",
    "BASES",
    "ThickCylinder",
    "PRANDTL_NC",
    "bearing_capacity_factors",
]
