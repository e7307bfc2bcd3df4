"""Writes the synthetic lab tests of examples/data: a clay described by Modified Cam Clay.

The "measurements" are computed, not measured: every test is run with the Python model
abstract_lab.models.ModifiedCamClay and the parameters below, then each measured curve gets
Gaussian noise with a standard deviation of 1 % of that curve's scale (its range, or a tenth
of its largest value when that is more: abstract_lab.calibrate.curve_scale), seeded, so the
files are reproducible.  The applied axial strain is taken as exact.  The soil's preconsolidation
pressure is pc0 = 400 kPa (void ratio 0.85 there).  The overconsolidated specimens were
unloaded from it to their test pressure p0 < pc0 along the unloading line, e0 = 0.85 +
kappa ln(pc0 / p0); the normally consolidated ones were consolidated further, to p0 = 600 kPa,
along the normal compression line, e0 = 0.85 - lambda ln(p0 / pc0), which makes p0 their
preconsolidation pressure.

Two of the tests are written again in examples/data/lab_export in the layout of a lab's
spreadsheet export (its own header keys and name of the kind, units in the keys and column
names, stresses of the columns in MPa), for the reading of such files.

Run from the repository root:  .venv/bin/python examples/data/make_synthetic_clay.py
"""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np

from abstract_lab import LabTest, ModifiedCamClay
from abstract_lab.calibrate import curve_scale

#: The generating parameter set (kPa).
PARAMETERS = {"M": 0.95, "lam": 0.18, "kappa": 0.035, "pc0": 400.0}
NU = 0.25
E_AT_PC0 = 0.85
NOISE = 0.01
SEED = 14

#: name, kind, p0 [kPa], program, measured columns.
TESTS = [
    (
        "CID_p600",
        "drained_triaxial",
        600.0,
        {"axial_strain": 0.20, "n_steps": 100},
        ["q", "p", "volumetric_strain", "void_ratio"],
    ),
    (
        "CID_p200",
        "drained_triaxial",
        200.0,
        {"axial_strain": 0.20, "n_steps": 100},
        ["q", "p", "volumetric_strain", "void_ratio"],
    ),
    (
        "CID_p80",
        "drained_triaxial",
        80.0,
        {"axial_strain": 0.20, "n_steps": 100},
        ["q", "p", "volumetric_strain", "void_ratio"],
    ),
    ("CIU_p600", "undrained_triaxial", 600.0, {"axial_strain": 0.15, "n_steps": 100}, ["q", "p", "pore_pressure"]),
    ("CIU_p200", "undrained_triaxial", 200.0, {"axial_strain": 0.15, "n_steps": 100}, ["q", "p", "pore_pressure"]),
    ("CIU_p80", "undrained_triaxial", 80.0, {"axial_strain": 0.15, "n_steps": 100}, ["q", "p", "pore_pressure"]),
    (
        "OED_p100",
        "oedometer",
        100.0,
        {"axial_strain": 0.12, "n_steps": 100},
        ["axial_stress", "radial_stress", "void_ratio"],
    ),
]

HEADER = """SYNTHETIC lab test, not a measurement: computed with Modified Cam Clay (the Python model
abstract_lab.models.ModifiedCamClay) for M = {M}, lambda = {lam}, kappa = {kappa}, nu = {nu},
preconsolidation pressure pc0 = {pc0} kPa (void ratio {e_pc} at pc0; specimens tested at p0 > pc0
were consolidated to p0, which is then their preconsolidation pressure), plus Gaussian noise of 1 %
of each curve's scale (its range, or a tenth of its largest value if more; seed {seed}). Written by examples/data/make_synthetic_clay.py."""


def make(directory: Path) -> list[Path]:
    rng = np.random.default_rng(SEED)
    header = HEADER.format(nu=NU, e_pc=E_AT_PC0, seed=SEED, **PARAMETERS)
    written = []
    for name, kind, p0, program, columns in TESTS:
        pc0 = PARAMETERS["pc0"]
        if p0 <= pc0:  # overconsolidated: on the unloading line
            e0 = E_AT_PC0 + PARAMETERS["kappa"] * math.log(pc0 / p0)
        else:  # normally consolidated: on the normal compression line, preconsolidated to p0
            e0 = E_AT_PC0 - PARAMETERS["lam"] * math.log(p0 / pc0)
        test = LabTest.create(name, kind, p0=p0, e0=e0, **program)
        model = ModifiedCamClay(
            M=PARAMETERS["M"], lam=PARAMETERS["lam"], kappa=PARAMETERS["kappa"], nu=NU, e0=e0, pc0=max(pc0, p0)
        )
        curves = test.curves(test.run(model)).iloc[2::2].reset_index(drop=True)  # every second increment
        data = curves[[test.abscissa] + columns].copy()
        for column in columns:
            values = data[column].to_numpy()
            data[column] = values + rng.normal(0.0, NOISE * curve_scale(values), values.size)
        test.data = data
        path = directory / f"{name}.csv"
        test.to_csv(path, header=header, strain_unit="%", float_format="%.6g")
        written.append(path)
    return written


#: The tests written again as a lab exports them, with the lab's name of each kind.
LAB_EXPORT = {"CIU_p200": "CIU", "CID_p200": "CID"}
#: The lab's header keys, as LabTest.from_csv(keys=...) maps them.
LAB_KEYS = {
    "Specimen": "name",
    "Test type": "kind",
    "Effective confining pressure": "p0",
    "Initial void ratio": "e0",
    "Final axial strain": "axial_strain",
}
_LAB_COLUMNS = {
    "axial_strain": "Axial strain (%)",
    "q": "q (MPa)",
    "p": "p' (MPa)",
    "pore_pressure": "Pore pressure (MPa)",
    "volumetric_strain": "Volumetric strain (%)",
    "void_ratio": "Void ratio",
}


def lab_export(directory: Path) -> list[Path]:
    """Write the tests of LAB_EXPORT, read from their files in ``directory``, in a lab's layout
    into ``directory / "lab_export"``; the values are those of the files."""
    out = directory / "lab_export"
    out.mkdir(exist_ok=True)
    written = []
    for name, lab_kind in LAB_EXPORT.items():
        test = LabTest.from_csv(directory / f"{name}.csv")
        data = test.data.copy()
        for column in data.columns:  # to the units of the lab's column names
            data[column] = data[column] * (100.0 if "(%)" in _LAB_COLUMNS[column] else 1.0)
            data[column] = data[column] / (1000.0 if "(MPa)" in _LAB_COLUMNS[column] else 1.0)
        data.columns = [_LAB_COLUMNS[c] for c in data.columns]
        lines = [
            f"SYNTHETIC lab test, not a measurement: {name} of examples/data in a lab's spreadsheet layout "
            "(written by examples/data/make_synthetic_clay.py)",
            "Project: Grey clay, borehole BH3 (synthetic)",
            f"Specimen:,{name}",
            f"Test type:,{lab_kind}",
            f"Effective confining pressure (kPa):,{test.p0:g}",
            f"Initial void ratio:,{test.e0!r}",
            f"Final axial strain (%):,{100.0 * test.program['axial_strain']:g}",
        ]
        path = out / f"{name}.csv"
        with open(path, "w", encoding="utf-8", newline="") as handle:
            handle.write("\n".join(lines) + "\n")
            data.to_csv(handle, index=False, float_format="%.6g", lineterminator="\n")
        written.append(path)
    return written


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    for path in make(here) + lab_export(here):
        print(f"wrote {path.relative_to(here)}")
