"""The command line of abstract_export: ``abstract-export export MODEL LIBRARY``,
``abstract-export info LIBRARY`` and ``abstract-export kratos LIBRARY`` (also
``python -m abstract_export``)."""

from __future__ import annotations

import argparse
import importlib
import importlib.util
import json
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Any

from . import kratos
from .library import INTERFACES, PARAMETER_SOURCES, TANGENTS, UMAT_ORDERS, export, info


def load_models(reference: str) -> Any:
    """The object ``module:attribute`` or ``file.py:attribute`` names, called if it is callable
    (a function returning the models)."""
    where, sep, attribute = reference.rpartition(":")
    if not sep or not where or not attribute:
        raise ValueError(f"MODEL must be module:attribute or file.py:attribute; got {reference!r}.")
    if where.endswith(".py"):
        path = Path(where)
        if not path.is_file():
            raise ValueError(f"MODEL names the file {where!r}, which does not exist.")
        module_spec = importlib.util.spec_from_file_location(path.stem, path)
        assert module_spec is not None and module_spec.loader is not None
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
    else:
        module = importlib.import_module(where)
    try:
        found = getattr(module, attribute)
    except AttributeError:
        raise ValueError(f"MODEL: {where!r} has no attribute {attribute!r}.") from None
    return found() if callable(found) and not hasattr(found, "solve") else found


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit status (0 on success, 1 on an error, 2 on usage)."""
    parser = argparse.ArgumentParser(
        prog="abstract-export", description="Export a model as a UMAT/UDSM shared library, or describe one."
    )
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("export", help="write a library holding the models")
    make.add_argument(
        "model",
        help="module:attribute or file.py:attribute: a model, a CppModel, a list or dict "
        "of them, or a function returning one",
    )
    make.add_argument("library", help="the library to write (e.g. libmodel.so)")
    make.add_argument(
        "--interface",
        action="append",
        choices=INTERFACES,
        help="an interface to export (repeat for both; default umat)",
    )
    make.add_argument("--parameters", choices=PARAMETER_SOURCES, default="fixed")
    make.add_argument("--name")
    make.add_argument("--version")
    make.add_argument("--umat-order", choices=UMAT_ORDERS, default="abaqus")
    make.add_argument("--tangent", choices=TANGENTS, default="consistent")
    make.add_argument("--perturbation", type=float, default=1e-6)
    show = commands.add_parser("info", help="print what a library holds (JSON)")
    show.add_argument("library")
    material = commands.add_parser("kratos", help="print the Kratos materials file that loads a library (JSON)")
    material.add_argument("library")
    material.add_argument("--law", choices=kratos.LAWS, default=kratos.LAWS[0])
    material.add_argument("--model", type=int, default=1, help="the library's model, from 1")
    material.add_argument("--model-part", default="PorousDomain.soil", help="the sub model part of its elements")
    args = parser.parse_args(argv)
    try:
        if args.command == "info":
            described = info(args.library)
        elif args.command == "kratos":
            described = {
                "properties": [
                    kratos.material(args.library, law=args.law, model=args.model, model_part_name=args.model_part)
                ]
            }
        else:
            import abstract  # noqa: F401  (the base classes before the models)

            described = export(
                load_models(args.model),
                args.library,
                interface=args.interface or ["umat"],
                parameters=args.parameters,
                name=args.name,
                version=args.version,
                umat_order=args.umat_order,
                tangent=args.tangent,
                perturbation=args.perturbation,
            )
    except (OSError, ValueError, TypeError, RuntimeError) as error:
        print(f"abstract-export: {error}", file=sys.stderr)
        return 1
    print(json.dumps(described, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
