"""The export: a C++ source describing the models, compiled and linked with the export kit."""

from __future__ import annotations

import ctypes
import json
import os
import shutil
import subprocess
import tempfile
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from importlib import metadata
from pathlib import Path
from typing import Any

INTERFACES = ("umat", "udsm")
UMAT_ORDERS = ("abaqus", "kratos")
TANGENTS = ("consistent", "continuum", "elastic")
PARAMETER_SOURCES = ("fixed", "props")

# The entry points of each interface, as the version script of the link keeps them visible. The
# UDSM's count and name functions are in every library: Kratos's UMAT laws ask for them too.
_NAMES = [
    "GetModelCount",
    "GetModelName",
    "GetParamCount",
    "GetParamName",
    "GetParamUnit",
    "GetStateVarCount",
    "GetStateVarName",
    "GetStateVarUnit",
]
_NAME_SYMBOLS = [variant for n in _NAMES for variant in (n, n.lower(), n.lower() + "_")]
_SYMBOLS = {
    "umat": ["umat_", "umat"],
    "udsm": ["User_Mod", "user_mod_", "user_mod", "USER_MOD"],
}
_INFO_SYMBOLS = ["abstract_export_info", "abstract_export_version"] + _NAME_SYMBOLS


@dataclass(frozen=True)
class CppModel:
    """A model written in C++ as a class deriving from ``Elastoplastic``, to be exported.

    The class must have a constructor ``ClassName(const Eigen::VectorXd& parameters)`` taking the
    parameters in the order of ``parameters``; the library then sets its state variables and
    settings.

    Parameters
    ----------
    sources : sequence of path-like
        The C++ sources defining the class (compiled as part of the library's own source, so
        that it sees the class; headers are found through ``include_dirs`` and the library's).
    class_name : str
        The class to build.
    parameters : mapping of str to float
        The parameters, by name, in the order of the constructor's vector.
    state : mapping of str to float
        The state variables, by name, with their initial values.
    settings : abstract_records.Settings, optional
        The integration settings (the defaults when None).
    parameter_units, state_units : sequence of str, optional
        The units the UDSM's name functions report ("" for each when None).
    include_dirs : sequence of path-like, optional
        Directories searched for the sources' headers.
    """

    sources: Sequence[str | os.PathLike[str]]
    class_name: str
    parameters: Mapping[str, float]
    state: Mapping[str, float]
    settings: Any = None
    parameter_units: Sequence[str] | None = None
    state_units: Sequence[str] | None = None
    include_dirs: Sequence[str | os.PathLike[str]] = field(default_factory=tuple)


@dataclass
class _Material:
    """One model as the generated source describes it."""

    name: str
    model_type: str
    parameter_names: list[str]
    parameter_units: list[str]
    parameters: list[float]
    state_names: list[str]
    state_units: list[str]
    initial_state: list[float]
    settings: dict[str, Any]
    make: str  # the body of the factory: returns a new model from p (parameters), s (state), log
    includes: list[str]
    sources: list[Path] = field(default_factory=list)
    include_dirs: list[Path] = field(default_factory=list)
    definition: Any = None  # a compiled model's abstract_jit.ModelDefinition
    symbols: dict[str, str] = field(default_factory=dict)  # its entry points' C symbols, by method
    objects: list[Path] = field(default_factory=list)


def _settings_of(settings: Any) -> dict[str, Any]:
    """The settings' fields by name, in the order the record lists them."""
    if settings is None:
        import abstract_records

        settings = abstract_records.Settings()
    names = [n for n in dir(settings) if not n.startswith("_")]
    return {n: getattr(settings, n) for n in names if not callable(getattr(settings, n))}


def _material(model: Any, name: str | None) -> _Material:
    """What to write for one model: a shipped native model, or a CppModel."""
    import abstract_models

    if isinstance(model, CppModel):
        return _cpp_material(model, name)
    kind = type(model)
    if kind is abstract_models.ModifiedCamClay:
        M, lam, kappa, nu, G, e0, _pc, updated = model.__getstate__()[1]
        state = [float(x) for x in model.get_state_variables()]
        names = ["pc", "e"] if updated else ["pc"]
        return _Material(
            name or "ModifiedCamClay",
            "ModifiedCamClay",
            ["M", "lambda", "kappa", "nu", "G", "e0"],
            ["-", "-", "-", "-", "stress", "-"],
            [M, lam, kappa, nu, G, e0],
            names,
            ["stress", "-"][: len(names)],
            state,
            _settings_of(model.settings),
            "return new ModifiedCamClay(p[0], p[1], p[2], p[3], p[4], p[5], s[0], log, "
            + ("true" if updated else "false")
            + ");",
            ["ModifiedCamClay.hpp"],
        )
    if kind is abstract_models.CompiledModel:
        definition = model.definition
        parameters = model.parameters
        state = [float(x) for x in model.get_state_variables()]
        return _Material(
            name or definition.name,
            definition.name,
            list(parameters),
            [""] * len(parameters),
            [float(v) for v in parameters.values()],
            list(definition.state_variable_names),
            [""] * len(state),
            state,
            _settings_of(model.settings),
            "",
            ["CompiledModel.hpp", "memory"],
            definition=definition,
        )
    if kind is abstract_models.VonMises:
        E, nu, _sigma_y, H = model.__getstate__()[1][:4]
        state = [float(x) for x in model.get_state_variables()]
        return _Material(
            name or "VonMises",
            "VonMises",
            ["E", "nu", "H"],
            ["stress", "-", "stress"],
            [E, nu, H],
            ["sigma_y"],
            ["stress"],
            state,
            _settings_of(model.settings),
            "return new VonMises(p[0], p[1], s[0], p[2], log);",
            ["VonMises.hpp"],
        )
    raise TypeError(
        f"model must be abstract_models.ModifiedCamClay, abstract_models.VonMises, an abstract_models.CompiledModel "
        f"(of abstract_jit) or an abstract_export.CppModel "
        f"(a Python subclass runs Python code, which an exported library cannot); got {kind.__qualname__}."
    )


def _cpp_material(model: CppModel, name: str | None) -> _Material:
    if not model.class_name.isidentifier():
        raise ValueError(f"class_name must be a C++ identifier; got {model.class_name!r}.")
    sources = [Path(s).resolve() for s in model.sources]
    for s in sources:
        if not s.is_file():
            raise FileNotFoundError(f"CppModel source {str(s)!r} does not exist.")
    parameters = {str(k): float(v) for k, v in model.parameters.items()}
    state = {str(k): float(v) for k, v in model.state.items()}
    pu = list(model.parameter_units) if model.parameter_units is not None else [""] * len(parameters)
    su = list(model.state_units) if model.state_units is not None else [""] * len(state)
    if len(pu) != len(parameters) or len(su) != len(state):
        raise ValueError("parameter_units and state_units need one entry per parameter and state variable.")
    body = (
        f"Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(p, {len(parameters)});\n"
        f"  (void)s; (void)log;\n  return new {model.class_name}(v);"
    )
    return _Material(
        name or model.class_name,
        model.class_name,
        list(parameters),
        pu,
        list(parameters.values()),
        list(state),
        su,
        list(state.values()),
        _settings_of(model.settings),
        body,
        [],
        sources,
        [Path(d).resolve() for d in model.include_dirs],
    )


def _cpp_string(text: str) -> str:
    return json.dumps(text)  # a JSON string is a valid C++ string literal for printable text


def _cpp_double(x: float) -> str:
    # Hexadecimal: the exact double, whatever the compiler's decimal rounding.
    return float(x).hex()


def _cpp_value(x: Any) -> str:
    if isinstance(x, str):
        return f"std::string({_cpp_string(x)})"
    if isinstance(x, bool):
        return "true" if x else "false"
    if isinstance(x, int):
        return str(x)
    return _cpp_double(float(x))


def _array(kind: str, values: Sequence[Any], name: str) -> str:
    if not values:
        return f"const {kind} {name}[1] = {{{'nullptr' if kind.endswith('*') else '0'}}};"
    text = ", ".join(_cpp_string(v) if isinstance(v, str) else _cpp_double(v) for v in values)
    return f"const {kind} {name}[] = {{{text}}};"


def _source(materials: list[_Material], library: dict[str, Any], sources_for_cpp: list[Path]) -> str:
    includes = sorted({i for m in materials for i in m.includes})
    lines = [
        "// Written by abstract_export: the models of this library.",
        "#include <string>",
        '#include "ExportedLibrary.hpp"',
    ] + [f'#include "{i}"' for i in includes]
    # A CppModel's sources are compiled as part of this file, so that it sees the class.
    for s in sources_for_cpp:
        lines.append(f"#include {_cpp_string(str(s))}")
    lines.append("namespace {")
    entries = []
    for k, m in enumerate(materials):
        if m.definition is not None:
            lines += _compiled_source(k, m)
        lines += [
            _array("char* const", m.parameter_names, f"parameter_names_{k}"),
            _array("char* const", m.parameter_units, f"parameter_units_{k}"),
            _array("double", m.parameters, f"parameters_{k}"),
            _array("char* const", m.state_names, f"state_names_{k}"),
            _array("char* const", m.state_units, f"state_units_{k}"),
            _array("double", m.initial_state, f"initial_state_{k}"),
            f"Elastoplastic* make_{k}(const double* p, const double* s, const std::string& log) {{",
            f"  {m.make}",
            "}",
            f"Settings settings_{k}() {{",
            "  Settings settings;",
        ]
        lines += [f"  settings.{n} = {_cpp_value(v)};" for n, v in m.settings.items()]
        lines += ["  return settings;", "}"]
        entries.append(
            f"ExportedMaterial{{{_cpp_string(m.name)}, {_cpp_string(m.model_type)}, {len(m.parameters)}, "
            f"parameter_names_{k}, parameter_units_{k}, parameters_{k}, "
            f"{'true' if library['parameters'] == 'props' else 'false'}, {len(m.initial_state)}, state_names_{k}, "
            f"state_units_{k}, initial_state_{k}, make_{k}, settings_{k}(), {_cpp_string(library['tangent'])}, "
            f"{_cpp_double(library['perturbation'])}}}"
        )
    lines.append("}  // namespace")
    info_text = json.dumps(library["info"], indent=1)
    lines += [
        "const ExportedLibrary& exported_library() {",
        "  static const ExportedLibrary library{"
        + ", ".join(
            [
                _cpp_string(library["name"]),
                _cpp_string(library["version"]),
                _cpp_string(library["abstract_version"]),
                _cpp_string(library["umat_order"]),
                _cpp_string(info_text),
            ]
        )
        + ", {"
        + ", ".join(entries)
        + "}};",
        "  return library;",
        "}",
        "",
    ]
    return "\n".join(lines)


# The C signature of each compiled entry point (CompiledFunctions.hpp), after its name.
_COMPILED_SIGNATURES = {
    "compute_f": "(const double*, const double*, const double*, double*)",
    "compute_derivatives": "(const double*, const double*, const double*, double*, double*, double*, double*)",
    "compute_D_e": "(const double*, const double*, const double*, double*)",
    "compute_elastic_state_variable_increment": "(const double*, const double*, const double*, const double*, double*)",
    "compute_g": "(const double*, const double*, const double*, double*)",
}


def _compiled_source(k: int, m: _Material) -> list[str]:
    """The declarations of a compiled model's entry points (its object files define them) and the
    factory of its models: CompiledModel, the class that runs a compiled model in Python too."""
    import abstract

    definition = m.definition
    names = list(getattr(getattr(definition, "_native", None), "function_names", [])) or list(m.symbols)
    scale = (
        [
            definition.state_scale.get(n, abstract.Elastoplastic.default_state_scale)
            for n in definition.state_variable_names
        ]
        if definition.state_scale
        else []
    )
    lines = ["}  // namespace", 'extern "C" {']
    lines += [f"std::int32_t {symbol}{_COMPILED_SIGNATURES[role]};" for role, symbol in m.symbols.items()]
    lines += [
        "}",
        "namespace {",
        f"CompiledFunctions compiled_functions_{k}() {{",
        "  CompiledFunctions f;",
        f"  f.model_name = {_cpp_string(definition.name)};",
    ]
    lines += [f"  f.{role} = {symbol};" for role, symbol in m.symbols.items()]
    lines += [
        f"  f.function_names = {{{', '.join(_cpp_string(n) for n in names)}}};",
        f"  f.parameter_names = {{{', '.join(_cpp_string(n) for n in m.parameter_names)}}};",
        f"  f.state_variable_names = {{{', '.join(_cpp_string(n) for n in m.state_names)}}};",
        f"  f.state_scale = {{{', '.join(_cpp_double(x) for x in scale)}}};",
        "  return f;",
        "}",
    ]
    m.make = (
        f"static const auto functions = std::make_shared<const CompiledFunctions>(compiled_functions_{k}());\n"
        f"  return new CompiledModel(functions, Eigen::Map<const VectorXd>(p, {len(m.parameters)}), "
        f"Eigen::Map<const VectorXd>(s, {len(m.initial_state)}), log);"
    )
    return lines


def _kit() -> tuple[Path, dict[str, str]]:
    """The export kit installed beside the extension modules, and how it was built."""
    import abstract_models

    kit = Path(abstract_models.__file__).resolve().parent / "abstract_export_kit"
    config = kit / "kit.json"
    if not config.is_file():
        raise RuntimeError(f"The export kit is not installed beside abstract_models (no {config}); reinstall abstract.")
    return kit, json.loads(config.read_text())


def _abstract_version() -> str:
    try:
        return metadata.version("abstract")
    except metadata.PackageNotFoundError:  # pragma: no cover - a source tree without metadata
        return "unknown"


def _as_models(models: Any) -> list[tuple[str | None, Any]]:
    if isinstance(models, Mapping):
        return [(str(k), v) for k, v in models.items()]
    if isinstance(models, (list, tuple)):
        return [(None, m) for m in models]
    return [(None, models)]


def export(
    models: Any,
    path: str | os.PathLike[str],
    *,
    interface: str | Sequence[str] = "umat",
    parameters: str = "fixed",
    name: str | None = None,
    version: str | None = None,
    umat_order: str = "abaqus",
    tangent: str = "consistent",
    perturbation: float = 1e-6,
    compiler: str | None = None,
) -> dict[str, Any]:
    """Write a shared library holding ``models`` for the UMAT and/or UDSM interface.

    Parameters
    ----------
    models : object
        An ``abstract_models.ModifiedCamClay``, an ``abstract_models.VonMises`` or a compiled
        model (``abstract_models.CompiledModel``, from :mod:`abstract_jit`): its parameters,
        current state variables and settings are those of the library; a :class:`CppModel`;
        or several of them in a sequence or a mapping (a mapping gives each its name; otherwise the class name, with
        ``_2``, ``_3`` ... for repeats). The UDSM's ``iMod`` counts them from 1; the UMAT picks
        the one CMNAME names, or the only one.
    path : path-like
        The library to write (e.g. ``libmcc.so``); nothing is written when the export fails.
    interface : {"umat", "udsm"} or a sequence of both
        The entry points the library exports.
    parameters : {"fixed", "props"}
        "fixed": the parameters are those at export and PROPS is not read; "props": the host
        passes them in PROPS (UMAT) or Props (UDSM) in the order :func:`info` lists.
    name, version : str, optional
        The library's name (default: the file's stem) and version (default: abstract's).
    umat_order : {"abaqus", "kratos"}
        The order of a 3D host's six UMAT components: Abaqus's 11, 22, 33, 12, 13, 23, or
        Kratos's xx, yy, zz, xy, yz, xz.
    tangent : {"consistent", "continuum", "elastic"}
        What DDSDDE (UDSM task 3) holds: the consistent tangent of the increment (forward
        differences of the integration), the continuum tangent, or the elastic stiffness.
    perturbation : float
        Relative strain perturbation of the consistent tangent,
        ``h = perturbation * (max |d eps| + 1e-7)``.
    compiler : str, optional
        The C++ compiler (default: the one the kit was built with).

    Returns
    -------
    dict
        What the library holds, as :func:`info` reads it back.

    Raises
    ------
    TypeError
        A model that cannot be exported (a Python subclass, a model of another kind).
    ValueError
        An unknown interface, parameter source, order or tangent, or a bad perturbation.
    RuntimeError
        The compiler failed (its output is in the message).
    """
    interfaces = [interface] if isinstance(interface, str) else list(interface)
    for i in interfaces:
        if i not in INTERFACES:
            raise ValueError(f"interface must be one of {INTERFACES} or a sequence of them; got {i!r}.")
    if not interfaces:
        raise ValueError("interface must name at least one of 'umat' and 'udsm'; got none.")
    if parameters not in PARAMETER_SOURCES:
        raise ValueError(f"parameters must be one of {PARAMETER_SOURCES}; got {parameters!r}.")
    if umat_order not in UMAT_ORDERS:
        raise ValueError(f"umat_order must be one of {UMAT_ORDERS}; got {umat_order!r}.")
    if tangent not in TANGENTS:
        raise ValueError(f"tangent must be one of {TANGENTS}; got {tangent!r}.")
    if not (isinstance(perturbation, (int, float)) and 0.0 < float(perturbation) < 1.0):
        raise ValueError(f"perturbation must be a number between 0 and 1; got {perturbation!r}.")
    target = Path(path)
    entries = _as_models(models)
    if not entries:
        raise ValueError("models must hold at least one model; got none.")
    materials: list[_Material] = []
    seen: dict[str, int] = {}
    for given, model in entries:
        material = _material(model, given)
        if given is None and material.name in seen:
            seen[material.name] += 1
            material.name = f"{material.name}_{seen[material.name]}"
        seen.setdefault(material.name, 1)
        materials.append(material)
    if len({m.name for m in materials}) != len(materials):
        raise ValueError(f"the models' names must differ; got {[m.name for m in materials]}.")
    library_name = name if name is not None else target.stem.removeprefix("lib")
    abstract_version = _abstract_version()
    described = {
        "name": library_name,
        "version": version if version is not None else abstract_version,
        "abstract_version": abstract_version,
        "interfaces": interfaces,
        "umat_order": umat_order,
        "parameters": parameters,
        "tangent": tangent,
        "perturbation": float(perturbation),
        "models": [
            {
                "name": m.name,
                "type": m.model_type,
                "parameters": dict(zip(m.parameter_names, m.parameters)),
                "parameter_units": m.parameter_units,
                "state_variables": dict(zip(m.state_names, m.initial_state)),
                "state_units": m.state_units,
                "settings": m.settings,
                # STATEV: the model's state variables, then one slot the library writes when the
                # host gives it (0 after an integrated increment, 1 after a failed one).
                "statev": m.state_names + ["failed"],
            }
            for m in materials
        ],
    }
    library = {
        "name": library_name,
        "version": described["version"],
        "abstract_version": abstract_version,
        "umat_order": umat_order,
        "parameters": parameters,
        "tangent": tangent,
        "perturbation": float(perturbation),
        "info": described,
    }
    kit, config = _kit()
    cxx = compiler or config.get("cxx") or "g++"
    cpp_sources = [s for m in materials for s in m.sources]
    include_dirs = [d for m in materials for d in m.include_dirs]
    with tempfile.TemporaryDirectory(prefix="abstract-export-") as work:
        work_dir = Path(work)
        objects: list[Path] = []
        for k, m in enumerate(materials):
            if m.definition is not None:
                from .compiled import object_files

                made = object_files(m.definition, f"abstract_compiled_{k}", work_dir)
                m.symbols = {role: symbol for role, (symbol, _) in made.items()}
                objects += [path for _, path in made.values()]
        source = work_dir / "exported_models.cpp"
        source.write_text(_source(materials, library, cpp_sources))
        script = work_dir / "entry_points.map"
        symbols = [s for i in interfaces for s in _SYMBOLS[i]] + _INFO_SYMBOLS
        script.write_text("{\n  global:\n" + "".join(f"    {s};\n" for s in symbols) + "  local: *;\n};\n")
        built = work_dir / target.name
        command = [
            cxx,
            "-std=c++17",
            "-O3",
            "-DNDEBUG",
            "-fPIC",
            "-shared",
            "-o",
            str(built),
            str(source),
            f"-I{kit / 'include'}",
            f"-I{config['eigen_include']}",
        ]
        command += [f"-I{d}" for d in include_dirs]
        command += [str(o) for o in objects]
        command += [f"-Wl,--undefined={s}" for s in symbols]
        command += [
            str(kit / "lib" / "libabstract_export_kit.a"),
            f"-Wl,--version-script={script}",
            f"-Wl,-soname,{target.name}",
            "-Wl,-z,nodelete",
            "-Wl,-Bsymbolic",
            "-static-libstdc++",
            "-static-libgcc",
            "-lpthread",
            "-lm",
            "-Wl,--no-undefined",
        ]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"Compiling the exported library failed ({cxx}):\n{done.stderr.strip()}")
        target.parent.mkdir(parents=True, exist_ok=True)
        staged = target.with_name(f".{target.name}.partial")
        shutil.copyfile(built, staged)
        os.replace(staged, target)
    return info(target)


def info(path: str | os.PathLike[str]) -> dict[str, Any]:
    """What an exported library holds: its name, version, interfaces and models (read from it).

    Parameters
    ----------
    path : path-like
        The library.

    Returns
    -------
    dict
        ``name``, ``version``, ``abstract_version``, ``interfaces``, ``umat_order``,
        ``parameters`` ("fixed" or "props"), ``tangent``, ``perturbation`` and ``models`` (each with
        its ``name``, ``type``, ``parameters`` in the order PROPS takes them, ``state_variables``
        with their initial values, ``settings`` and the ``statev`` layout).

    Raises
    ------
    OSError
        The file is not a loadable library.
    ValueError
        The library was not written by :func:`export`.
    """
    # The dynamic loader hands back a library already loaded from the same path, even after the
    # file was written anew (an export to the same path, in this process): a copy under a name of
    # its own is read instead, and removed once loaded.
    with tempfile.TemporaryDirectory(prefix="abstract-export-info-") as work:
        copy = Path(work) / Path(path).name
        shutil.copyfile(Path(path).resolve(), copy)
        handle = ctypes.CDLL(str(copy))
    try:
        function = handle.abstract_export_info
    except AttributeError:
        raise ValueError(
            f"{str(path)!r} is not a library written by abstract_export (no abstract_export_info)."
        ) from None
    function.restype = ctypes.c_char_p
    text = function()
    assert text is not None
    described: dict[str, Any] = json.loads(text.decode())
    return described
