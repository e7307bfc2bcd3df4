"""A triaxial test of an exported library run by Kratos's GeoMechanicsAnalysis on one element
(abstract_export.kratos.triaxial), in a process of its own (Kratos prints a banner and keeps its
registry process-wide).

Reads JSON on stdin: {"library", "law", "parameters" (optional UMAT_PARAMETERS), "drainage",
"axial_strain", "n_steps", "start" (ours)}; writes one JSON line after the marker line "RESULT":
{"stress", "strain", "state", "pore_pressure", "spread"} in our conventions, or after "FAILED" the message of
the RuntimeError Kratos's run raised (exit status 0 both ways: the host process did not crash)."""

import json
import sys

import abstract  # noqa: F401  (the base classes first)
import abstract_export.kratos


def main():
    given = json.loads(sys.stdin.read())
    entry = abstract_export.kratos.material(given["library"], law=given["law"], parameters=given.get("parameters"))
    try:
        result = abstract_export.kratos.triaxial(
            entry, given["axial_strain"], given["n_steps"], given["start"], drainage=given["drainage"]
        )
    except RuntimeError as error:
        print("FAILED")
        print(json.dumps(str(error)))
        return
    print("RESULT")
    print(
        json.dumps(
            {
                "stress": result.stress.tolist(),
                "strain": result.strain.tolist(),
                "state": result.state.tolist(),
                "pore_pressure": result.pore_pressure.tolist(),
                "spread": result.spread,
            }
        )
    )


if __name__ == "__main__":
    main()
