"""Lab tests as data: one record per test, read from CSV, turned into the element test it implies.

A :class:`LabTest` holds the kind of test, the initial effective stress and void ratio, the
loading program and the measured curves as a pandas DataFrame with the canonical column names
of :data:`QUANTITIES`.  Inside the record stresses are in kPa and strains are fractions
(compression positive), whatever the units of the file it came from.

CSV files carry the record's metadata in ``# key: value`` comment lines before the column
header (``kind``, ``name``, ``p0``, ``e0``, the program's ``axial_strain`` / ``shear_strain`` /
``p_final`` and ``n_steps``, ``stress_unit``, ``strain_unit``); any of them can be given or
overridden as arguments of :meth:`LabTest.from_csv`, and file columns are renamed to the
canonical names with ``columns``.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import paths
from ._optional import optional_module
from .paths import PathResult

__all__ = ["KINDS", "QUANTITIES", "LabTest", "computed_curves", "read_lab_tests"]

#: The kinds of test and the quantity each is driven by (the abscissa of its curves).
KINDS: dict[str, str] = {
    "isotropic_compression": "p",
    "oedometer": "axial_strain",
    "drained_triaxial": "axial_strain",
    "undrained_triaxial": "axial_strain",
    "simple_shear": "shear_strain",
}

#: Canonical measured quantities and their dimension ("stress", "strain" or "none").
QUANTITIES: dict[str, str] = {
    "axial_strain": "strain",
    "q": "stress",
    "p": "stress",
    "axial_stress": "stress",
    "radial_stress": "stress",
    "volumetric_strain": "strain",
    "pore_pressure": "stress",
    "void_ratio": "none",
    "shear_stress": "stress",
    "shear_strain": "strain",
}

_STRESS_UNITS = {"kpa": 1.0, "mpa": 1000.0, "pa": 1e-3}
_STRAIN_UNITS = {"%": 0.01, "percent": 0.01, "fraction": 1.0, "-": 1.0}

# The loading program: which keys each kind takes, with their defaults (None: required).
_PROGRAM_KEYS: dict[str, dict[str, Any]] = {
    "isotropic_compression": {"p_final": None, "n_steps": 100},
    "oedometer": {"axial_strain": None, "n_steps": 100},
    "drained_triaxial": {"axial_strain": None, "n_steps": 100},
    "undrained_triaxial": {"axial_strain": None, "n_steps": 100},
    "simple_shear": {"shear_strain": None, "n_steps": 100, "constant_volume": False},
}


def _factor(unit: str, table: Mapping[str, float], what: str) -> float:
    try:
        return table[str(unit).strip().lower()]
    except KeyError:
        raise ValueError(f"Unknown {what} unit {unit!r}; expected one of {sorted(table)}.") from None


def _initial_stress(p0: float | None, initial_stress: ArrayLike | None) -> NDArray[np.float64]:
    if initial_stress is not None:
        s = np.asarray(initial_stress, dtype=float).reshape(-1)
        if s.size == 2:  # axial and radial stress of an axisymmetric (triaxial) state
            return np.array([s[0], s[1], s[1], 0.0, 0.0, 0.0])
        if s.size == 6:
            return s.copy()
        raise ValueError(f"initial_stress must have 2 (axial, radial) or 6 (Voigt) components, got {s.size}.")
    if p0 is None:
        raise ValueError("Give the initial mean effective stress p0 or the initial_stress.")
    return np.array([p0, p0, p0, 0.0, 0.0, 0.0], dtype=float)


@dataclass
class LabTest:
    """One lab test: ``kind`` (a key of :data:`KINDS`), ``sigma0`` the initial effective stress
    (Voigt, kPa), ``e0`` the initial void ratio, ``program`` the loading program (for
    example ``{"axial_strain": 0.2, "n_steps": 100}``) and ``data`` the measured curves
    (canonical columns, kPa and fractions).  ``metadata`` keeps the other header entries."""

    name: str
    kind: str
    sigma0: NDArray[np.float64]
    e0: float
    program: dict[str, Any]
    data: Any = None  # pandas.DataFrame
    metadata: dict[str, str] = field(default_factory=dict)

    def __post_init__(self) -> None:
        if self.kind not in KINDS:
            raise ValueError(f"Unknown lab test kind {self.kind!r} for {self.name!r}; expected one of {list(KINDS)}.")
        self.sigma0 = _initial_stress(None, self.sigma0)
        if not (math.isfinite(self.e0) and self.e0 > 0.0):
            raise ValueError(f"{self.name}: the initial void ratio e0 must be positive, got {self.e0!r}.")
        program = dict(_PROGRAM_KEYS[self.kind])
        unknown = set(self.program) - set(program)
        if unknown:
            raise ValueError(f"{self.name}: unknown program entries {sorted(unknown)} for a {self.kind} test; "
                             f"expected {sorted(program)}.")
        program.update(self.program)
        missing = [k for k, v in program.items() if v is None]
        if missing:
            raise ValueError(f"{self.name}: the {self.kind} program needs {missing}.")
        program["n_steps"] = int(program["n_steps"])
        self.program = program
        if self.data is not None:
            pd = optional_module("pandas")
            self.data = pd.DataFrame(self.data).reset_index(drop=True)
            unknown_columns = [c for c in self.data.columns if c not in QUANTITIES]
            if unknown_columns:
                raise ValueError(f"{self.name}: unknown measured quantities {unknown_columns}; expected names "
                                 f"from {list(QUANTITIES)} (map file columns with columns=...).")
            x = self.abscissa
            if x not in self.data.columns:
                raise ValueError(f"{self.name}: a {self.kind} test needs the measured column {x!r}.")

    # --- construction ------------------------------------------------------------------
    @classmethod
    def create(cls, name: str, kind: str, *, e0: float, p0: float | None = None,
               initial_stress: ArrayLike | None = None, data: Any = None, metadata: Mapping[str, str] | None = None,
               **program: Any) -> "LabTest":
        """Build a record: ``p0`` (isotropic start) or ``initial_stress`` ((axial, radial) or Voigt),
        the program entries as keywords (``axial_strain=0.2, n_steps=100``)."""
        return cls(name=name, kind=kind, sigma0=_initial_stress(p0, initial_stress), e0=float(e0),
                   program=program, data=data, metadata=dict(metadata or {}))

    @classmethod
    def from_frame(cls, frame: Any, *, name: str | None = None, kind: str | None = None, e0: float | None = None,
                   p0: float | None = None, initial_stress: ArrayLike | None = None,
                   columns: Mapping[str, str] | None = None, stress_unit: str = "kPa", strain_unit: str = "fraction",
                   **program: Any) -> "LabTest":
        """A record from a DataFrame: ``columns`` maps its column names to canonical ones (other
        columns are dropped once a mapping is given); values are converted from ``stress_unit``
        (kPa, MPa, Pa) and ``strain_unit`` (% or fraction).  Metadata missing from the arguments
        is taken from ``frame.attrs`` (as written by :meth:`to_frame`)."""
        attrs = {str(k): v for k, v in getattr(frame, "attrs", {}).items()}
        meta = {k: v for k, v in attrs.items()}
        name = name if name is not None else str(meta.pop("name", "lab test"))
        kind = kind if kind is not None else meta.pop("kind", None)
        if kind is None:
            raise ValueError(f"{name}: the kind of test is not given (kind=... or a 'kind' entry).")
        kind = str(kind)
        stress_factor = _factor(stress_unit, _STRESS_UNITS, "stress")
        strain_factor = _factor(strain_unit, _STRAIN_UNITS, "strain")
        if e0 is None:
            if "e0" not in meta:
                raise ValueError(f"{name}: the initial void ratio e0 is not given.")
            e0 = float(meta.pop("e0"))
        if initial_stress is None and p0 is None:
            if "initial_stress" in meta:
                initial_stress = [float(x) for x in str(meta.pop("initial_stress")).replace(",", " ").split()]
            elif "p0" in meta:
                p0 = float(meta.pop("p0"))
        sigma0 = _initial_stress(p0, initial_stress) * stress_factor
        for key in _PROGRAM_KEYS.get(kind, {}):
            if key not in program and key in meta:
                program[key] = meta.pop(key)
        for key in ("axial_strain", "shear_strain"):
            if key in program:
                program[key] = float(program[key]) * strain_factor
        if "p_final" in program:
            program["p_final"] = float(program["p_final"]) * stress_factor
        if "n_steps" in program:
            program["n_steps"] = int(float(program["n_steps"]))
        if "constant_volume" in program and isinstance(program["constant_volume"], str):
            program["constant_volume"] = program["constant_volume"].strip().lower() in ("1", "true", "yes")
        for key in ("e0", "p0", "initial_stress", "stress_unit", "strain_unit"):
            meta.pop(key, None)
        data = frame.rename(columns=dict(columns)) if columns else frame.copy()
        if columns:
            data = data[[c for c in columns.values() if c in data.columns]]
        data = data.astype(float)
        for column in data.columns:
            dimension = QUANTITIES.get(str(column))
            if dimension == "stress":
                data[column] = data[column] * stress_factor
            elif dimension == "strain":
                data[column] = data[column] * strain_factor
        data.attrs = {}
        return cls(name=name, kind=kind, sigma0=sigma0, e0=float(e0), program=program, data=data,
                   metadata={k: str(v) for k, v in meta.items()})

    @classmethod
    def from_csv(cls, path: str | Path, *, columns: Mapping[str, str] | None = None, stress_unit: str | None = None,
                 strain_unit: str | None = None, **overrides: Any) -> "LabTest":
        """Read a CSV file: metadata from its leading ``# key: value`` lines, then the columns.
        Units default to the file's ``stress_unit`` / ``strain_unit`` entries, else kPa and
        fraction.  Keyword arguments override metadata (``kind``, ``name``, ``e0``, ``p0``, ...)."""
        pd = optional_module("pandas")
        path = Path(path)
        meta: dict[str, str] = {}
        with open(path, encoding="utf-8") as handle:
            for line in handle:
                if not line.startswith("#"):
                    break
                key, sep, value = line[1:].partition(":")
                if sep and key.strip() and " " not in key.strip():
                    meta[key.strip()] = value.strip()
        frame = pd.read_csv(path, comment="#", skipinitialspace=True)
        frame.attrs = dict(meta)
        frame.attrs.setdefault("name", path.stem)
        return cls.from_frame(frame, columns=columns, stress_unit=stress_unit or meta.get("stress_unit", "kPa"),
                              strain_unit=strain_unit or meta.get("strain_unit", "fraction"), **overrides)

    def to_frame(self) -> Any:
        """The measured curves (kPa, fractions) with the record's metadata in ``attrs``;
        :meth:`from_frame` reads it back."""
        frame = self.data.copy() if self.data is not None else optional_module("pandas").DataFrame()
        frame.attrs = dict(self.metadata)
        frame.attrs.update(name=self.name, kind=self.kind, e0=self.e0,
                           initial_stress=" ".join(repr(float(x)) for x in self.sigma0), **self.program)
        return frame

    def to_csv(self, path: str | Path, *, header: str = "", stress_unit: str = "kPa",
               strain_unit: str = "fraction", float_format: str = "%.6g") -> None:
        """Write the record in the format :meth:`from_csv` reads (``header``: free text lines
        written first as comments)."""
        stress_factor = _factor(stress_unit, _STRESS_UNITS, "stress")
        strain_factor = _factor(strain_unit, _STRAIN_UNITS, "strain")
        lines = [f"# {line}" if line else "#" for line in header.splitlines()]
        meta: dict[str, Any] = {"name": self.name, "kind": self.kind, "e0": repr(self.e0),
                                "stress_unit": stress_unit, "strain_unit": strain_unit}
        if np.all(self.sigma0[1:3] == self.sigma0[0]) and not np.any(self.sigma0[3:]):
            meta["p0"] = float_format % (self.sigma0[0] / stress_factor)
        else:
            meta["initial_stress"] = " ".join(float_format % (x / stress_factor) for x in self.sigma0)
        for key, value in self.program.items():
            if key in ("axial_strain", "shear_strain"):
                value = float_format % (value / strain_factor)
            elif key == "p_final":
                value = float_format % (value / stress_factor)
            meta[key] = value
        meta.update(self.metadata)
        lines += [f"# {key}: {value}" for key, value in meta.items()]
        data = self.data.copy()
        for column in data.columns:
            if QUANTITIES[column] == "stress":
                data[column] = data[column] / stress_factor
            elif QUANTITIES[column] == "strain":
                data[column] = data[column] / strain_factor
        with open(path, "w", encoding="utf-8", newline="") as handle:
            handle.write("\n".join(lines) + "\n")
            data.to_csv(handle, index=False, float_format=float_format, lineterminator="\n")

    # --- the element test ----------------------------------------------------------------
    @property
    def abscissa(self) -> str:
        """The quantity the test is driven by, against which its curves are compared."""
        return KINDS[self.kind]

    @property
    def p0(self) -> float:
        """Initial mean effective stress p' (kPa)."""
        return float(self.sigma0[:3].mean())

    @property
    def measured(self) -> list[str]:
        """The measured quantities other than the abscissa."""
        return [] if self.data is None else [c for c in self.data.columns if c != self.abscissa]

    def run(self, model: Any, *, n_steps: int | None = None, progress: bool | None = False) -> PathResult:
        """Run the element test this record implies on ``model`` through :mod:`abstract_lab.paths`,
        starting from ``sigma0`` (the model's state variables are its own).  Raises
        :class:`~abstract_lab.paths.PathError` if the path cannot be followed."""
        program = self.program
        steps = int(n_steps or program["n_steps"])
        common: dict[str, Any] = dict(name=self.name, sigma_prime_tilde=self.sigma0, progress=progress)
        if self.kind == "isotropic_compression":
            return paths.isotropic_compression(model, program["p_final"], steps, **common)
        if self.kind == "oedometer":
            return paths.oedometer(model, program["axial_strain"], steps, **common)
        if self.kind == "drained_triaxial":
            return paths.drained_triaxial(model, program["axial_strain"], steps, **common)
        if self.kind == "undrained_triaxial":
            return paths.undrained_triaxial(model, program["axial_strain"], steps, **common)
        return paths.simple_shear(model, program["shear_strain"], steps,
                                  constant_volume=bool(program["constant_volume"]), **common)

    def curves(self, result: PathResult) -> Any:
        """The computed curves of a path result as a DataFrame with the canonical columns."""
        return computed_curves(result, self.e0)

    def __repr__(self) -> str:
        rows = 0 if self.data is None else len(self.data)
        program = ", ".join(f"{k}={v!r}" for k, v in self.program.items())
        return (f"LabTest({self.name!r}, {self.kind}, p0={self.sigma0[:3].mean():g} kPa, e0={self.e0:g}, "
                f"{program}, {rows} measured rows: {self.measured})")


def computed_curves(result: PathResult, e0: float) -> Any:
    """Every quantity of :data:`QUANTITIES` along a path result, as a DataFrame.

    q is the signed triaxial deviator sigma'_a - sigma'_r (x axial, mean of y and z radial);
    the pore pressure is the excess pore pressure of a test at constant total radial stress,
    u = p0 + (q - q0)/3 - p'; the void ratio is the model's state variable "e" when it has
    one, else (1 + e0) exp(-eps_vol) - 1.
    """
    pd = optional_module("pandas")
    s, eps = result.stress, result.strain
    q = s[:, 0] - 0.5 * (s[:, 1] + s[:, 2])
    p = s[:, :3].mean(axis=1)
    e = result.void_ratio
    if e is None:
        e = (1.0 + e0) * np.exp(-eps[:, :3].sum(axis=1)) - 1.0
    return pd.DataFrame({
        "axial_strain": eps[:, 0],
        "q": q,
        "p": p,
        "axial_stress": s[:, 0],
        "radial_stress": 0.5 * (s[:, 1] + s[:, 2]),
        "volumetric_strain": eps[:, :3].sum(axis=1),
        "pore_pressure": p[0] + (q - q[0]) / 3.0 - p,
        "void_ratio": e,
        "shear_stress": s[:, 3],
        "shear_strain": eps[:, 3],
    })


def read_lab_tests(directory: str | Path, pattern: str = "*.csv", **kwargs: Any) -> list[LabTest]:
    """Every CSV file of ``directory`` matching ``pattern``, in name order, through
    :meth:`LabTest.from_csv` (``kwargs`` go to it)."""
    files = sorted(Path(directory).glob(pattern))
    if not files:
        raise FileNotFoundError(f"No lab test files matching {pattern!r} in {str(directory)!r}.")
    return [LabTest.from_csv(path, **kwargs) for path in files]
