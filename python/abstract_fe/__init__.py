"""Boundary-value problems with the models of this project as the material of the felupe
finite-element library.

* :class:`ModelMaterial`: any ``abstract.Elastoplastic`` (Python class, native or compiled
  model) as a small-strain felupe material, one model object per quadrature point, with the
  consistent, continuum or elastic tangent.
* :func:`run_steps`: prescribed displacements and tractions in steps with automatic step
  cutting; :class:`StepCutError` names a step that cannot be completed.
* :mod:`abstract_fe.output`: p', q and plastic-zone contour plots, VTK files.
* :mod:`abstract_fe.meshes`: 8-node quadrilateral meshes of the reference problems.
* :mod:`abstract_fe.reference`: closed-form thick cylinder, Prandtl's bearing capacity.
* :func:`thick_cylinder`, :func:`strip_footing`: the two reference problems, set up and run
  for any model factory.

felupe counts tension positive and the models compression positive; the material converts
(see :mod:`abstract_fe.material`).
"""

from .loading import LoadHistory, StepCutError, dead_pressure, run_steps
from .material import TANGENTS, MaterialPointError, ModelMaterial
from .meshes import footing_domain, graded, quarter_ring, region_quad8
from .output import cell_fields, contour_plots, point_fields, to_points, write_vtk
from .problems import Analysis, strip_footing, thick_cylinder
from .reference import PRANDTL_NC, ThickCylinder

__all__ = [
    "ModelMaterial",
    "MaterialPointError",
    "TANGENTS",
    "run_steps",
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
    "ThickCylinder",
    "PRANDTL_NC",
]
