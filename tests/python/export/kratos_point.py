"""One material point of a Kratos constitutive law that loads an exported library, run in a
process of its own (Kratos prints a banner and keeps its registry process-wide).

Reads JSON on stdin: {"library", "law", "parameters" (UMAT_PARAMETERS), "state"
(STATE_VARIABLES), "number" (UDSM_NUMBER), "fortran" (IS_FORTRAN_UDSM), "initial_stress"
(optional), "strains" (total strains, one row per step), both in Kratos's sign and order}; writes one JSON line after the marker line
"RESULT": {"stress": rows, "tangent": rows of 6 x 6 (or n x n), "state": rows}, the first row
that of the start (zero strain). Each step is initialised, computed and finalised, as an element
does once its iteration has converged."""

import json
import sys

import KratosMultiphysics as Kratos
import KratosMultiphysics.GeoMechanicsApplication  # noqa: F401  (registers the laws)


def main():
    given = json.loads(sys.stdin.read())
    variable = Kratos.KratosGlobals.GetVariable
    model = Kratos.Model()
    part = model.CreateModelPart("point")
    corners = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    nodes = [part.CreateNewNode(i + 1, *x) for i, x in enumerate(corners)]
    law = Kratos.KratosGlobals.GetConstitutiveLaw(given["law"]).Clone()
    # The parameters below keep references only: everything they point to must outlive them.
    process_info = Kratos.ProcessInfo()
    if law.GetStrainSize() == 4:
        geometry = Kratos.Triangle2D3(*nodes[:3])
        shape = Kratos.Vector([1.0 / 3.0] * 3)
    else:
        geometry = Kratos.Tetrahedra3D4(*nodes)
        shape = Kratos.Vector([0.25] * 4)
    properties = Kratos.Properties(1)
    properties.SetValue(variable("UDSM_NAME"), given["library"])
    properties.SetValue(variable("IS_FORTRAN_UDSM"), bool(given.get("fortran", True)))
    properties.SetValue(variable("UDSM_NUMBER"), int(given.get("number", 1)))
    properties.SetValue(variable("UMAT_PARAMETERS"), Kratos.Vector(given["parameters"]))
    properties.SetValue(variable("STATE_VARIABLES"), Kratos.Vector(given["state"]))
    properties.SetValue(Kratos.CONSTITUTIVE_LAW, law)
    law.InitializeMaterial(properties, geometry, shape)
    parameters = Kratos.ConstitutiveLawParameters()
    parameters.SetMaterialProperties(properties)
    parameters.SetElementGeometry(geometry)
    parameters.SetProcessInfo(process_info)
    parameters.SetShapeFunctionsValues(shape)
    options = parameters.GetOptions()
    options.Set(Kratos.ConstitutiveLaw.COMPUTE_STRESS, True)
    options.Set(Kratos.ConstitutiveLaw.COMPUTE_CONSTITUTIVE_TENSOR, True)
    options.Set(Kratos.ConstitutiveLaw.USE_ELEMENT_PROVIDED_STRAIN, True)
    n = law.GetStrainSize()
    out = {"stress": [], "tangent": [], "state": []}
    # The stress vector holds the start stress when the law first sees it, and the law's result
    # after each step, as an element's does; the first step, at zero strain, starts the law.
    stress = Kratos.Vector(given.get("initial_stress", [0.0] * n))
    for row in [[0.0] * n] + given["strains"]:
        strain, tangent = Kratos.Vector(list(map(float, row))), Kratos.Matrix(n, n)
        parameters.SetStrainVector(strain)
        parameters.SetStressVector(stress)
        parameters.SetConstitutiveMatrix(tangent)
        law.InitializeMaterialResponseCauchy(parameters)
        law.CalculateMaterialResponseCauchy(parameters)
        law.FinalizeMaterialResponseCauchy(parameters)
        D = parameters.GetConstitutiveMatrix()
        out["stress"].append(list(parameters.GetStressVector()))
        out["tangent"].append([[D[i, j] for j in range(n)] for i in range(n)])
        out["state"].append(list(law.GetValue(variable("STATE_VARIABLES"))))
    print("RESULT")
    print(json.dumps(out))


if __name__ == "__main__":
    main()
