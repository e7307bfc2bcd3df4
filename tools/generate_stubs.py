"""Writes the type stubs of the extension modules (stubs/*.pyi) from the built modules.

pybind11-stubgen reads the signature and docstring pybind11 gives every function, method and
property; this script runs it with a few rules of its own and adds the few declarations that a
signature cannot carry, listed below (ANNOTATIONS, SUBCLASS_METHODS). The rules:

- arguments before a ``/`` stay positional-only (pybind11-stubgen drops the ``/`` when every
  argument is positional-only);
- a class of a sibling module named without its module (a signature made before that module
  was imported) gets its module;
- a bare dict, list, tuple or os.PathLike gets Any as its type arguments, and numpy.bool is
  named numpy.bool_ (a name of NumPy 1 and 2);
- the pickling members take the signatures of Python's object protocol (PICKLING), the
  ``__reduce__`` every class is given and the ``__all__`` pybind11-stubgen adds are left out,
  and an unhashable record's ``__hash__ = None`` takes the form type checkers accept;
- a docstring is cut to its summary, its first paragraph: help() shows the whole text, and
  the stubs do not repeat the bindings' pages.

Run it as ``make stubs`` after a change of a binding's signature; tests/python/lab/test_lab_typing.py
fails, with the difference, while the committed stubs differ from what this script writes.

    python tools/generate_stubs.py [--output DIR]       (default: the repository's stubs/)
"""

from __future__ import annotations

import argparse
import builtins
import importlib
import logging
import re
from collections.abc import Iterator, Sequence
from pathlib import Path

from pybind11_stubgen import CLIArgs, arg_parser, stub_parser_from_args
from pybind11_stubgen.parser.interface import IParser
from pybind11_stubgen.printer import Printer
from pybind11_stubgen.structs import (
    Docstring,
    Function,
    Import,
    InvalidExpression,
    Module,
    QualifiedName,
    ResolvedType,
    Value,
)

MODULES = ("abstract", "abstract_records", "abstract_models")
ROOT = Path(__file__).resolve().parents[1]
HEADER = "# Generated from the built module by tools/generate_stubs.py (make stubs): edit the bindings, not this file."

_ARRAY = "numpy.typing.ArrayLike"
_FLOATS = "numpy.typing.NDArray[numpy.float64]"
_SOLVE_RESULT = (
    f"tuple[{_FLOATS}, {_FLOATS}, numpy.typing.NDArray[numpy.bool_], {_FLOATS}, numpy.typing.NDArray[numpy.int32]]"
)
_PROGRESS = "collections.abc.Callable[[int], object] | None"
_THREADS = "typing.SupportsInt | typing.SupportsIndex | None"

# What the bindings type as a plain Python object (arguments converted by the core, results
# built as Python objects), by qualified name: argument name -> annotation, "return" for the
# result. A name that no longer exists in the modules is an error, so that the table follows
# the bindings. A binding can say it itself instead, with the return types of pybind11/typing.h
# (py::typing::Optional<py::array_t<double>>, py::typing::Tuple<py::str, py::ellipsis>, ...):
# its entry here then goes.
ANNOTATIONS: dict[str, dict[str, str]] = {
    # Defined by a subclass too: what the library passes to a definition and takes from it.
    "abstract.Elastoplastic.compute_total_strain_state": {
        **{name: _FLOATS for name in ("start", "state", "Delta_epsilon_tilde")},
        "fraction": "float",
        "return": _ARRAY,
    },
    "abstract.Elastoplastic.get_state_scale": {"return": _ARRAY},
    "abstract_records.Derivatives.__init__": {
        name: f"{_ARRAY} | None" for name in ("df_dsigma_prime", "dg_dsigma_prime", "H_s", "B_s")
    },
    "abstract_records.Settings.__eq__": {"other": "object"},
    "abstract_records.Settings.__ne__": {"other": "object"},
    "abstract_records.SolveDiagnostics.as_dict": {"return": "dict[str, float | bool | int]"},
    "abstract_models.ModifiedCamClay.__init__": {"void_ratio": 'typing.Literal["fixed", "updated"]'},
    "abstract_models.ModifiedCamClay.state_variable_names": {"return": "tuple[str, ...]"},
    "abstract_models.ModifiedCamClay.state_variable_units": {"return": "tuple[str, ...]"},
    "abstract_models.integrate_path": {
        "model": "abstract.Model",
        "strain_increments": _ARRAY,
        "return": f"tuple[{_FLOATS}, {_FLOATS}]",
    },
    "abstract_models.integration_counts": {"return": "dict[str, int]"},
    "abstract_models.CompiledModel.parameter_names": {"return": "tuple[str, ...]"},
    "abstract_models.CompiledModel.state_variable_names": {"return": "tuple[str, ...]"},
    "abstract_models.CompiledModel.parameters": {"return": "dict[str, float]"},
    "abstract_models.integrate_batch": {
        "models": "collections.abc.Sequence[abstract.Model]",
        "strain_increments": _ARRAY,
        "threads": _THREADS,
    },
    "abstract_models.MaterialPointBatch.__init__": {
        "models": "collections.abc.Sequence[abstract.Elastoplastic]",
        "threads": "int | None",
    },
    "abstract_models.MaterialPointBatch.solve": {
        **{name: _ARRAY for name in ("sigma_old", "state_old", "d_eps")},
        "out": f"{_SOLVE_RESULT} | None",
    },
    "abstract_models.MaterialPointBatch.tangent": {
        "kind": 'typing.Literal["consistent", "continuum", "elastic", "returned"]',
        **{
            name: _ARRAY
            for name in (
                "sigma_old",
                "state_old",
                "d_eps",
                "sigma_new",
                "state_new",
                "plastic",
                "D_e",
                "was_yielding",
                "last",
            )
        },
        "path": f"{_ARRAY} | None",
        "out": f"{_FLOATS} | None",
    },
    "abstract_models.LoadingProgram.__init__": {"stages": "collections.abc.Sequence[typing.Any]"},
    "abstract_models.LoadingProgram.from_rows": {"increments": _ARRAY, "stress_controlled": _ARRAY},
    "abstract_models.ElementTestResult.diagnostics": {"return": "dict[str, numpy.typing.NDArray[typing.Any]]"},
    "abstract_models.ElementTestResult.error": {"return": "BaseException | None"},
    "abstract_models.run_element_test": {"model": "abstract.Model", "progress": _PROGRESS},
    "abstract_models.run_element_tests": {
        "models": "collections.abc.Sequence[abstract.Model]",
        "programs": "collections.abc.Sequence[LoadingProgram]",
        "threads": _THREADS,
        "progress": _PROGRESS,
    },
}

# Methods that a Python subclass defines and the library calls: pure in the core, or with a
# default the core keeps to itself, so absent from the base classes at run time; declared here
# for type checkers to check a model's definitions (stubtest-allowlist.txt lists them).
SUBCLASS_METHODS: dict[str, str] = {
    "abstract.Elastic": '''
def compute_D_e(self, sigma_prime: numpy.typing.NDArray[numpy.float64], Delta_epsilon: numpy.typing.NDArray[numpy.float64], /) -> numpy.typing.ArrayLike:
    """
    Defined by a subclass: the 6x6 elastic stiffness at sigma_prime (3x3) for the strain increment Delta_epsilon (3x3, engineering shear strains off the diagonal).
    """
''',
    "abstract.Elastoplastic": '''
def compute_f(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], /) -> float:
    """
    Defined by a subclass: the yield function at sigma_prime (3x3) and state, negative inside the surface.
    """
def compute_derivatives(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], /) -> abstract_records.Derivatives:
    """
    Defined by a subclass: the gradients of the yield function and plastic potential, H_s and B_s.
    """
def compute_elastic_state_variable_increment(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], Delta_epsilon_tilde: numpy.typing.NDArray[numpy.float64], /) -> numpy.typing.ArrayLike:
    """
    Optionally defined by a subclass: the change of the state variables during elastic straining (zeros without it).
    """
''',
}

_SUBCLASS_METHOD_NAMES = set(re.findall(r"^def (\w+)\(", "".join(SUBCLASS_METHODS.values()), re.MULTILINE))

# The object protocol's signatures of the pickling members (pybind11 types the state as the
# tuple each class builds, which differs between a class and its subclasses).
PICKLING = {
    "__getstate__": "def __getstate__(self) -> tuple[typing.Any, ...]:",
    "__setstate__": "def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:",
}


class StubPrinter(Printer):
    """pybind11-stubgen's printer, keeping the ``/`` after positional-only arguments, giving
    the type arguments of a bare dict, list, tuple or os.PathLike (Any) and naming NumPy's bool
    as NumPy 1 does too (pybind11 names it numpy.bool, NumPy 2's name)."""

    GENERICS = {
        "dict": "[typing.Any, typing.Any]",
        "list": "[typing.Any]",
        "tuple": "[typing.Any, ...]",
        "os.PathLike": "[typing.Any]",
    }

    def print_type(self, type_: ResolvedType) -> str:
        text = super().print_type(type_)
        if text == "numpy.bool":
            return "numpy.bool_"
        return text + self.GENERICS[text] if not type_.parameters and text in self.GENERICS else text

    def print_function(self, func: Function) -> list[str]:
        lines = super().print_function(func)
        if func.args and all(arg.pos_only for arg in func.args):
            i = next(i for i, line in enumerate(lines) if line.startswith("def "))
            lines[i] = _mark_positional_only(lines[i], func)
        return lines


def _mark_positional_only(line: str, func: Function) -> str:
    # The argument list ends at the parenthesis that closes the one after the name.
    start = len(f"def {func.name}(")
    depth = 1
    for i in range(start, len(line)):
        depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(line[i], 0)
        if depth == 0:
            return line[:i] + ", /" + line[i:]
    raise ValueError(f"cannot find the end of the arguments of {line!r}")


class QualifySiblingClasses(IParser):
    """Gives its module to a class of a sibling module that a signature names bare (one made
    before that module was imported)."""

    def parse_annotation_str(self, annotation_str: str) -> ResolvedType | InvalidExpression | Value:
        name = annotation_str.strip()
        if re.fullmatch(r"[A-Za-z_]\w*", name) and not hasattr(builtins, name):
            owners = [module for module in MODULES if hasattr(importlib.import_module(module), name)]
            if len(owners) == 1:
                return super().parse_annotation_str(f"{owners[0]}.{name}")  # type: ignore[safe-super]
        return super().parse_annotation_str(annotation_str)  # type: ignore[safe-super]


def _parser() -> IParser:
    """pybind11-stubgen's parser with its default options, failing on any name it cannot
    resolve, and QualifySiblingClasses."""
    options = arg_parser().parse_args(["--exit-code", *MODULES], namespace=CLIArgs())
    stubgen = type(stub_parser_from_args(options))
    parser: IParser = type("Parser", (QualifySiblingClasses, stubgen), {})()
    return parser


def _functions(module: Module) -> Iterator[tuple[str, Function, Function | None]]:
    """Every function, method and property getter of the module by qualified name, with the
    property's setter."""
    for function in module.functions:
        yield f"{module.name}.{function.name}", function, None
    for class_ in module.classes:
        prefix = f"{module.name}.{class_.name}"
        for method in class_.methods:
            yield f"{prefix}.{method.function.name}", method.function, None
        for prop in class_.properties:
            if prop.getter is not None:
                yield f"{prefix}.{prop.name}", prop.getter, prop.setter


def _annotate(modules: Sequence[Module]) -> None:
    """Sets the annotations of ANNOTATIONS (a property's setter takes what its getter gives)
    and imports what they name; ValueError for an entry that names nothing."""
    unused = {(name, argument) for name, arguments in ANNOTATIONS.items() for argument in arguments}
    for module in modules:
        for name, function, setter in _functions(module):
            for argument, text in ANNOTATIONS.get(name, {}).items():
                annotation = Value(text, is_print_safe=True)
                if argument == "return":
                    function.returns = annotation
                    if setter is not None:
                        setter.args[-1].annotation = annotation
                for arg in function.args:
                    if arg.name == argument:
                        arg.annotation = annotation
                if argument == "return" or any(arg.name == argument for arg in function.args):
                    unused.discard((name, argument))
        named = " ".join(
            [
                *(
                    text
                    for name, arguments in ANNOTATIONS.items()
                    if name.startswith(module.name + ".")
                    for text in arguments.values()
                ),
                *(text for name, text in SUBCLASS_METHODS.items() if name.startswith(module.name + ".")),
            ]
        )
        for origin in ("typing", "collections.abc", "numpy", "numpy.typing", *MODULES):
            if origin != module.name and re.search(rf"(?<![\w.]){re.escape(origin)}\.\w", named):
                module.imports.add(Import(name=None, origin=QualifiedName.from_str(origin)))
    if unused:
        missing = ", ".join(f"{name} ({argument})" for name, argument in sorted(unused))
        raise ValueError(f"ANNOTATIONS names what the modules do not have: {missing}")


def _summary(doc: Docstring | None) -> Docstring | None:
    return None if doc is None else Docstring(doc.strip().split("\n\n")[0])


def _prepare(modules: Sequence[Module]) -> None:
    """Drops the __all__ that pybind11-stubgen adds (the modules have none) and the __reduce__
    that every class is given (a plain function attribute, which the stubs of object describe),
    and cuts every docstring to its summary, its first paragraph."""
    for module in modules:
        module.attributes = [a for a in module.attributes if a.name != "__all__"]
        module.doc = _summary(module.doc)
        functions = list(module.functions)
        for class_ in module.classes:
            class_.doc = _summary(class_.doc)
            class_.methods = [m for m in class_.methods if m.function.name != "__reduce__"]
            functions += [m.function for m in class_.methods]
            for prop in class_.properties:
                prop.doc = _summary(prop.doc)
                functions += [f for f in (prop.getter, prop.setter) if f is not None]
        for function in functions:
            function.doc = _summary(function.doc)


def _postprocess(module_name: str, lines: list[str]) -> list[str]:
    """The printed module with the header, SUBCLASS_METHODS at the end of their classes, the
    pickling members' signatures of PICKLING and the forms type checkers accept."""
    out = [HEADER]
    class_name: str | None = None
    for i, line in enumerate(lines):
        if class_name is not None and line and not line.startswith(" "):
            out.extend(_class_additions(module_name, class_name))
            class_name = None
        match = re.match(r"class (\w+)\b", line)
        if match is not None:
            class_name = match.group(1)
        stripped = line.strip()
        name = re.match(r"def (\w+)\(", stripped)
        if name is not None and name.group(1) in PICKLING:
            line = line[: len(line) - len(stripped)] + PICKLING[name.group(1)]
        elif name is not None and name.group(1) in _SUBCLASS_METHOD_NAMES and lines[i - 1].strip() == "@property":
            # A property in place of a method that a subclass defines (a model that has none).
            line += "  # type: ignore[override]"
        elif stripped == "__hash__: typing.ClassVar[None] = None":
            line += "  # type: ignore[assignment]"
        out.append(line)
    if class_name is not None:
        out.extend(_class_additions(module_name, class_name))
    return out


def _class_additions(module_name: str, class_name: str) -> list[str]:
    text = SUBCLASS_METHODS.get(f"{module_name}.{class_name}")
    return [] if text is None else ["    " + line if line else line for line in text.strip("\n").splitlines()]


def generate(output: Path) -> list[Path]:
    """Writes MODULE.pyi for each module into output; returns the files written."""
    parser = _parser()
    modules = []
    for name in MODULES:
        module = parser.handle_module(QualifiedName.from_str(name), importlib.import_module(name))
        if module is None:
            raise RuntimeError(f"pybind11-stubgen could not parse {name}")
        modules.append(module)
    parser.finalize()  # type: ignore[no-untyped-call]
    _prepare(modules)
    _annotate(modules)
    printer = StubPrinter(invalid_expr_as_ellipses=True)
    output.mkdir(parents=True, exist_ok=True)
    written = []
    for module in modules:
        path = output / f"{module.name}.pyi"
        path.write_text(
            "".join(line + "\n" for line in _postprocess(module.name, printer.print_module(module))), encoding="utf-8"
        )
        written.append(path)
    return written


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", type=Path, default=ROOT / "stubs", help="folder of the stubs (default: stubs/)")
    arguments = parser.parse_args(argv)
    logging.basicConfig(level=logging.WARNING, format="%(name)s: %(message)s")
    for path in generate(arguments.output):
        print(f"wrote {path}")


if __name__ == "__main__":
    main()
