"""The units the workbench reads and writes, and the unit a name states ("q (kPa)", "p0 [MPa]").

Stresses are kPa inside the workbench and strains fractions; each table gives the factor that
turns a value in the unit into the workbench's.
"""

from __future__ import annotations

import re
from collections.abc import Mapping

#: Stress units: the factor from the unit to kPa.
STRESS_UNITS: dict[str, float] = {"kpa": 1.0, "mpa": 1000.0, "pa": 1e-3}
#: Strain units: the factor from the unit to a fraction.
STRAIN_UNITS: dict[str, float] = {"%": 0.01, "percent": 0.01, "fraction": 1.0, "-": 1.0}
#: The table of each dimension.
UNITS: dict[str, dict[str, float]] = {"stress": STRESS_UNITS, "strain": STRAIN_UNITS}

# A trailing "(unit)" or "[unit]", the rest of the name before it.
_UNIT_IN_NAME = re.compile(r"(.*?)\s*[(\[]\s*([^()\[\]]*?)\s*[)\]]\s*$")


def factor(unit: str, table: Mapping[str, float], what: str) -> float:
    """The factor of ``unit`` in ``table``; ValueError naming the unit and the expected ones."""
    try:
        return table[str(unit).strip().lower()]
    except KeyError:
        raise ValueError(f"Unknown {what} unit {unit!r}; expected one of {sorted(table)}.") from None


def split_unit(name: str) -> tuple[str, str | None]:
    """A name without its trailing bracketed unit, and that unit (None without brackets)."""
    match = _UNIT_IN_NAME.fullmatch(name.strip())
    if match is None or not match[1]:
        return name.strip(), None
    return match[1], match[2]
