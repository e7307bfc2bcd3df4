"""Lab tests as data: one record per test, read from CSV, turned into the element test it implies.

A :class:`LabTest` holds the kind of test, the initial effective stress and void ratio, the
loading program and the measured curves as a pandas DataFrame with the canonical column names
of :data:`QUANTITIES`.  Inside the record stresses are in kPa and strains are fractions
(compression positive), whatever the units of the file it came from.

CSV files carry the record's metadata in ``key: value`` lines before the column header, with
or without a leading ``#`` (``kind``, ``name``, ``p0``, ``e0``, the program's ``axial_strain``
/ ``shear_strain`` / ``p_final`` and ``n_steps``, ``stress_unit``, ``strain_unit``, the
specimen's preconsolidation pressure ``pc0`` or overconsolidation ratio ``ocr``); any of them
can be given or overridden as arguments of :meth:`LabTest.from_csv`, and file columns are
renamed to the canonical names with ``columns``.  Values in the file (its columns and its
header entries) are in the file's units; values given as arguments are in the record's units
(kPa, fractions), as in :meth:`LabTest.create`.
"""

from __future__ import annotations

import csv
import io
import math
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import paths
from ._optional import optional_module
from ._units import STRAIN_UNITS as _STRAIN_UNITS, STRESS_UNITS as _STRESS_UNITS, factor as _factor
from .paths import DEFAULT_SUBINCREMENT_TOLERANCE, PathResult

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

#: The number of increments of a program that does not give ``n_steps``.
DEFAULT_N_STEPS = 100

# The loading program: which keys each kind takes, with their defaults (None: required, or
# taken from the measured curves when the record has them).
_PROGRAM_KEYS: dict[str, dict[str, Any]] = {
    "isotropic_compression": {"p_final": None, "n_steps": DEFAULT_N_STEPS},
    "oedometer": {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
    "drained_triaxial": {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
    "undrained_triaxial": {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
    "simple_shear": {"shear_strain": None, "n_steps": DEFAULT_N_STEPS, "constant_volume": False},
}

#: The program entry that sets where each kind of test ends (in the units of its abscissa).
TARGETS: dict[str, str] = {
    "isotropic_compression": "p_final",
    "oedometer": "axial_strain",
    "drained_triaxial": "axial_strain",
    "undrained_triaxial": "axial_strain",
    "simple_shear": "shear_strain",
}

# Header keys this module reads (others with no space in the key are kept as metadata).
_KNOWN_KEYS = {"name", "kind", "e0", "p0", "initial_stress", "stress_unit", "strain_unit", "pc0", "ocr",
               "p_final", "axial_strain", "shear_strain", "n_steps", "constant_volume"}
_KEY_VALUE = re.compile(r"\s*([A-Za-z_][\w .\-]*?)\s*:(.*)")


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


def _optional_float(value: Any) -> float | None:
    return None if value is None else float(value)


@dataclass
class LabTest:
    """One lab test as data.

    Parameters
    ----------
    name : str
        The test's name (unique within a calibration or study).
    kind : str
        A key of :data:`KINDS`: ``isotropic_compression``, ``oedometer``,
        ``drained_triaxial``, ``undrained_triaxial`` or ``simple_shear``.
    sigma0 : ndarray, shape (6,)
        The initial effective stress (Voigt, kPa, compression positive).
    e0 : float
        The initial void ratio.
    program : dict
        The loading program, for example ``{"axial_strain": 0.2, "n_steps": 100}``: the
        target of the test's abscissa (``axial_strain`` or ``shear_strain`` as a fraction,
        ``p_final`` in kPa; taken from the measured curves when not given: the measured value
        farthest from the start), ``n_steps`` the number of increments (default
        :data:`DEFAULT_N_STEPS`, 100) and, for simple shear, ``constant_volume``.
    data : pandas.DataFrame or None
        The measured curves, canonical columns of :data:`QUANTITIES` (kPa and fractions).
    metadata : dict
        The other entries of the file's header.
    pc0 : float or None
        The specimen's preconsolidation pressure p'_c (kPa), when known.
    ocr : float or None
        The specimen's isotropic overconsolidation ratio p'_c / p'_0 (at least 1), when known;
        give ``pc0`` or ``ocr``, not both.  :class:`~abstract_lab.scaleout.ModelFactory`
        passes the resulting pressure (:attr:`preconsolidation`) to the model.

    Raises
    ------
    ValueError
        For an unknown kind, a non-positive void ratio, program entries that the kind does not
        take or that are missing, measured columns that are not canonical quantities, a
        missing abscissa column, or an unusable ``pc0`` / ``ocr``.
    """

    name: str
    kind: str
    sigma0: NDArray[np.float64]
    e0: float
    program: dict[str, Any]
    data: Any = None  # pandas.DataFrame
    metadata: dict[str, str] = field(default_factory=dict)
    pc0: float | None = None
    ocr: float | None = None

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
            target = TARGETS[self.kind]
            if program[target] is None:
                program[target] = self._measured_end()
        missing = [k for k, v in program.items() if v is None]
        if missing:
            where = " (or measured curves to take it from)" if self.data is None else ""
            raise ValueError(f"{self.name}: the {self.kind} program needs {missing}{where}.")
        program["n_steps"] = int(program["n_steps"])
        self.program = program
        self.pc0, self.ocr = _optional_float(self.pc0), _optional_float(self.ocr)
        if self.pc0 is not None and self.ocr is not None:
            raise ValueError(f"{self.name}: give the preconsolidation pressure pc0 or the overconsolidation ratio ocr, "
                             f"not both (got pc0={self.pc0!r}, ocr={self.ocr!r}).")
        if self.ocr is not None and not (math.isfinite(self.ocr) and self.ocr >= 1.0):
            raise ValueError(f"{self.name}: the overconsolidation ratio ocr must be at least 1, got {self.ocr!r}.")
        if self.pc0 is not None and not (math.isfinite(self.pc0) and self.pc0 >= self.p0):
            raise ValueError(f"{self.name}: the preconsolidation pressure pc0 must be at least the initial p' = "
                             f"{self.p0:g} kPa, got {self.pc0!r}.")

    def _measured_end(self) -> float | None:
        """The measured abscissa value farthest from the start, or None without one."""
        x = np.asarray(self.data[self.abscissa], dtype=float)
        x = x[np.isfinite(x)]
        if x.size == 0:
            return None
        start = self.p0 if self.abscissa == "p" else 0.0
        return float(x[np.argmax(np.abs(x - start))])

    # --- construction ------------------------------------------------------------------
    @classmethod
    def create(cls, name: str, kind: str, *, e0: float, p0: float | None = None,
               initial_stress: ArrayLike | None = None, data: Any = None, metadata: Mapping[str, str] | None = None,
               pc0: float | None = None, ocr: float | None = None, **program: Any) -> "LabTest":
        """Build a record from values in its own units (kPa, fractions).

        Parameters
        ----------
        name : str
            The test's name.
        kind : str
            A key of :data:`KINDS`.
        e0 : float
            Initial void ratio.
        p0 : float, optional
            Initial mean effective stress of an isotropic start (kPa).
        initial_stress : array_like, optional
            Initial effective stress instead of ``p0``: (axial, radial) or six Voigt
            components (kPa).
        data : DataFrame or mapping, optional
            Measured curves with canonical column names (kPa, fractions).
        metadata : mapping, optional
            Other entries kept with the record.
        pc0, ocr : float, optional
            The specimen's preconsolidation pressure (kPa) or overconsolidation ratio.
        **program
            The program entries (``axial_strain=0.2, n_steps=100``; see :class:`LabTest`).

        Returns
        -------
        LabTest

        Raises
        ------
        ValueError
            See :class:`LabTest`; also when neither ``p0`` nor ``initial_stress`` is given.
        """
        return cls(name=name, kind=kind, sigma0=_initial_stress(p0, initial_stress), e0=float(e0),
                   program=program, data=data, metadata=dict(metadata or {}), pc0=pc0, ocr=ocr)

    @classmethod
    def from_frame(cls, frame: Any, *, name: str | None = None, kind: str | None = None, e0: float | None = None,
                   p0: float | None = None, initial_stress: ArrayLike | None = None,
                   columns: Mapping[str, str] | None = None, stress_unit: str = "kPa", strain_unit: str = "fraction",
                   pc0: float | None = None, ocr: float | None = None, **program: Any) -> "LabTest":
        """A record from a DataFrame of measured curves.

        Parameters
        ----------
        frame : pandas.DataFrame
            The measured curves.  Entries missing from the arguments are taken from
            ``frame.attrs`` (as written by :meth:`to_frame`).
        name, kind, e0, p0, initial_stress, pc0, ocr
            As in :meth:`create`; they override the entries of ``frame.attrs``.
        columns : mapping, optional
            Maps the frame's column names to canonical ones; other columns are dropped once a
            mapping is given.
        stress_unit : str
            Unit of the frame's stresses and of the stresses in ``frame.attrs``: kPa, MPa or Pa.
        strain_unit : str
            Unit of the frame's strains and of the strains in ``frame.attrs``: ``%`` or
            ``fraction``.
        **program
            Program entries, as in :meth:`create`: in the record's units (fractions, kPa)
            whatever ``stress_unit`` and ``strain_unit`` say.

        Returns
        -------
        LabTest

        Raises
        ------
        ValueError
            For an unknown unit, a missing kind or void ratio, a value of a measured column
            that is not a number (naming the column and the row), and everything
            :class:`LabTest` refuses.
        """
        return cls._from_frame(frame, name=name, kind=kind, e0=e0, p0=p0, initial_stress=initial_stress,
                               columns=columns, stress_unit=stress_unit, strain_unit=strain_unit, pc0=pc0, ocr=ocr,
                               program=program)

    @classmethod
    def _from_frame(cls, frame: Any, *, name: str | None, kind: str | None, e0: float | None, p0: float | None,
                    initial_stress: ArrayLike | None, columns: Mapping[str, str] | None, stress_unit: str,
                    strain_unit: str, pc0: float | None, ocr: float | None, program: dict[str, Any],
                    lines: Sequence[int] | None = None) -> "LabTest":
        # Values from the frame (columns, attrs) are in its units; arguments in the record's.
        meta = {str(k): v for k, v in getattr(frame, "attrs", {}).items()}
        name = name if name is not None else str(meta.pop("name", "lab test"))
        kind = kind if kind is not None else meta.pop("kind", None)
        if kind is None:
            raise ValueError(f"{name}: the kind of test is not given (kind=... or a 'kind' entry).")
        kind = str(kind).strip()
        stress_factor = _factor(stress_unit, _STRESS_UNITS, "stress")
        strain_factor = _factor(strain_unit, _STRAIN_UNITS, "strain")
        if e0 is None:
            if "e0" not in meta:
                raise ValueError(f"{name}: the initial void ratio e0 is not given.")
            e0 = _number(meta.pop("e0"), "e0", name)
        if initial_stress is None and p0 is None:
            if "initial_stress" in meta:
                initial_stress = [_number(x, "initial_stress", name) * stress_factor
                                  for x in str(meta.pop("initial_stress")).replace(",", " ").split()]
            elif "p0" in meta:
                p0 = _number(meta.pop("p0"), "p0", name) * stress_factor
        try:
            sigma0 = _initial_stress(p0, initial_stress)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        if pc0 is None and ocr is None:
            if meta.get("pc0") not in (None, ""):
                pc0 = _number(meta["pc0"], "pc0", name) * stress_factor
            if meta.get("ocr") not in (None, ""):
                ocr = _number(meta["ocr"], "ocr", name)
        for key in _PROGRAM_KEYS.get(kind, {}):
            if key not in program and key in meta:
                value = meta.pop(key)
                if key in ("axial_strain", "shear_strain"):
                    value = _number(value, key, name) * strain_factor
                elif key == "p_final":
                    value = _number(value, key, name) * stress_factor
                program[key] = value
        for key in ("axial_strain", "shear_strain", "p_final"):
            if key in program and program[key] is not None:
                program[key] = float(program[key])
        if "n_steps" in program:
            program["n_steps"] = int(_number(program["n_steps"], "n_steps", name))
        if "constant_volume" in program and isinstance(program["constant_volume"], str):
            program["constant_volume"] = program["constant_volume"].strip().lower() in ("1", "true", "yes")
        for key in ("e0", "p0", "initial_stress", "stress_unit", "strain_unit", "pc0", "ocr"):
            meta.pop(key, None)
        data = frame.rename(columns=dict(columns)) if columns else frame.copy()
        if columns:
            data = data[[c for c in columns.values() if c in data.columns]]
        original = {new: old for old, new in (columns or {}).items()}
        data = _numeric(data, original, lines)
        for column in data.columns:
            dimension = QUANTITIES.get(str(column))
            if dimension == "stress":
                data[column] = data[column] * stress_factor
            elif dimension == "strain":
                data[column] = data[column] * strain_factor
        data.attrs = {}
        return cls(name=name, kind=kind, sigma0=sigma0, e0=float(e0), program=program, data=data,
                   metadata={k: str(v) for k, v in meta.items()}, pc0=pc0, ocr=ocr)

    @classmethod
    def from_csv(cls, path: str | Path, *, columns: Mapping[str, str] | None = None, stress_unit: str | None = None,
                 strain_unit: str | None = None, sep: str = ",", decimal: str = ".", skiprows: int = 0,
                 header: int | None = None, encoding: str = "utf-8", **overrides: Any) -> "LabTest":
        """Read a CSV file: metadata from its leading ``key: value`` lines, then the columns.

        The lines before the column header may be ``key: value`` entries, with or without a
        leading ``#`` (spreadsheet exports write them without; keys are matched without regard
        to case, ``Stress unit`` reads as ``stress_unit``), ``#`` comments and blank lines.  A
        UTF-8 byte-order mark (a spreadsheet's "CSV UTF-8") is skipped.  Units default to the
        file's ``stress_unit`` / ``strain_unit`` entries, else kPa and fraction; an entry about
        a unit that cannot be read is an error, never a default.

        Parameters
        ----------
        path : str or Path
            The file.
        columns : mapping, optional
            Maps the file's column names to canonical ones (see :meth:`from_frame`).
        stress_unit, strain_unit : str, optional
            Units of the file's values, overriding its header entries.
        sep : str
            Column separator (``";"`` for files written with a decimal comma; a regular
            expression such as ``r"\\s+"`` for columns separated by spaces).
        decimal : str
            Decimal mark of the file's numbers (``","`` for a decimal comma).
        skiprows : int
            Lines at the top of the file that are ignored altogether (free text).
        header : int, optional
            Line number (counting from 0, as ``skiprows`` does) of the column names; lines
            before it that are not ``key: value`` entries are ignored.  Default: the first line
            that is neither blank, a comment nor a ``key: value`` entry.
        encoding : str
            Text encoding of the file.
        **overrides
            Metadata that override the file's (``kind``, ``name``, ``e0``, ``p0``, program
            entries...), in the record's units (kPa, fractions) as in :meth:`create`.

        Returns
        -------
        LabTest

        Raises
        ------
        ValueError
            Naming the file (and the line, column and row where there is one): an empty file,
            no column header, a header entry about a unit that cannot be read, columns that
            are not separated by ``sep``, a value that is not a number, a line with more
            fields than the header, and everything :meth:`from_frame` refuses.
        """
        path = Path(path)
        try:
            return cls._read_csv(path, columns=columns, stress_unit=stress_unit, strain_unit=strain_unit, sep=sep,
                                 decimal=decimal, skiprows=skiprows, header=header, encoding=encoding,
                                 overrides=overrides)
        except ValueError as error:
            message = str(error)
            if message.startswith(str(path)):
                raise
            raise ValueError(f"{path}: {message}") from None

    @classmethod
    def _read_csv(cls, path: Path, *, columns: Mapping[str, str] | None, stress_unit: str | None,
                  strain_unit: str | None, sep: str, decimal: str, skiprows: int, header: int | None, encoding: str,
                  overrides: dict[str, Any]) -> "LabTest":
        pd = optional_module("pandas")
        try:
            text = path.read_bytes().decode(encoding)
        except UnicodeDecodeError as error:
            raise ValueError(f"the file is not {encoding} text ({error.reason} at byte {error.start}); save it as "
                             f"CSV UTF-8 or give its encoding=...") from None
        text = text.lstrip("\ufeff")
        lines = text.splitlines()
        if not text.strip():
            raise ValueError("the file is empty.")
        if int(skiprows) != skiprows or skiprows < 0:
            raise ValueError(f"skiprows must be a non-negative integer, got {skiprows!r}.")
        if header is not None and (int(header) != header or not skiprows <= header < len(lines)):
            raise ValueError(f"header must be the number of a line of the file at or after skiprows={skiprows} "
                             f"(0 to {len(lines) - 1}), got {header!r}.")
        meta: dict[str, str] = {}
        header_line = None
        for number in range(int(skiprows), len(lines)):
            line = lines[number]
            if header is not None and number == header:
                header_line = number
                break
            stripped = line.strip()
            if stripped.startswith("#"):
                match = _KEY_VALUE.fullmatch(stripped[1:])
                if match:
                    _header_entry(meta, match[1], match[2].strip(), number)
                continue
            cells = _cells(stripped, sep)
            if not any(cells):  # blank, or empty spreadsheet cells
                continue
            # A spreadsheet's "key: value" row: in its first cell, or "key:" and the value in the next.
            match = _KEY_VALUE.fullmatch(cells[0])
            if match:
                _header_entry(meta, match[1], match[2].strip() or next((c for c in cells[1:] if c), ""), number)
                continue
            if header is not None:
                continue  # free text before the given header line
            header_line = number
            break
        if header_line is None:
            raise ValueError("no column header: every line is a comment, blank or a 'key: value' entry.")
        columns_line = lines[header_line]
        for other in (";", "\t", ","):
            if len(sep) == 1 and other != sep and sep not in columns_line and other in columns_line:
                raise ValueError(f"line {header_line + 1}: the columns are separated by {other!r}, not {sep!r} "
                                 f"({columns_line.strip()!r}); give sep={other!r}"
                                 + (" (and decimal=',' for a decimal comma)" if other == ";" else "") + ".")
        # Line numbers (1-based, as an editor shows them) of the data rows pandas will read.
        data_lines = [n + 1 for n in range(header_line + 1, len(lines))
                      if lines[n].strip() and not lines[n].lstrip().startswith("#")]
        try:
            frame = pd.read_csv(io.StringIO("\n".join(lines[header_line:])), sep=sep, decimal=decimal, comment="#",
                                skipinitialspace=True)
        except pd.errors.ParserError as error:
            message = str(error)
            found = re.search(r"line (\d+)", message)
            if found:  # pandas counts the lines of what it was given, from 1
                message = message.replace(found[0], f"line {header_line + int(found[1])}")
            raise ValueError(f"{message.strip()} (columns of line {header_line + 1}: {lines[header_line]!r}).") \
                from None
        # Spreadsheet padding: columns without a name or a value, rows of empty cells.
        padding = [c for c in frame.columns if str(c).startswith("Unnamed: ") and frame[c].isna().all()]
        frame = frame.drop(columns=padding)
        frame.columns = [str(c).strip() for c in frame.columns]
        empty = frame.isna().all(axis=1).to_numpy()
        frame = frame[~empty].reset_index(drop=True)
        data_lines = [n for n, drop in zip(data_lines, empty) if not drop]
        frame.attrs = dict(meta)
        frame.attrs.setdefault("name", path.stem)
        return cls._from_frame(frame, name=overrides.pop("name", None), kind=overrides.pop("kind", None),
                               e0=overrides.pop("e0", None), p0=overrides.pop("p0", None),
                               initial_stress=overrides.pop("initial_stress", None), columns=columns,
                               stress_unit=stress_unit or meta.get("stress_unit", "kPa"),
                               strain_unit=strain_unit or meta.get("strain_unit", "fraction"),
                               pc0=overrides.pop("pc0", None), ocr=overrides.pop("ocr", None), program=overrides,
                               lines=data_lines)

    def to_frame(self) -> Any:
        """The measured curves with the record's metadata in ``attrs``.

        Returns
        -------
        pandas.DataFrame
            kPa and fractions; :meth:`from_frame` reads it back.
        """
        frame = self.data.copy() if self.data is not None else optional_module("pandas").DataFrame()
        frame.attrs = dict(self.metadata)
        frame.attrs.update(name=self.name, kind=self.kind, e0=self.e0,
                           initial_stress=" ".join(repr(float(x)) for x in self.sigma0), **self.program)
        if self.pc0 is not None:
            frame.attrs["pc0"] = self.pc0
        if self.ocr is not None:
            frame.attrs["ocr"] = self.ocr
        return frame

    def to_csv(self, path: str | Path, *, header: str = "", stress_unit: str = "kPa",
               strain_unit: str = "fraction", float_format: str = "%.6g") -> None:
        """Write the record in the format :meth:`from_csv` reads.

        Parameters
        ----------
        path : str or Path
            The file to write.
        header : str
            Free text lines written first, as ``#`` comments.
        stress_unit, strain_unit : str
            Units of the file's values (kPa, MPa, Pa; ``%`` or fraction).
        float_format : str
            printf-style format of the numbers.

        Raises
        ------
        ValueError
            For an unknown unit.
        """
        stress_factor = _factor(stress_unit, _STRESS_UNITS, "stress")
        strain_factor = _factor(strain_unit, _STRAIN_UNITS, "strain")
        lines = [f"# {line}" if line else "#" for line in header.splitlines()]
        meta: dict[str, Any] = {"name": self.name, "kind": self.kind, "e0": repr(self.e0),
                                "stress_unit": stress_unit, "strain_unit": strain_unit}
        if np.all(self.sigma0[1:3] == self.sigma0[0]) and not np.any(self.sigma0[3:]):
            meta["p0"] = float_format % (self.sigma0[0] / stress_factor)
        else:
            meta["initial_stress"] = " ".join(float_format % (x / stress_factor) for x in self.sigma0)
        if self.pc0 is not None:
            meta["pc0"] = float_format % (self.pc0 / stress_factor)
        if self.ocr is not None:
            meta["ocr"] = repr(self.ocr)
        for key, value in self.program.items():
            if key in ("axial_strain", "shear_strain"):
                value = float_format % (value / strain_factor)
            elif key == "p_final":
                value = float_format % (value / stress_factor)
            meta[key] = value
        meta.update(self.metadata)
        lines += [f"# {key}: {value}" for key, value in meta.items()]
        data = self.data.copy() if self.data is not None else optional_module("pandas").DataFrame(
            columns=[self.abscissa])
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
    def preconsolidation(self) -> float | None:
        """The specimen's preconsolidation pressure (kPa): ``pc0``, or ``ocr`` times p'_0; None
        when the record gives neither."""
        if self.pc0 is not None:
            return self.pc0
        if self.ocr is not None:
            return self.ocr * self.p0
        return None

    @property
    def measured(self) -> list[str]:
        """The measured quantities other than the abscissa."""
        return [] if self.data is None else [c for c in self.data.columns if c != self.abscissa]

    def run(self, model: Any, *, n_steps: int | None = None, progress: bool | None = False,
            subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE) -> PathResult:
        """Run the element test this record implies on ``model``, starting from ``sigma0``.

        Parameters
        ----------
        model : abstract.Elastoplastic or abstract.Model
            The model; its state variables are its own.
        n_steps : int, optional
            Number of increments, overriding the program's ``n_steps``.
        progress : bool or None
            Show a progress bar (None: on a terminal).
        subincrement_tolerance : float or None
            Error allowed per sub-increment of the mixed-control tests (drained triaxial,
            simple shear with constant vertical stress, isotropic compression), None for no
            sub-increments; see :mod:`abstract_lab.paths`.  Strain-controlled tests (undrained
            triaxial, oedometer, constant-volume simple shear) need none.

        Returns
        -------
        ~abstract_lab.paths.PathResult

        Raises
        ------
        ~abstract_lab.paths.PathError
            If the path cannot be followed.
        ValueError
            If the start lies outside the model's yield surface, or for an unusable
            ``subincrement_tolerance``.
        """
        program = self.program
        steps = int(n_steps or program["n_steps"])
        # Checked here too for the tests that have no sub-increments, so that a wrong value is
        # not silently unused.
        check_subincrement_tolerance(subincrement_tolerance)
        common: dict[str, Any] = dict(name=self.name, sigma_prime_tilde=self.sigma0, progress=progress)
        mixed: dict[str, Any] = dict(common, subincrement_tolerance=subincrement_tolerance)
        if self.kind == "isotropic_compression":
            return paths.isotropic_compression(model, program["p_final"], steps, **mixed)
        if self.kind == "oedometer":
            return paths.oedometer(model, program["axial_strain"], steps, **common)
        if self.kind == "drained_triaxial":
            return paths.drained_triaxial(model, program["axial_strain"], steps, **mixed)
        if self.kind == "undrained_triaxial":
            return paths.undrained_triaxial(model, program["axial_strain"], steps, **common)
        return paths.simple_shear(model, program["shear_strain"], steps,
                                  constant_volume=bool(program["constant_volume"]), **mixed)

    def curves(self, result: PathResult) -> Any:
        """The computed curves of a path result as a DataFrame with the canonical columns
        (see :func:`computed_curves`)."""
        return computed_curves(result, self.e0)

    def __repr__(self) -> str:
        rows = 0 if self.data is None else len(self.data)
        program = ", ".join(f"{k}={v!r}" for k, v in self.program.items())
        pc = "" if self.preconsolidation is None else f", pc0={self.preconsolidation:g} kPa"
        return (f"LabTest({self.name!r}, {self.kind}, p0={self.sigma0[:3].mean():g} kPa, e0={self.e0:g}{pc}, "
                f"{program}, {rows} measured rows: {self.measured})")


def check_subincrement_tolerance(value: float | None) -> None:
    """Refuse a ``subincrement_tolerance`` that is neither None nor a positive finite number.

    Raises
    ------
    ValueError
        Naming the value.
    """
    if value is not None and not 0.0 < float(value) < math.inf:
        raise ValueError("subincrement_tolerance must be a positive number or None (no sub-increments), "
                         f"got subincrement_tolerance={value!r}.")


def _cells(line: str, sep: str) -> list[str]:
    """The cells of one header line of a file separated by ``sep``, stripped; the whole line
    when ``sep`` is a regular expression (``\\s+`` would split a value with spaces)."""
    if len(sep) == 1:
        return [cell.strip() for cell in next(csv.reader([line], delimiter=sep))] or [""]
    return [line.strip()]


def _number(value: Any, key: str, name: str) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: the entry {key!r} must be a number, got {value!r}.") from None


def _header_entry(meta: dict[str, str], key: str, value: str, number: int) -> None:
    """Record one ``key: value`` line of a file's header (``number`` counts from 0)."""
    normalised = re.sub(r"[\s\-]+", "_", key.strip().lower())
    if normalised in _KNOWN_KEYS:
        meta[normalised] = value
    elif " " not in key.strip():
        meta[key.strip()] = value
    about_units = "stress" in normalised or "strain" in normalised or normalised in ("unit", "units") or (
        value.strip().lower() in _STRESS_UNITS or value.strip().lower() in _STRAIN_UNITS)
    if "unit" in normalised and normalised not in ("stress_unit", "strain_unit") and about_units:
        raise ValueError(f"line {number + 1}: cannot tell which unit {key.strip()!r} sets (value {value!r}); write "
                         f"'stress_unit: kPa | MPa | Pa' or 'strain_unit: % | fraction'.")


def _numeric(data: Any, original: Mapping[str, str], lines: Sequence[int] | None) -> Any:
    """The frame as floats; ValueError naming the column and the row of the first value that
    is not a number (and its line in the file, when known)."""
    pd = optional_module("pandas")
    out = data.copy()
    for column in data.columns:
        converted = pd.to_numeric(data[column], errors="coerce")
        bad = converted.isna().to_numpy() & data[column].notna().to_numpy()
        if bad.any():
            row = int(np.flatnonzero(bad)[0])
            value = data[column].iloc[row]
            name = repr(str(column)) if column not in original else f"{original[column]!r} ({column})"
            where = f"row {row}" + (f" (line {lines[row]} of the file)" if lines is not None else "")
            hint = ""
            if isinstance(value, str) and re.fullmatch(r"\s*[-+]?\d+,\d*\s*", value):
                hint = "; for a decimal comma give decimal=',' (and sep=';')"
            raise ValueError(f"column {name}, {where}: {value!r} is not a number{hint}.")
        out[column] = converted.astype(float)
    return out


def computed_curves(result: PathResult, e0: float) -> Any:
    """Every quantity of :data:`QUANTITIES` along a path result.

    q is the signed triaxial deviator sigma'_a - sigma'_r (x axial, mean of y and z radial);
    the pore pressure is the excess pore pressure of a test at constant total radial stress,
    u = p0 + (q - q0)/3 - p'; the void ratio is the model's state variable "e" when it has
    one, else (1 + e0) exp(-eps_vol) - 1.

    Parameters
    ----------
    result : ~abstract_lab.paths.PathResult
        The element test's result.
    e0 : float
        The initial void ratio.

    Returns
    -------
    pandas.DataFrame
        One row per row of the result, the columns of :data:`QUANTITIES`.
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
    """Every CSV file of ``directory`` matching ``pattern``, in name order.

    Parameters
    ----------
    directory : str or Path
        The folder.
    pattern : str
        Glob pattern of the files.
    **kwargs
        Passed to :meth:`LabTest.from_csv` for every file.

    Returns
    -------
    list of LabTest

    Raises
    ------
    FileNotFoundError
        When no file matches.
    ValueError
        Naming the file that could not be read, and why.
    """
    files = sorted(Path(directory).glob(pattern))
    if not files:
        raise FileNotFoundError(f"No lab test files matching {pattern!r} in {str(directory)!r}.")
    return [LabTest.from_csv(path, **kwargs) for path in files]
