"""Lab tests as data: one record per test, read from CSV, turned into the element test it implies.

A :class:`LabTest` holds the kind of test, the initial effective stress and void ratio, the
loading program and the measured curves as a pandas DataFrame with the canonical column names
of :data:`QUANTITIES`.  Inside the record stresses are in kPa and strains are fractions
(compression positive), whatever the units of the file it came from.

CSV files carry the record's metadata in ``key: value`` lines before the column header, with
or without a leading ``#`` (``kind``, ``name``, ``p0``, ``e0``, the program's ``axial_strain``
/ ``shear_strain`` / ``p_final`` and ``n_steps``, ``stress_unit``, ``strain_unit``, the
specimen's preconsolidation pressure ``pc0`` or overconsolidation ratio ``ocr``; a lab's own
keys map to them with ``keys``, and the other entries are kept as metadata); any of them can
be given or overridden as arguments of :meth:`LabTest.from_csv`, and file columns are renamed
to the canonical names with ``columns``.  Values in the file (its columns and its header
entries) are in the file's units, which its column names and keys may state ("Axial strain
(%)", "p0 [MPa]"); values given as arguments are in the record's units (kPa, fractions), as in
:meth:`LabTest.create`.
"""

from __future__ import annotations

import csv
import io
import math
import re
import warnings
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._docstrings import EXAMPLES, fill
from ._optional import optional_module
from ._units import STRAIN_UNITS as _STRAIN_UNITS, STRESS_UNITS as _STRESS_UNITS, UNITS, factor as _factor, split_unit
from .checks import check_subincrement_tolerance as check_subincrement_tolerance
from .elementtests import standard
from .elementtests.element_test import DEFAULT_SUBINCREMENT_TOLERANCE
from .elementtests.kinds import DEFAULT_N_STEPS as DEFAULT_N_STEPS, LAB_TEST_KINDS
from .elementtests.results import PathResult

__all__ = ["KINDS", "QUANTITIES", "LabTest", "computed_curves", "read_lab_tests"]

#: The kinds of test and the quantity each is driven by (the abscissa of its curves); the
#: registry of the kinds is :data:`abstract_lab.elementtests.kinds.LAB_TEST_KINDS`.
KINDS: dict[str, str] = {name: kind.abscissa for name, kind in LAB_TEST_KINDS.items()}

#: Canonical measured quantities and their dimension ("stress", "strain" or "none").  ``q`` is
#: the signed deviator sigma'_a - sigma'_r of the lab curves (``PathResult.deviator``, negative
#: in extension), not ``PathResult.q`` = sqrt(3 J2).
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

# The loading program: which keys each kind takes, with their defaults (None: required, or
# taken from the measured curves when the record has them).
_PROGRAM_KEYS: dict[str, dict[str, Any]] = {name: dict(kind.program) for name, kind in LAB_TEST_KINDS.items()}

#: The program entry that sets where each kind of test ends (in the units of its abscissa).
TARGETS: dict[str, str] = {name: kind.target for name, kind in LAB_TEST_KINDS.items()}

# Header keys this module reads (the others are kept as metadata), and the dimension of the
# values of those that have one.
_KNOWN_KEYS = {
    "name",
    "kind",
    "e0",
    "p0",
    "initial_stress",
    "stress_unit",
    "strain_unit",
    "pc0",
    "ocr",
    "p_final",
    "axial_strain",
    "shear_strain",
    "n_steps",
    "constant_volume",
}
_KEY_DIMENSIONS = {
    "p0": "stress",
    "initial_stress": "stress",
    "pc0": "stress",
    "p_final": "stress",
    "axial_strain": "strain",
    "shear_strain": "strain",
}
# The fields that hold one number (read from a spreadsheet row's first cell with a value).
_NUMBER_KEYS = {"e0", "p0", "pc0", "ocr", "p_final", "axial_strain", "shear_strain", "n_steps"}
# "key: value", the key a name (letters, digits, spaces, . - / ') with an optional trailing
# "(unit)" or "[unit]"; a colon inside brackets ("Time (h:m)") is not the key's end.
_KEY_VALUE = re.compile(r"\s*([^\W\d][\w .\-/']*?(?:\s*[(\[][^()\[\]:]*[)\]])?)\s*:(.*)")
# A number followed by its unit ("200 kPa", "15 %", "200,kPa" from a spreadsheet row).
_VALUE_UNIT = re.compile(r"(.*?\d\.?)\s*[,;\t]?\s*(%|[^\W\d][\w/]*)\s*")


def _initial_stress(
    p0: float | None, initial_stress: ArrayLike | None, argument: str = "initial_stress"
) -> NDArray[np.float64]:
    """The six Voigt components of an initial stress given as ``p0`` or ``initial_stress``
    (``argument`` names the latter in errors); finite, with a positive mean."""
    if initial_stress is not None:
        s = np.asarray(initial_stress, dtype=float).reshape(-1)
        if s.size == 2:  # axial and radial stress of an axisymmetric (triaxial) state
            s = np.array([s[0], s[1], s[1], 0.0, 0.0, 0.0])
        elif s.size != 6:
            raise ValueError(f"{argument} must have 2 (axial, radial) or 6 (Voigt) components, got {s.size}.")
        if not (np.all(np.isfinite(s)) and s[:3].mean() > 0.0):
            raise ValueError(
                f"{argument} must be finite with a positive mean effective stress (kPa, compression "
                f"positive), got {argument}={s.tolist()!r}."
            )
        return s.copy()
    if p0 is None:
        raise ValueError("Give the initial mean effective stress p0 or the initial_stress.")
    try:
        value = float(p0)
    except (TypeError, ValueError):
        value = math.nan
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(
            f"p0, the initial mean effective stress, must be a positive finite number (kPa), got p0={p0!r}."
        )
    return np.array([value, value, value, 0.0, 0.0, 0.0])


def _optional_float(value: Any) -> float | None:
    return None if value is None else float(value)


@fill(EXAMPLES)
@dataclass(eq=False)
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

    Examples
    --------
    A record made by hand, run on a model (``LabTest.from_csv`` reads one from a file):

    {lab_test}
    >>> print(test.name, test.kind, test.p0, len(test.data))
    CIU_100 undrained_triaxial 100.0 11
    >>> from abstract_lab import ModifiedCamClay
    >>> result = test.run(ModifiedCamClay(M=1.0, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=200.0))
    >>> print(result.n_steps, round(float(result.q[-1]), 1))
    50 100.0
    >>> LabTest.from_frame(test.to_frame()) == test
    True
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
        try:
            self.sigma0 = _initial_stress(None, self.sigma0, "sigma0")
        except ValueError as error:
            raise ValueError(f"{self.name}: {error}") from None
        if not (math.isfinite(self.e0) and self.e0 > 0.0):
            raise ValueError(f"{self.name}: the initial void ratio e0 must be positive, got {self.e0!r}.")
        program = dict(_PROGRAM_KEYS[self.kind])
        unknown = set(self.program) - set(program)
        if unknown:
            raise ValueError(
                f"{self.name}: unknown program entries {sorted(unknown)} for a {self.kind} test; "
                f"expected {sorted(program)}."
            )
        program.update(self.program)
        if self.data is not None:
            pd = optional_module("pandas")
            self.data = pd.DataFrame(self.data).reset_index(drop=True)
            unknown_columns = [c for c in self.data.columns if c not in QUANTITIES]
            if unknown_columns:
                raise ValueError(
                    f"{self.name}: unknown measured quantities {unknown_columns}; expected names "
                    f"from {list(QUANTITIES)} (map file columns with columns=...)."
                )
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
            raise ValueError(
                f"{self.name}: give the preconsolidation pressure pc0 or the overconsolidation ratio ocr, "
                f"not both (got pc0={self.pc0!r}, ocr={self.ocr!r})."
            )
        if self.ocr is not None and not (math.isfinite(self.ocr) and self.ocr >= 1.0):
            raise ValueError(f"{self.name}: the overconsolidation ratio ocr must be at least 1, got {self.ocr!r}.")
        if self.pc0 is not None and not (math.isfinite(self.pc0) and self.pc0 >= self.p0):
            raise ValueError(
                f"{self.name}: the preconsolidation pressure pc0 must be at least the initial p' = "
                f"{self.p0:g} kPa, got {self.pc0!r}."
            )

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
    def create(
        cls,
        name: str,
        kind: str,
        *,
        e0: float,
        p0: float | None = None,
        initial_stress: ArrayLike | None = None,
        data: Any = None,
        metadata: Mapping[str, str] | None = None,
        pc0: float | None = None,
        ocr: float | None = None,
        **program: Any,
    ) -> LabTest:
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
        try:
            sigma0 = _initial_stress(p0, initial_stress)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        return cls(
            name=name,
            kind=kind,
            sigma0=sigma0,
            e0=float(e0),
            program=program,
            data=data,
            metadata=dict(metadata or {}),
            pc0=pc0,
            ocr=ocr,
        )

    @classmethod
    def from_frame(
        cls,
        frame: Any,
        *,
        name: str | None = None,
        kind: str | None = None,
        e0: float | None = None,
        p0: float | None = None,
        initial_stress: ArrayLike | None = None,
        columns: Mapping[str, str] | None = None,
        stress_unit: str | None = None,
        strain_unit: str | None = None,
        pc0: float | None = None,
        ocr: float | None = None,
        **program: Any,
    ) -> LabTest:
        """A record from a DataFrame of measured curves.

        Parameters
        ----------
        frame : pandas.DataFrame
            The measured curves.  Entries missing from the arguments are taken from
            ``frame.attrs`` (as written by :meth:`to_frame`).
        name, e0, p0, initial_stress, pc0, ocr
            As in :meth:`create`; they override the entries of ``frame.attrs``.
        kind : str, optional
            As in :meth:`create`, for a frame whose ``attrs`` give no kind (or the same one).
        columns : mapping, optional
            Maps the frame's column names to canonical ones; other columns are dropped once a
            mapping is given.  Without one, names that are canonical once their unit is set
            aside, without regard to case, spaces or a prime (``"Axial strain (%)"``,
            ``"p' (kPa)"``), are read as those quantities.
        stress_unit : str, optional
            Unit of the frame's stresses and of the stresses in ``frame.attrs``: kPa, MPa or
            Pa.  Default: the ``stress_unit`` entry of ``frame.attrs`` (which must agree with
            the argument), else kPa.
        strain_unit : str, optional
            Unit of the frame's strains and of the strains in ``frame.attrs``: ``%`` or
            ``fraction``.  Default: the ``strain_unit`` entry of ``frame.attrs``, else fraction.
        **program
            Program entries, as in :meth:`create`: in the record's units (fractions, kPa)
            whatever ``stress_unit`` and ``strain_unit`` say.

        Returns
        -------
        LabTest

        Raises
        ------
        ValueError
            For an unknown unit, a unit stated in a column name (``"q (MPa)"``) or next to a
            value (``"200 kPa"``) that disagrees with ``stress_unit`` / ``strain_unit`` or
            the ``attrs``' unit entries, a ``kind`` that contradicts the one of
            ``frame.attrs``, a missing kind or void ratio, a value of a measured column that
            is not a number (naming the column and the row), and everything :class:`LabTest`
            refuses.
        """
        return cls._from_frame(
            frame,
            name=name,
            kind=kind,
            e0=e0,
            p0=p0,
            initial_stress=initial_stress,
            columns=columns,
            stress_unit=stress_unit,
            strain_unit=strain_unit,
            pc0=pc0,
            ocr=ocr,
            program=program,
        )

    @classmethod
    def _from_frame(
        cls,
        frame: Any,
        *,
        name: str | None,
        kind: str | None,
        e0: float | None,
        p0: float | None,
        initial_stress: ArrayLike | None,
        columns: Mapping[str, str] | None,
        stress_unit: str | None,
        strain_unit: str | None,
        pc0: float | None,
        ocr: float | None,
        program: dict[str, Any],
        lines: Sequence[int] | None = None,
        kinds: Mapping[str, str] | None = None,
        decimal: str = ".",
        origins: Mapping[str, str] | None = None,
    ) -> LabTest:
        # Values from the frame (columns, attrs) are in its units; arguments in the record's.
        meta = {str(k): v for k, v in getattr(frame, "attrs", {}).items()}
        name = name if name is not None else str(meta.pop("name", "lab test"))
        kind = _kind(kind, meta.pop("kind", None), kinds, name)
        if kind is None:
            raise ValueError(f"{name}: the kind of test is not given (kind=... or a 'kind' entry).")
        units = _Units(stress_unit, strain_unit, meta.pop("stress_unit", None), meta.pop("strain_unit", None))

        origins = origins or {}

        def number(key: str) -> float:
            return _entry(meta.pop(key), key, name, units, decimal, origins.get(key, ""))

        if e0 is None:
            if "e0" not in meta:
                raise ValueError(f"{name}: the initial void ratio e0 is not given.")
            e0 = number("e0")
        if initial_stress is None and p0 is None:
            if "initial_stress" in meta:
                initial_stress = _entries(
                    meta.pop("initial_stress"),
                    "initial_stress",
                    name,
                    units,
                    decimal,
                    origins.get("initial_stress", ""),
                )
            elif "p0" in meta:
                p0 = number("p0")
        try:
            sigma0 = _initial_stress(p0, initial_stress)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
        if pc0 is None and ocr is None:
            if meta.get("pc0") not in (None, ""):
                pc0 = number("pc0")
            if meta.get("ocr") not in (None, ""):
                ocr = number("ocr")
        for key in _PROGRAM_KEYS.get(kind, {}):
            if key not in program and key in meta:
                program[key] = number(key) if key in _KEY_DIMENSIONS else meta.pop(key)
        for key in ("axial_strain", "shear_strain", "p_final"):
            if key in program and program[key] is not None:
                program[key] = float(program[key])
        if "n_steps" in program:
            program["n_steps"] = int(_number(program["n_steps"], "n_steps", name))
        if "constant_volume" in program and isinstance(program["constant_volume"], str):
            program["constant_volume"] = program["constant_volume"].strip().lower() in ("1", "true", "yes")
        for key in ("e0", "p0", "initial_stress", "pc0", "ocr"):
            meta.pop(key, None)
        if columns:
            data = frame.rename(columns=dict(columns))
            data = data[[c for c in columns.values() if c in data.columns]]
            original = {new: old for old, new in columns.items()}
        else:
            data, original = _canonical_columns(frame)
        data = _numeric(data, original, lines)
        for column in data.columns:
            dimension = QUANTITIES.get(str(column))
            if dimension in ("stress", "strain"):
                label = str(original.get(column, column))
                data[column] = data[column] * units.factor(dimension, split_unit(label)[1], f"column {label!r}")
        data.attrs = {}
        return cls(
            name=name,
            kind=kind,
            sigma0=sigma0,
            e0=float(e0),
            program=program,
            data=data,
            metadata={k: str(v) for k, v in meta.items()},
            pc0=pc0,
            ocr=ocr,
        )

    @classmethod
    def from_csv(
        cls,
        path: str | Path,
        *,
        columns: Mapping[str, str] | None = None,
        stress_unit: str | None = None,
        strain_unit: str | None = None,
        sep: str = ",",
        decimal: str = ".",
        skiprows: int = 0,
        header: int | None = None,
        encoding: str = "utf-8",
        keys: Mapping[str, str] | None = None,
        kinds: Mapping[str, str] | None = None,
        **overrides: Any,
    ) -> LabTest:
        """Read a CSV file: metadata from its leading ``key: value`` lines, then the columns.

        The lines before the column header may be ``key: value`` entries, with or without a
        leading ``#`` (spreadsheet exports write them without, the value in the key's cell or
        in the next ones), ``#`` comments and blank lines.  A text value is the rest of its
        line, commas included; in a spreadsheet's row a number is the first cell that holds
        one, with the unit of the next cell if that is one.  Keys are matched without regard to case (``Stress unit`` reads as
        ``stress_unit``); the entries that are not fields of the record are kept in its
        ``metadata``.  A UTF-8 byte-order mark (a spreadsheet's "CSV UTF-8") is skipped.

        Units: a column name or header key may state its unit at its end, ``"Axial strain
        (%)"``, ``"p0 [MPa]: 0.2"``, and a header value after it, ``"p0: 200 kPa"``.  Other
        values are in ``stress_unit`` / ``strain_unit`` when given, else in the units of the
        file's ``stress_unit`` / ``strain_unit`` entries, else kPa and fraction.  Two
        statements of a unit that disagree (a column's name and the argument, the argument
        and the file's entry...) are an error naming both, as is an entry about a unit that
        cannot be read; never a default.

        Parameters
        ----------
        path : str or Path
            The file.
        columns : mapping, optional
            Maps the file's column names to canonical ones (see :meth:`from_frame`).
        stress_unit, strain_unit : str, optional
            Units of the file's values that state none; the file's ``stress_unit`` /
            ``strain_unit`` entries, if any, must agree.
        sep : str
            Column separator (``";"`` for files written with a decimal comma; a regular
            expression such as ``r"\\s+"`` for columns separated by spaces).
        decimal : str
            Decimal mark of the file's numbers, in its columns and its header (``","`` for a
            decimal comma).
        skiprows : int
            Lines at the top of the file that are ignored altogether (free text).
        header : int, optional
            Line number (counting from 0, as ``skiprows`` does) of the column names; lines
            before it that are not ``key: value`` entries are ignored.  Default: the first line
            that is neither blank, a comment nor a ``key: value`` entry.
        encoding : str
            Text encoding of the file.
        keys : mapping, optional
            Maps the file's header keys to the record's fields, for a lab's own names:
            ``{"Effective confining pressure": "p0", "Void ratio": "e0", "Test": "kind"}``.
            Keys match without regard to case and to a unit at their end; the fields are
            ``name``, ``kind``, ``e0``, ``p0``, ``initial_stress``, ``pc0``, ``ocr``,
            ``stress_unit``, ``strain_unit`` and the program entries.
        kinds : mapping, optional
            Maps the file's names of kinds to those of :data:`KINDS`: ``{"CU": ...}``.  Without
            it, a kind is read without regard to case or spaces (``Drained triaxial``), and
            ``CIU``, ``CAU``, ``CU`` as ``undrained_triaxial`` and ``CID``, ``CAD``, ``CD`` as
            ``drained_triaxial``.
        **overrides
            Metadata that override the file's (``name``, ``e0``, ``p0``, program entries...),
            in the record's units (kPa, fractions) as in :meth:`create`.  ``kind`` is the kind
            of a file that gives none, or whose name for it is not one that ``kinds`` or the
            defaults read; one that contradicts the file's own is an error.

        Returns
        -------
        LabTest

        Raises
        ------
        ValueError
            Naming the file (and the line, column and row where there is one): an empty file,
            no column header, a header entry about a unit that cannot be read, a field given
            twice with different values, a stated unit that disagrees with another statement
            of it, a ``kind`` that contradicts the file's, columns that are not separated by
            ``sep``, a value that is not a number, a line with more fields than the column
            header (saying how many each has), an unusable ``keys`` or ``kinds`` mapping, and
            everything :meth:`from_frame` refuses.

        Examples
        --------
        A file of header entries and columns with their units:

        >>> import tempfile, pathlib
        >>> from abstract_lab import LabTest
        >>> path = pathlib.Path(tempfile.mkdtemp()) / 'T1.csv'
        >>> text = path.write_text("kind: CIU\\np0 (kPa): 150\\ne0: 0.9\\n"
        ...                        "Axial strain (%),q (kPa)\\n0,0\\n1,60\\n2,80\\n")
        >>> test = LabTest.from_csv(path)
        >>> print(test.name, test.kind, test.p0, test.e0, test.program)
        T1 undrained_triaxial 150.0 0.9 {'axial_strain': 0.02, 'n_steps': 100}
        >>> print(test.data.round(4).to_dict('list'))
        {'axial_strain': [0.0, 0.01, 0.02], 'q': [0.0, 60.0, 80.0]}
        """
        path = Path(path)
        try:
            return cls._read_csv(
                path,
                columns=columns,
                stress_unit=stress_unit,
                strain_unit=strain_unit,
                sep=sep,
                decimal=decimal,
                skiprows=skiprows,
                header=header,
                encoding=encoding,
                keys=_field_map(keys),
                kinds=_kind_map(kinds),
                overrides=overrides,
            )
        except ValueError as error:
            message = str(error)
            if message.startswith(str(path)):
                raise
            raise ValueError(f"{path}: {message}") from None

    @classmethod
    def _read_csv(
        cls,
        path: Path,
        *,
        columns: Mapping[str, str] | None,
        stress_unit: str | None,
        strain_unit: str | None,
        sep: str,
        decimal: str,
        skiprows: int,
        header: int | None,
        encoding: str,
        keys: Mapping[str, str],
        kinds: Mapping[str, str],
        overrides: dict[str, Any],
    ) -> LabTest:
        pd = optional_module("pandas")
        try:
            text = path.read_bytes().decode(encoding)
        except UnicodeDecodeError as error:
            raise ValueError(
                f"the file is not {encoding} text ({error.reason} at byte {error.start}); save it as "
                f"CSV UTF-8 or give its encoding=..."
            ) from None
        text = text.lstrip("\ufeff")
        lines = text.splitlines()
        if not text.strip():
            raise ValueError("the file is empty.")
        if int(skiprows) != skiprows or skiprows < 0:
            raise ValueError(f"skiprows must be a non-negative integer, got {skiprows!r}.")
        if header is not None and (int(header) != header or not skiprows <= header < len(lines)):
            raise ValueError(
                f"header must be the number of a line of the file at or after skiprows={skiprows} "
                f"(0 to {len(lines) - 1}), got {header!r}."
            )
        entries = _Header(keys)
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
                    entries.add(match[1], match[2].strip(), number)
                continue
            cells = _cells(stripped, sep, strip=False)
            if not any(cell.strip() for cell in cells):  # blank, or empty spreadsheet cells
                continue
            # A spreadsheet's "key: value" row: the value in the key's cell or in the next ones.
            match = _KEY_VALUE.fullmatch(cells[0].strip())
            if match:
                entries.add(match[1], match[2], number, cells=[match[2], *cells[1:]], sep=sep)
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
                raise ValueError(
                    f"line {header_line + 1}: the columns are separated by {other!r}, not {sep!r} "
                    f"({columns_line.strip()!r}); give sep={other!r}"
                    + (" (and decimal=',' for a decimal comma)" if other == ";" else "")
                    + "."
                )
        # Line numbers (1-based, as an editor shows them) of the data rows pandas will read.
        data_lines = [
            n + 1
            for n in range(header_line + 1, len(lines))
            if lines[n].strip() and not lines[n].lstrip().startswith("#")
        ]
        # A row with more fields than the column header: refused when the extra cells hold
        # values; dropped when they are empty (a spreadsheet's trailing separators), and never
        # taken as an index column (pandas does that when the first row has one more field,
        # shifting every column by one).
        expected = len(_fields(lines[header_line], sep))
        for number in data_lines:
            fields = _fields(lines[number - 1], sep)
            if len(fields) > expected and any(field.strip() for field in fields[expected:]):
                raise ValueError(
                    _parser_error(
                        f"Expected {expected} fields in line {number - header_line}, saw {len(fields)}",
                        lines,
                        header_line,
                    )
                )
        try:
            with warnings.catch_warnings():  # the cells it warns of are empty (checked above)
                warnings.simplefilter("ignore", pd.errors.ParserWarning)
                frame = pd.read_csv(
                    io.StringIO("\n".join(lines[header_line:])),
                    sep=sep,
                    decimal=decimal,
                    comment="#",
                    skipinitialspace=True,
                    index_col=False,
                )
        except pd.errors.ParserError as error:
            raise ValueError(_parser_error(str(error), lines, header_line)) from None
        # Spreadsheet padding: columns without a name or a value, rows of empty cells.
        padding = [c for c in frame.columns if str(c).startswith("Unnamed: ") and frame[c].isna().all()]
        frame = frame.drop(columns=padding)
        frame.columns = [str(c).strip() for c in frame.columns]
        empty = frame.isna().all(axis=1).to_numpy()
        frame = frame[~empty].reset_index(drop=True)
        data_lines = [n for n, drop in zip(data_lines, empty) if not drop]
        frame.attrs = dict(entries.meta)
        frame.attrs.setdefault("name", path.stem)
        return cls._from_frame(
            frame,
            name=overrides.pop("name", None),
            kind=overrides.pop("kind", None),
            e0=overrides.pop("e0", None),
            p0=overrides.pop("p0", None),
            initial_stress=overrides.pop("initial_stress", None),
            columns=columns,
            stress_unit=stress_unit,
            strain_unit=strain_unit,
            pc0=overrides.pop("pc0", None),
            ocr=overrides.pop("ocr", None),
            program=overrides,
            lines=data_lines,
            kinds=kinds,
            decimal=decimal,
            origins=entries.origins(),
        )

    def to_frame(self) -> Any:
        """The measured curves with the record's metadata in ``attrs``.

        Returns
        -------
        pandas.DataFrame
            kPa and fractions; :meth:`from_frame` reads it back.
        """
        frame = self.data.copy() if self.data is not None else optional_module("pandas").DataFrame()
        frame.attrs = dict(self.metadata)
        frame.attrs.update(
            name=self.name,
            kind=self.kind,
            e0=self.e0,
            initial_stress=" ".join(repr(float(x)) for x in self.sigma0),
            **self.program,
        )
        if self.pc0 is not None:
            frame.attrs["pc0"] = self.pc0
        if self.ocr is not None:
            frame.attrs["ocr"] = self.ocr
        return frame

    def to_csv(
        self,
        path: str | Path,
        *,
        header: str = "",
        stress_unit: str = "kPa",
        strain_unit: str = "fraction",
        float_format: str = "%.6g",
    ) -> None:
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
        meta: dict[str, Any] = {
            "name": self.name,
            "kind": self.kind,
            "e0": repr(self.e0),
            "stress_unit": stress_unit,
            "strain_unit": strain_unit,
        }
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
        data = (
            self.data.copy() if self.data is not None else optional_module("pandas").DataFrame(columns=[self.abscissa])
        )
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

    def run(
        self,
        model: Any,
        *,
        n_steps: int | None = None,
        progress: bool | None = False,
        subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    ) -> PathResult:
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
            sub-increments; see :mod:`abstract_lab.elementtests.standard`.  Strain-controlled tests (undrained
            triaxial, oedometer, constant-volume simple shear) need none.

        Returns
        -------
        ~abstract_lab.elementtests.results.PathResult

        Raises
        ------
        ~abstract_lab.elementtests.results.PathError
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
        kind = LAB_TEST_KINDS[self.kind]
        options: dict[str, Any] = dict(name=self.name, sigma_prime_tilde=self.sigma0, progress=progress)
        if kind.mixed_control:
            options["subincrement_tolerance"] = subincrement_tolerance
        options.update({flag: bool(program[flag]) for flag in kind.flags})
        # The element test of the kind's name (abstract_lab.elementtests.standard).
        run: Any = getattr(standard, kind.name)
        result: PathResult = run(model, program[kind.target], steps, **options)
        return result

    def curves(self, result: PathResult) -> Any:
        """The computed curves of a path result as a DataFrame with the canonical columns
        (see :func:`computed_curves`)."""
        return computed_curves(result, self.e0)

    def __eq__(self, other: object) -> bool:
        """Records are equal when their fields and measured curves are: ``sigma0`` and the
        curves compared value by value (NaN equal to NaN), the curves' columns in the same
        order."""
        if not isinstance(other, LabTest):
            return NotImplemented
        fields = ("name", "kind", "e0", "pc0", "ocr")
        return (
            all(_same(getattr(self, f), getattr(other, f)) for f in fields)
            and self.metadata == other.metadata
            and self.program.keys() == other.program.keys()
            and all(_same(v, other.program[k]) for k, v in self.program.items())
            and bool(np.array_equal(self.sigma0, other.sigma0, equal_nan=True))
            and _same_frame(self.data, other.data)
        )

    __hash__ = None  # type: ignore[assignment]  # mutable: equal records may not stay equal

    def __repr__(self) -> str:
        rows = 0 if self.data is None else len(self.data)
        program = ", ".join(f"{k}={v!r}" for k, v in self.program.items())
        pc = "" if self.preconsolidation is None else f", pc0={self.preconsolidation:g} kPa"
        return (
            f"LabTest({self.name!r}, {self.kind}, p0={self.sigma0[:3].mean():g} kPa, e0={self.e0:g}{pc}, "
            f"{program}, {rows} measured rows: {self.measured})"
        )


def _same(a: Any, b: Any) -> bool:
    """Equal values, NaN equal to NaN."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return bool(a == b)


def _same_frame(a: Any, b: Any) -> bool:
    """Equal measured curves (None for none): the same columns in the same order and the same
    values, NaN equal to NaN."""
    if a is None or b is None:
        return a is None and b is None
    if list(a.columns) != list(b.columns) or a.shape != b.shape:
        return False
    try:
        return bool(np.array_equal(a.to_numpy(dtype=float), b.to_numpy(dtype=float), equal_nan=True))
    except (TypeError, ValueError):  # values that are not numbers
        return bool(a.reset_index(drop=True).equals(b.reset_index(drop=True)))


def _normalise(key: str) -> str:
    """A key or name compared without regard to case, spaces, hyphens or dots: "Stress unit",
    "stress-unit" and "Stress_Unit" are all "stress_unit"."""
    return re.sub(r"[\s\-.]+", "_", key.strip().lower()).strip("_")


#: The usual designations of triaxial tests (consolidated isotropically or anisotropically,
#: then sheared undrained or drained), read as kinds when a file gives them.
_KIND_NAMES = {file_name: name for name, kind in LAB_TEST_KINDS.items() for file_name in kind.file_names}


def _kind(given: str | None, own: Any, kinds: Mapping[str, str] | None, name: str) -> str | None:
    """The kind of a record: the file's own (through ``kinds``, which maps a file's names of
    kinds to ours), or ``given`` when the file has none; a ``given`` kind that contradicts
    the file's is refused."""
    text = "" if own is None else str(own).strip()
    if not text:
        return None if given is None else str(given).strip()
    table = {_normalise(k): v for k, v in (kinds or {}).items()}
    key = _normalise(text)
    file_kind = table.get(key, key if key in KINDS else _KIND_NAMES.get(key))
    if file_kind is None:
        if given is not None:  # a lab's own name for the kind, given in ours
            return str(given).strip()
        return text  # refused by LabTest, naming it
    if given is not None and str(given).strip() != file_kind:
        raise ValueError(
            f"{name}: kind={given!r} was given, but the test's own kind entry is {text!r} "
            f"({file_kind}); leave kind out to read each test's own kind, or correct the entry."
        )
    return file_kind


class _Units:
    """The units of a file's values: the unit a value states (in its column's name, its header
    key or next to it), else the argument, else the file's ``stress_unit`` / ``strain_unit``
    entry, else kPa and fraction.  A stated unit that disagrees with an argument or an entry
    is refused: one of them is wrong."""

    def __init__(self, stress_unit: str | None, strain_unit: str | None, stress_entry: Any, strain_entry: Any):
        self.general: dict[str, tuple[float, str | None]] = {}
        for dimension, given, entry in (("stress", stress_unit, stress_entry), ("strain", strain_unit, strain_entry)):
            entry = str(entry).strip() if entry is not None else ""
            if given:
                self.general[dimension] = (
                    _factor(given, UNITS[dimension], dimension),
                    f"{dimension}_unit={given!r} was given",
                )
                if entry and _factor(entry, UNITS[dimension], dimension) != self.general[dimension][0]:
                    raise ValueError(
                        f"{dimension}_unit={given!r} was given, but the {dimension}_unit entry is "
                        f"{entry!r}: they disagree; correct or leave out one."
                    )
            elif entry:
                self.general[dimension] = (
                    _factor(entry, UNITS[dimension], dimension),
                    f"the {dimension}_unit entry is {entry!r}",
                )
            else:
                self.general[dimension] = (1.0, None)

    def factor(self, dimension: str, stated: str | None, what: str) -> float:
        """The factor to kPa or fraction of a value of ``dimension``, ``stated`` its own unit
        (None when it states none) and ``what`` the value, named in errors."""
        general, said = self.general[dimension]
        if stated is None:
            return general
        other = "strain" if dimension == "stress" else "stress"
        if stated.strip().lower() not in UNITS[dimension] and stated.strip().lower() in UNITS[other]:
            raise ValueError(f"{what} states the {other} unit {stated!r} for a {dimension}.")
        try:
            own = _factor(stated, UNITS[dimension], dimension)
        except ValueError as error:
            raise ValueError(f"{what}: {error}") from None
        if said is not None and own != general:
            raise ValueError(f"{what} is in {stated.strip()}, but {said}: they disagree; correct or leave out one.")
        return own


def _is_unit(text: str) -> bool:
    """Whether ``text`` is a unit of the workbench's tables."""
    return any(text.strip().lower() in table for table in UNITS.values())


def _value_unit(text: str) -> tuple[str, str | None]:
    """A header value without the unit written after it ("200 kPa", "200,kPa"), and that unit."""
    match = _VALUE_UNIT.fullmatch(text.strip())
    if match and _is_unit(match[2]):
        return match[1], match[2]
    return text.strip(), None


def _entry(value: Any, key: str, name: str, units: _Units, decimal: str, origin: str = "") -> float:
    """A number of the header (or ``attrs``) in the record's units; ``origin`` says where the
    file gives it, for errors."""
    dimension = _KEY_DIMENSIONS.get(key)
    text, stated = _value_unit(str(value)) if dimension else (str(value).strip(), None)
    number = _number(text.replace(",", ".") if decimal == "," else text, key, name, value)
    if dimension:
        number *= units.factor(dimension, stated, _described(value, key, name, origin))
    return number


def _entries(value: Any, key: str, name: str, units: _Units, decimal: str, origin: str = "") -> list[float]:
    """The numbers of a header entry that lists several (``initial_stress``), in kPa."""
    text, stated = _value_unit(str(value))
    separators = r"[\s;]+" if decimal == "," else r"[\s,;]+"
    numbers = [
        _number(x.replace(",", ".") if decimal == "," else x, key, name, value)
        for x in re.split(separators, text.strip())
        if x
    ]
    factor = units.factor("stress", stated, _described(value, key, name, origin))
    return [x * factor for x in numbers]


def _described(value: Any, key: str, name: str, origin: str) -> str:
    """A header entry as errors name it: "T1: the entry 'p0' ('150 kPa', line 3: ...)"."""
    return f"{name}: the entry {key!r} ({str(value).strip()!r}{', ' + origin if origin else ''})"


def _canonical_columns(frame: Any) -> tuple[Any, dict[str, str]]:
    """The frame with the columns that are canonical quantities once their unit is set aside
    renamed to them, and the map of the new names to the old."""
    renamed: dict[str, str] = {}
    for column in frame.columns:
        label = str(column)
        if label in QUANTITIES:
            continue
        canonical = _normalise(split_unit(label)[0].replace("'", ""))
        if canonical in QUANTITIES:
            renamed[label] = canonical
    names = [renamed.get(str(c), str(c)) for c in frame.columns]
    for name in set(names):
        if names.count(name) > 1:
            both = [str(c) for c, n in zip(frame.columns, names) if n == name]
            raise ValueError(
                f"the columns {both} all read as {name!r}; map them with columns=... or remove all but one."
            )
    return frame.rename(columns=renamed), {new: old for old, new in renamed.items()}


def _cells(line: str, sep: str, strip: bool = True) -> list[str]:
    """The cells of one header line of a file separated by ``sep`` (stripped unless ``strip``
    is False); the whole line when ``sep`` is a regular expression (``\\s+`` would split a
    value with spaces)."""
    if len(sep) == 1:
        cells = next(csv.reader([line], delimiter=sep), [""]) or [""]
        return [cell.strip() for cell in cells] if strip else cells
    return [line.strip()]


def _number(value: Any, key: str, name: str, shown: Any = None) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        shown = value if shown is None else shown
        raise ValueError(f"{name}: the entry {key!r} must be a number, got {shown!r}.") from None


def _fields(line: str, sep: str) -> list[str]:
    """The fields of a line of the table as pandas reads them (up to a ``#`` comment)."""
    line = line.split("#", 1)[0]
    if len(sep) == 1:
        return next(csv.reader([line], delimiter=sep, skipinitialspace=True), [])
    return re.split(sep, line.strip())


def _field_map(keys: Mapping[str, str] | None) -> dict[str, str]:
    """A ``keys=`` mapping of a lab's header keys to fields, its keys normalised (without unit)."""
    out: dict[str, str] = {}
    for key, target in (keys or {}).items():
        if target not in _KNOWN_KEYS:
            raise ValueError(
                f"keys maps {key!r} to {target!r}, which is not a field of a lab test; expected one "
                f"of {sorted(_KNOWN_KEYS)}."
            )
        out[_normalise(split_unit(str(key))[0])] = target
    return out


def _kind_map(kinds: Mapping[str, str] | None) -> dict[str, str]:
    """A ``kinds=`` mapping of a file's names of kinds to ours, checked."""
    for given, kind in (kinds or {}).items():
        if kind not in KINDS:
            raise ValueError(
                f"kinds maps {given!r} to {kind!r}, which is not a kind of lab test; expected one of {list(KINDS)}."
            )
    return dict(kinds or {})


class _Header:
    """The ``key: value`` entries of a file's header: the record's fields under their names
    (a unit in the key written after the value, "p0 (MPa): 0.2" as "0.2 MPa"), the other
    entries under their own keys."""

    def __init__(self, keys: Mapping[str, str]):
        self.keys = keys
        self.meta: dict[str, str] = {}
        self.origin: dict[str, tuple[int, str]] = {}  # field: (line index, the line's key)

    def add(self, key: str, value: str, number: int, cells: Sequence[str] | None = None, sep: str = ",") -> None:
        """Record the entry of line ``number`` (counting from 0): ``value`` the rest of the
        line, or ``cells`` those of a spreadsheet's row from the key's on (``sep`` between
        them).  A number is the first cell that holds one, with its unit when the next cell
        is one (the rest of the row is not read); any other value is the rest of the row (it
        may hold the separator: "Project: Grey clay, borehole BH3")."""
        key = key.strip()
        bare, unit = split_unit(key)
        normalised = _normalise(bare)
        field = self.keys.get(normalised, normalised if normalised in _KNOWN_KEYS else None)
        if cells is not None:
            filled = [cell.strip() for cell in cells if cell.strip()]
            if field in _NUMBER_KEYS and len(sep) == 1:
                value = " ".join(filled[:2] if len(filled) > 1 and _is_unit(filled[1]) else filled[:1])
            else:
                value = sep.join(cells) if len(sep) == 1 else cells[0]
        value = value.strip(" \t" + (sep if len(sep) == 1 else ""))
        if field is None:
            about_units = (
                "stress" in normalised
                or "strain" in normalised
                or normalised in ("unit", "units")
                or (value.strip().lower() in _STRESS_UNITS or value.strip().lower() in _STRAIN_UNITS)
            )
            if "unit" in normalised and about_units:
                raise ValueError(
                    f"line {number + 1}: cannot tell which unit {key!r} sets (value {value!r}); write "
                    f"'stress_unit: kPa | MPa | Pa' or 'strain_unit: % | fraction'."
                )
            self.meta[key] = value
            return
        dimension = _KEY_DIMENSIONS.get(field)
        if dimension is not None and unit is not None:
            _, stated = _value_unit(value)
            try:
                in_key = _factor(unit, UNITS[dimension], dimension)
                if stated is not None and _factor(stated, UNITS[dimension], dimension) != in_key:
                    raise ValueError(f"the key says {unit!r} and the value {stated!r}.")
            except ValueError as error:
                raise ValueError(f"line {number + 1} ({key}: {value}): {error}") from None
            if stated is None:
                value = f"{value} {unit}"
        if field in self.origin and self.meta[field] != value:
            line, first = self.origin[field]
            raise ValueError(
                f"line {number + 1}: {key!r} gives {field} = {value!r}, but line {line + 1} ({first!r}) "
                f"gave {self.meta[field]!r}; keep one."
            )
        self.meta[field] = value
        self.origin.setdefault(field, (number, key))

    def origins(self) -> dict[str, str]:
        """Where the file gives each field: "line 3: 'Effective confining pressure (kPa)'"."""
        return {field: f"line {number + 1}: {key!r}" for field, (number, key) in self.origin.items()}


def _parser_error(message: str, lines: Sequence[str], header_line: int) -> str:
    """pandas' complaint about a malformed table, with the lines of the file it means and why."""
    found = re.search(r"Expected (\d+) fields in line (\d+), saw (\d+)", message)
    line = re.search(r"line (\d+)", message)
    if line:  # pandas counts the lines of what it was given, from 1
        message = message.replace(line[0], f"line {header_line + int(line[1])}")
    columns = f"line {header_line + 1}: {lines[header_line]!r}"
    if not found:
        return f"{message.strip()} (columns of {columns})."
    expected, number, saw = int(found[1]), header_line + int(found[2]), int(found[3])
    if ":" in lines[header_line]:
        why = (
            f"line {header_line + 1}, taken as the column header, may be a 'key: value' entry that could not be "
            f"read as one (a key is a name with an optional unit at its end, 'p0 (kPa): 150')"
        )
    else:
        why = (
            "a value holding the separator, a column without a name, or a column header on another line "
            "(give header=... or skiprows=...)"
        )
    return (
        f"line {number} has {saw} fields, but the column header ({columns}) has {expected}: {why}. ({message.strip()})"
    )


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

    q is the signed triaxial deviator sigma'_a - sigma'_r (x axial, mean of y and z radial:
    :attr:`PathResult.deviator <abstract_lab.elementtests.results.PathResult.deviator>`), as labs
    report it, not the never negative ``PathResult.q`` = sqrt(3 J2);
    the pore pressure is the excess pore pressure of a test at constant total radial stress,
    u = p0 + (q - q0)/3 - p'; the void ratio is the model's state variable "e" when it has
    one, else (1 + e0) exp(-eps_vol) - 1.

    Parameters
    ----------
    result : ~abstract_lab.elementtests.results.PathResult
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
    q = result.deviator
    p = s[:, :3].mean(axis=1)
    e = result.void_ratio
    if e is None:
        e = (1.0 + e0) * np.exp(-eps[:, :3].sum(axis=1)) - 1.0
    return pd.DataFrame(
        {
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
        }
    )


def read_lab_tests(
    directory: str | Path,
    pattern: str = "*.csv",
    *,
    per_file: Mapping[str, Mapping[str, Any]] | None = None,
    **kwargs: Any,
) -> list[LabTest]:
    """Every CSV file of ``directory`` matching ``pattern``, in name order, each with its own kind.

    Parameters
    ----------
    directory : str or Path
        The folder.
    pattern : str
        Glob pattern of the files.
    per_file : mapping, optional
        Arguments of :meth:`LabTest.from_csv` for single files, by file name or stem:
        ``{"CIU_p80.csv": {"ocr": 5.0}, "T7": {"columns": {...}}}``; they replace those of
        ``kwargs`` for that file.
    **kwargs
        Passed to :meth:`LabTest.from_csv` for every file (``keys=``, ``kinds=``, units...).
        A ``kind`` is that of the files that give none; a file whose own kind differs is an
        error, so a folder of drained and undrained tests reads each as what it is.

    Returns
    -------
    list of LabTest

    Raises
    ------
    FileNotFoundError
        When no file matches.
    ValueError
        Naming the file that could not be read, and why; for ``per_file`` entries that name
        no file read.

    Examples
    --------
    >>> import tempfile, pathlib
    >>> from abstract_lab import read_lab_tests
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> for name, p0 in (("T1", 100), ("T2", 200)):
    ...     text = (folder / f"{name}.csv").write_text(f"kind: drained_triaxial\\np0: {p0}\\ne0: 0.9\\n"
    ...                                                "axial_strain,q\\n0,0\\n0.01,50\\n")
    >>> [(test.name, test.p0) for test in read_lab_tests(folder)]
    [('T1', 100.0), ('T2', 200.0)]
    """
    files = sorted(Path(directory).glob(pattern))
    if not files:
        raise FileNotFoundError(f"No lab test files matching {pattern!r} in {str(directory)!r}.")
    per_file = dict(per_file or {})
    unknown = [key for key in per_file if not any(key in (path.name, path.stem) for path in files)]
    if unknown:
        raise ValueError(
            f"per_file names {unknown}, which match no file read; the files are {[path.name for path in files]}."
        )
    tests = []
    for path in files:
        arguments = dict(kwargs)
        for key in (path.stem, path.name):  # the file name's entry wins over the stem's
            arguments.update(per_file.get(key, {}))
        tests.append(LabTest.from_csv(path, **arguments))
    return tests
