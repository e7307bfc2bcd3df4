"""An exported library in Kratos's GeoMechanicsApplication: its material entry, and a triaxial
test on one element run by Kratos's own analysis stage.

:func:`material` writes the entry of Kratos's materials file that loads an exported library
through the application's UMAT or UDSM constitutive laws, with the traps of those laws taken
care of (the parameters in PROPS order, the state variables with the library's slot, the entry
point looked up). :func:`triaxial` runs a drained, undrained or constant-volume triaxial test
of that material on one hexahedron with ``GeoMechanicsAnalysis`` (Kratos's Newton solver and
builder), so that a library can be checked in the host against our own element test before a
real analysis.
Both need the ``kratos`` extra (``KratosMultiphysics`` and ``KratosGeoMechanicsApplication``).
"""

from __future__ import annotations

import json
import os
import tempfile
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from .library import info

LAWS = ("SmallStrainUMAT3DLaw", "SmallStrainUDSM3DLaw")
DRAINAGE = ("drained", "undrained", "constant volume")

# Kratos's 3D component i is our component KRATOS_ORDER[i]: xx, yy, zz, xy, yz, xz against our
# xx, yy, zz, xy, xz, yz (the permutation is its own inverse).
KRATOS_ORDER = [0, 1, 2, 3, 5, 4]

# What the U-Pw elements of the application read besides the constitutive law. The pore
# pressure is held at zero in the drained triaxial test, so there these only need to be valid;
# the undrained test replaces the drainage type and the bulk modulus of the water.
POROUS_MEDIUM = {
    "GEO_DRAINAGE_TYPE": "drained",
    "DENSITY_SOLID": 2.0,
    "DENSITY_WATER": 1.0,
    "POROSITY": 0.3,
    "BULK_MODULUS_SOLID": 1.0e12,
    "BULK_MODULUS_FLUID": 2.0e6,
    "BIOT_COEFFICIENT": 1.0,
    "PERMEABILITY_XX": 1.0e-10,
    "PERMEABILITY_YY": 1.0e-10,
    "PERMEABILITY_ZZ": 1.0e-10,
    "PERMEABILITY_XY": 0.0,
    "PERMEABILITY_YZ": 0.0,
    "PERMEABILITY_ZX": 0.0,
    "DYNAMIC_VISCOSITY": 1.0e-3,
}


def _model_of(described: Mapping[str, Any], model: int) -> Mapping[str, Any]:
    models = described["models"]
    if not isinstance(model, int) or isinstance(model, bool) or not 1 <= model <= len(models):
        raise ValueError(
            f"model must be the number of one of the library's {len(models)} models (from 1); got {model!r}."
        )
    chosen: Mapping[str, Any] = models[model - 1]
    return chosen


def material(
    library: str | os.PathLike[str],
    *,
    law: str = "SmallStrainUMAT3DLaw",
    model: int = 1,
    parameters: Sequence[float] | None = None,
    state: Sequence[float] | None = None,
    model_part_name: str = "PorousDomain.soil",
    properties_id: int = 1,
    variables: Mapping[str, Any] | None = None,
) -> dict[str, Any]:
    """The entry of Kratos's materials file (one element of its ``"properties"``) that loads
    ``library`` through the GeoMechanicsApplication's UMAT or UDSM law.

    Parameters
    ----------
    library : path-like
        A library written by :func:`abstract_export.export` with the interface the law calls
        (for the UMAT law, exported with ``umat_order="kratos"``).
    law : {"SmallStrainUMAT3DLaw", "SmallStrainUDSM3DLaw"}
        Kratos's law: the UMAT one calls ``umat_`` (``IS_FORTRAN_UDSM`` true), the UDSM one
        ``User_Mod``.
    model : int
        Which model of the library (from 1: ``UDSM_NUMBER``); the UMAT law takes libraries of one
        model only (it passes no CMNAME to choose by).
    parameters : sequence of float, optional
        ``UMAT_PARAMETERS`` (default: the model's parameters at export, in the order of
        :func:`abstract_export.info`; both laws check that there are as many as the library
        declares, and a library exported with ``parameters="props"`` reads them).
    state : sequence of float, optional
        The model's initial state variables (default: those at export). The UMAT law hands them
        over as STATEV, with the library's failure flag after them (0); the UDSM law takes the
        state from task 1 instead, which gives the state at export.
    model_part_name : str
        The sub model part of the elements of this material.
    properties_id : int
        The properties' number in the model part file.
    variables : mapping, optional
        More of the material's variables (``DENSITY_SOLID``, ``POROSITY``, ...), added to or
        replacing the ones written here.

    Returns
    -------
    dict
        ``{"model_part_name", "properties_id", "Material": {"constitutive_law": {"name"},
        "Variables"}, "Tables"}``, ready for ``json.dump({"properties": [entry]}, file)``.

    Raises
    ------
    ValueError
        ``law`` is neither of the two, the library does not have the interface the law calls
        or the 3D order of Kratos's UMAT law, ``model`` is not one of its models (or the UMAT
        law is given a library of several), or ``parameters`` or ``state`` has the wrong length.
    OSError
        ``library`` is not a loadable library.

    Examples
    --------
    >>> import tempfile, pathlib, abstract_models, abstract_export
    >>> clay = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "libclay.so"
    >>> _ = abstract_export.export(clay, path, interface=["umat", "udsm"], umat_order="kratos")
    >>> entry = abstract_export.kratos.material(path)
    >>> entry["Material"]["constitutive_law"]["name"]
    'SmallStrainUMAT3DLaw'
    >>> v = entry["Material"]["Variables"]
    >>> v["IS_FORTRAN_UDSM"], v["UMAT_PARAMETERS"], v["STATE_VARIABLES"]
    (True, [1.2, 0.2, 0.04, 0.25, 0.0, 1.0], [200.0, 0.0])
    """
    if law not in LAWS:
        raise ValueError(f"law must be one of {', '.join(map(repr, LAWS))}; got {law!r}.")
    path = Path(library).resolve()
    described = info(path)
    umat = law == "SmallStrainUMAT3DLaw"
    needed = "umat" if umat else "udsm"
    if needed not in described["interfaces"]:
        raise ValueError(
            f"{law} calls the {needed.upper()} entry point, which {str(library)!r} does not export "
            f"(its interfaces: {', '.join(described['interfaces'])}); export it with "
            f"interface={needed!r}."
        )
    if umat and described["umat_order"] != "kratos":
        raise ValueError(
            f"{law} hands the UMAT the components xx, yy, zz, xy, yz, xz; {str(library)!r} reads "
            f'them in the order {described["umat_order"]!r}: export it with umat_order="kratos".'
        )
    chosen = _model_of(described, model)
    if umat and len(described["models"]) > 1:
        # The UMAT picks its model by CMNAME, which Kratos's UMAT law does not pass.
        raise ValueError(
            f"{law} passes no CMNAME, by which the UMAT of {str(library)!r} picks one of its "
            f"{len(described['models'])} models; use SmallStrainUDSM3DLaw (UDSM_NUMBER picks the model) "
            f"or a library of one model."
        )
    values = [float(x) for x in (chosen["parameters"].values() if parameters is None else parameters)]
    if len(values) != len(chosen["parameters"]):
        raise ValueError(
            f"parameters must have the {len(chosen['parameters'])} values of "
            f"{', '.join(chosen['parameters'])}; got {len(values)}."
        )
    initial = [float(x) for x in (chosen["state_variables"].values() if state is None else state)]
    if len(initial) != len(chosen["state_variables"]):
        raise ValueError(
            f"state must have the {len(chosen['state_variables'])} values of "
            f"{', '.join(chosen['state_variables'])}; got {len(initial)}."
        )
    entry_variables: dict[str, Any] = {
        "UDSM_NAME": str(path),
        "UDSM_NUMBER": model,
        "IS_FORTRAN_UDSM": umat,
        "UMAT_PARAMETERS": values,
        # STATEV: the model's state, then the library's flag of a failed increment.
        "STATE_VARIABLES": initial + [0.0] if umat else initial,
    }
    entry_variables.update(variables or {})
    return {
        "model_part_name": model_part_name,
        "properties_id": properties_id,
        "Material": {"constitutive_law": {"name": law}, "Variables": entry_variables},
        "Tables": {},
    }


@dataclass(frozen=True)
class TriaxialResult:
    """A triaxial test run by Kratos, in our conventions (compression positive, Voigt xx, yy,
    zz, xy, xz, yz with engineering shear; the axial direction is x).

    Parameters
    ----------
    stress : numpy.ndarray
        (n_steps + 1, 6): the effective stress, the mean of the element's eight integration
        points (the strain is uniform, so they agree), the first row that at the start.
    strain : numpy.ndarray
        (n_steps + 1, 6): the strain of the element, from its corner displacements.
    state : numpy.ndarray
        (n_steps + 1, n): the state variables Kratos's law holds at the first integration point
        (the UMAT law: the model's and the library's failure flag after them).
    pore_pressure : numpy.ndarray
        (n_steps + 1,): the excess pore pressure, compression positive (Kratos's
        ``WATER_PRESSURE`` with its sign changed); zero unless the test is undrained.
    spread : float
        The largest difference of a stress component between integration points.

    Examples
    --------
    >>> import numpy as np, abstract_export
    >>> result = abstract_export.kratos.TriaxialResult(np.zeros((2, 6)), np.zeros((2, 6)), np.zeros((2, 1)),
    ...                                                    np.zeros(2), 0.0)
    >>> result.stress.shape, result.spread
    ((2, 6), 0.0)
    """

    stress: np.ndarray
    strain: np.ndarray
    state: np.ndarray
    pore_pressure: np.ndarray
    spread: float


def _sub_model_part(
    name: str, nodes: Sequence[int], elements: Sequence[int] = (), conditions: Sequence[int] = ()
) -> str:
    text = [f"Begin SubModelPart {name}"]
    for kind, ids in [("Nodes", nodes), ("Elements", elements), ("Conditions", conditions)]:
        if ids:
            text += [f"  Begin SubModelPart{kind}", *[f"    {i}" for i in ids], f"  End SubModelPart{kind}"]
    return "\n".join(text + ["End SubModelPart", ""])


# The unit cube: corners 1 to 8 in Kratos's order of a hexahedron (the bottom z = 0
# anticlockwise seen from above, then the top), the faces by their nodes (the load faces y = 1
# and z = 1 ordered so that their normals point outwards).
_CORNERS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
_FACES = {
    "x0": [1, 4, 5, 8],
    "x1": [2, 3, 6, 7],
    "y0": [1, 2, 5, 6],
    "y1": [3, 4, 8, 7],
    "z0": [1, 2, 3, 4],
    "z1": [5, 6, 7, 8],
}


def _mesh() -> str:
    text = [
        "Begin Properties 1",
        "End Properties",
        "",
        "Begin Nodes",
        *[f"  {i + 1} {x:.1f} {y:.1f} {z:.1f}" for i, (x, y, z) in enumerate(_CORNERS)],
        "End Nodes",
        "",
        "Begin Elements UPwSmallStrainElement3D8N",
        "  1 1 1 2 3 4 5 6 7 8",
        "End Elements",
        "",
        "Begin Conditions UPwNormalFaceLoadCondition3D4N",
        "  1 1 " + " ".join(map(str, _FACES["y1"])),
        "  2 1 " + " ".join(map(str, _FACES["z1"])),
        "End Conditions",
        "",
    ]
    text.append(_sub_model_part("soil", range(1, 9), [1]))
    for name, nodes in _FACES.items():
        text.append(_sub_model_part(name, nodes))
    text.append(_sub_model_part("sides", sorted(set(_FACES["y1"] + _FACES["z1"])), conditions=[1, 2]))
    return "\n".join(text)


def _displacement(face: str, component: str, value: str) -> dict[str, Any]:
    # Core Kratos's process: a prescribed value, a function of the time t (0 to 1).
    return {
        "python_module": "assign_scalar_variable_process",
        "kratos_module": "KratosMultiphysics",
        "Parameters": {
            "model_part_name": f"PorousDomain.{face}",
            "variable_name": f"DISPLACEMENT_{component}",
            "constrained": True,
            "value": value,
        },
    }


def _geo_process(module: str, process: str, parameters: Mapping[str, Any]) -> dict[str, Any]:
    return {
        "python_module": module,
        "kratos_module": "KratosMultiphysics.GeoMechanicsApplication",
        "process_name": process,
        "Parameters": dict(parameters),
    }


def _project(
    work: Path,
    drainage: str,
    axial_strain: float,
    n_steps: int,
    start: np.ndarray,
    tolerance: float,
    max_iterations: int,
) -> dict[str, Any]:
    # Kratos counts tension positive: a compressive axial strain moves the face x = 1 by -eps.
    constraints = [
        _displacement("x0", "X", "0.0"),
        _displacement("y0", "Y", "0.0"),
        _displacement("z0", "Z", "0.0"),
        _displacement("x1", "X", f"{-axial_strain!r} * t"),
    ]
    if drainage == "constant volume":
        # The faces y = 1 and z = 1 move out by half the axial strain.
        constraints += [
            _displacement("y1", "Y", f"{0.5 * axial_strain!r} * t"),
            _displacement("z1", "Z", f"{0.5 * axial_strain!r} * t"),
        ]
    if drainage != "undrained":
        constraints.append(
            _geo_process(
                "apply_scalar_constraint_table_process",
                "ApplyScalarConstraintTableProcess",
                {
                    "model_part_name": "PorousDomain.soil",
                    "variable_name": "WATER_PRESSURE",
                    "is_fixed": True,
                    "value": 0.0,
                    "table": 0,
                    "fluid_pressure_type": "Uniform",
                },
            )
        )
    # The initial effective stress of the element, in Kratos's sign and order.
    loads = [
        _geo_process(
            "apply_initial_uniform_stress_field",
            "ApplyInitialUniformStressField",
            {"model_part_name": "PorousDomain.soil", "value": (-start[KRATOS_ORDER]).tolist()},
        )
    ]
    if drainage != "constant volume":
        # The radial (cell) stress held by a load normal to the faces y = 1 and z = 1; Kratos's
        # NORMAL_CONTACT_STRESS is positive in compression. Undrained, it is the total stress
        # the effective stress and the pore water share.
        loads.append(
            _geo_process(
                "apply_scalar_constraint_table_process",
                "ApplyScalarConstraintTableProcess",
                {
                    "model_part_name": "PorousDomain.sides",
                    "variable_name": "NORMAL_CONTACT_STRESS",
                    "is_fixed": False,
                    "value": float(start[1]),
                    "table": 0,
                },
            )
        )
    return {
        "problem_data": {
            "problem_name": "triaxial",
            "start_time": 0.0,
            "end_time": 1.0,
            "echo_level": 0,
            "parallel_type": "OpenMP",
            "number_of_threads": 1,
        },
        "solver_settings": {
            "solver_type": "U_Pw",
            "model_part_name": "PorousDomain",
            "domain_size": 3,
            "model_import_settings": {"input_type": "mdpa", "input_filename": str(work / "triaxial")},
            "material_import_settings": {"materials_filename": str(work / "materials.json")},
            "time_stepping": {"time_step": 1.0 / n_steps},
            "buffer_size": 2,
            "echo_level": 0,
            "clear_storage": False,
            "compute_reactions": True,
            "move_mesh_flag": False,
            "reform_dofs_at_each_step": False,
            "block_builder": True,
            "solution_type": "quasi_static",
            "scheme_type": "Backward_Euler",
            "reset_totals": False,
            "strategy_type": "newton_raphson",
            "convergence_criterion": "residual_criterion",
            "residual_relative_tolerance": tolerance,
            "residual_absolute_tolerance": 1e-12,
            # No smaller steps on a failure: the test runs the increments it was given.
            "min_iterations": 6,
            "max_iterations": max_iterations,
            "number_cycles": 1,
            "reduction_factor": 1.0,
            "increase_factor": 1.0,
            "linear_solver_settings": {"solver_type": "LinearSolversApplication.sparse_lu"},
            "problem_domain_sub_model_part_list": ["soil"],
            "body_domain_sub_model_part_list": ["soil"],
        },
        "processes": {"constraints_process_list": constraints, "loads_process_list": loads},
        "output_processes": {},
    }


def triaxial(
    entry: Mapping[str, Any],
    axial_strain: float,
    n_steps: int,
    sigma_prime_tilde: Sequence[float],
    *,
    drainage: str = "drained",
    water_bulk_modulus: float = 1.0e10,
    tolerance: float = 1e-10,
    max_iterations: int = 30,
    work_dir: str | os.PathLike[str] | None = None,
    quiet: bool = True,
) -> TriaxialResult:
    """A triaxial test of a material on one hexahedron (the unit cube, ``UPwSmallStrainElement3D8N``,
    2 x 2 x 2 integration points), run by Kratos's ``GeoMechanicsAnalysis``.

    The faces x = 0, y = 0 and z = 0 are held normal to themselves; the face x = 1 moves by the
    axial strain in ``n_steps`` equal steps. Drained: a load normal to the faces y = 1 and
    z = 1 holds the radial stress at its start value, the pore pressure is held at zero, and
    Kratos's Newton solver finds the faces' displacements. Undrained: the same cell pressure, the
    pore water kept in the element (Kratos's drainage type "undrained", with a bulk modulus of
    the water), and Kratos finds the displacements and the pore pressure. Constant volume: the
    faces y = 1 and z = 1 move out by half the axial strain, the effective stress path of an
    undrained test of an isotropic material, with no pore water.

    Parameters
    ----------
    entry : mapping
        The material, as :func:`material` writes it (its ``model_part_name`` is replaced by
        the test's).
    axial_strain : float
        The axial strain at the end, compression positive.
    n_steps : int
        The number of Kratos's steps.
    sigma_prime_tilde : sequence of 6 float
        The initial effective stress (ours: compression positive, xx, yy, zz, xy, xz, yz); for
        the drained and undrained tests the cell pressure is its yy component (the pore pressure
        starts at zero).
    drainage : {"drained", "undrained", "constant volume"}
        The test.
    water_bulk_modulus : float
        The undrained test's bulk modulus of the pore water (Kratos's ``BULK_MODULUS_FLUID``);
        the default, far above a soil's stiffness in kPa, makes the element all but
        incompressible, as in our undrained element test; water's own (2.2e6 kPa) gives a
        Skempton B below 1.
    tolerance : float
        The relative residual at which Kratos's Newton iteration stops.
    max_iterations : int
        Kratos's limit of Newton iterations in a step.
    work_dir : path-like, optional
        Where Kratos's input files are written (default: a temporary directory, removed after).
    quiet : bool
        Kratos's log shows only its warnings while the test runs (its logger's severity is put back
        after); False leaves the logger as it is (Kratos's info and warnings, step by step).

    Returns
    -------
    TriaxialResult

    Raises
    ------
    ValueError
        A bad argument (named in the message).
    RuntimeError
        Kratos failed (a step that did not converge, a library that reported a failure through
        the UDSM's iAbort): Kratos's own message, after the number of steps done; or the library
        reported a failed increment through the UMAT's flag in STATEV, on which Kratos carries on.

    Examples
    --------
    >>> import tempfile, pathlib, abstract_models, abstract_export, abstract_lab
    >>> clay = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=200.0)
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "libclay.so"
    >>> _ = abstract_export.export(clay, path, interface="umat", umat_order="kratos")
    >>> start = [100.0, 100.0, 100.0, 0.0, 0.0, 0.0]
    >>> kratos = abstract_export.kratos.triaxial(abstract_export.kratos.material(path), 0.1, 20, start)
    >>> ours = abstract_lab.drained_triaxial(clay, 0.1, 20, sigma_prime_tilde=start, subincrement_tolerance=None)
    >>> bool(abs(kratos.stress - ours.stress).max() < 1e-6 * abs(ours.stress).max())
    True
    """
    if not isinstance(n_steps, int) or isinstance(n_steps, bool) or n_steps < 1:
        raise ValueError(f"n_steps must be a positive int; got {n_steps!r}.")
    if not np.isfinite(axial_strain) or axial_strain == 0.0:
        raise ValueError(f"axial_strain must be finite and non-zero; got {axial_strain!r}.")
    start = np.asarray(sigma_prime_tilde, dtype=float)
    if start.shape != (6,) or not np.all(np.isfinite(start)):
        raise ValueError(f"sigma_prime_tilde must be 6 finite stresses; got {sigma_prime_tilde!r}.")
    if drainage not in DRAINAGE:
        raise ValueError(f"drainage must be one of {', '.join(map(repr, DRAINAGE))}; got {drainage!r}.")
    if not water_bulk_modulus > 0.0 or not np.isfinite(water_bulk_modulus):
        raise ValueError(f"water_bulk_modulus must be positive and finite; got {water_bulk_modulus!r}.")
    if not tolerance > 0.0:
        raise ValueError(f"tolerance must be positive; got {tolerance!r}.")
    import KratosMultiphysics as Kratos  # type: ignore[import-untyped]  # the kratos extra
    import KratosMultiphysics.GeoMechanicsApplication  # type: ignore[import-untyped]  # noqa: F401  (registers)
    from KratosMultiphysics.GeoMechanicsApplication.geomechanics_analysis import GeoMechanicsAnalysis  # type: ignore[import-untyped]

    with tempfile.TemporaryDirectory() as scratch:
        work = Path(work_dir) if work_dir is not None else Path(scratch)
        work.mkdir(parents=True, exist_ok=True)
        (work / "triaxial.mdpa").write_text(_mesh())
        used = dict(entry)
        used["model_part_name"], used["properties_id"] = "PorousDomain.soil", 1
        used["Material"] = dict(entry["Material"])
        used["Material"]["Variables"] = {**POROUS_MEDIUM, **entry["Material"]["Variables"]}
        if drainage == "undrained":
            used["Material"]["Variables"].update(
                GEO_DRAINAGE_TYPE="undrained", BULK_MODULUS_FLUID=float(water_bulk_modulus)
            )
        (work / "materials.json").write_text(json.dumps({"properties": [used]}, indent=2))
        project = _project(work, drainage, float(axial_strain), n_steps, start, float(tolerance), max_iterations)
        (work / "ProjectParameters.json").write_text(json.dumps(project, indent=2))

        stresses: list[np.ndarray] = [start.copy()]
        strains: list[np.ndarray] = [np.zeros(6)]
        states: list[np.ndarray] = []
        pore_pressures: list[float] = [0.0]
        spreads: list[float] = [0.0]
        n_state = len(used["Material"]["Variables"].get("STATE_VARIABLES", []))
        state_variables = [Kratos.KratosGlobals.GetVariable(f"STATE_VARIABLE_{i + 1}") for i in range(n_state)]

        class Recorded(GeoMechanicsAnalysis):  # type: ignore[misc]
            def _points(self, variable: Any) -> np.ndarray:
                part = self._GetSolver().GetComputingModelPart()
                values = part.GetElement(1).CalculateOnIntegrationPoints(variable, part.ProcessInfo)
                return np.array([list(v) for v in values])

            def _state(self) -> np.ndarray:
                # The element answers STATE_VARIABLES with its properties' (the initial values);
                # STATE_VARIABLE_i asks the law at the point for its current i-th one.
                part = self._GetSolver().GetComputingModelPart()
                element = part.GetElement(1)
                return np.array(
                    [
                        element.CalculateOnIntegrationPoints(variable, part.ProcessInfo)[0]
                        for variable in state_variables
                    ]
                )

            def Initialize(self) -> None:
                super().Initialize()
                states.append(self._state())

            def FinalizeSolutionStep(self) -> None:
                super().FinalizeSolutionStep()
                points = self._points(Kratos.CAUCHY_STRESS_VECTOR)
                stresses.append(-points.mean(axis=0)[KRATOS_ORDER])
                spreads.append(float(np.ptp(points, axis=0).max()))
                part = self._GetSolver().GetComputingModelPart()
                u = np.array(list(part.GetNode(7).GetSolutionStepValue(Kratos.DISPLACEMENT)))
                strains.append(np.concatenate([-u, np.zeros(3)]))
                pore_pressures.append(
                    -float(np.mean([node.GetSolutionStepValue(Kratos.WATER_PRESSURE) for node in part.Nodes]))
                )
                states.append(self._state())

        # The UMAT's flag of a failed increment, after the model's state (the UDSM law stops
        # Kratos itself on the library's iAbort).
        flag = n_state - 1 if entry["Material"]["constitutive_law"]["name"] == "SmallStrainUMAT3DLaw" else None
        output = Kratos.Logger.GetDefaultOutput()
        severity = output.GetSeverity()
        if quiet:
            output.SetSeverity(Kratos.Logger.Severity.WARNING)
        try:
            Recorded(Kratos.Model(), Kratos.Parameters(json.dumps(project))).Run()
        except RuntimeError as error:
            raise RuntimeError(f"Kratos stopped after {len(stresses) - 1} of {n_steps} steps: {error}") from error
        finally:
            output.SetSeverity(severity)
    state = np.array(states)
    if flag is not None and np.any(state[:, flag] != 0.0):
        step = int(np.argmax(state[:, flag] != 0.0))
        raise RuntimeError(
            f"The library reported a failed increment in step {step} of {n_steps} (its flag in "
            f"STATEV({flag + 1})); Kratos, which passes no PNEWDT, carried on with the start stress."
        )
    return TriaxialResult(np.array(stresses), np.array(strains), state, np.array(pore_pressures), max(spreads))
