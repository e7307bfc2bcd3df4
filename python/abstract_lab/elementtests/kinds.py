"""The kinds of element test, in one registry.

A :class:`~abstract_lab.elementtests.results.PathResult` is labelled with one of
:data:`RESULT_KINDS` (the label chooses its plots).  A lab test
(:class:`~abstract_lab.labtests.LabTest`) is one of the kinds of :data:`LAB_TEST_KINDS`, each run
by the element-test function of the same name (:mod:`abstract_lab.elementtests.standard`): the
registry says which result kind it gives, the quantity its curves are driven by, the entries of
its loading program and the names lab files give it.  Every other table of kinds is read from
here.
"""

from __future__ import annotations

from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

__all__ = ["DEFAULT_N_STEPS", "LAB_TEST_KINDS", "LabTestKind", "RESULT_KINDS"]

#: Kinds of element test a PathResult can come from (they choose the plots).
RESULT_KINDS = ("general", "isotropic", "oedometer", "triaxial", "simple shear")

#: The number of increments of a lab test's program that does not give ``n_steps``.
DEFAULT_N_STEPS = 100


@dataclass(frozen=True)
class LabTestKind:
    """One kind of lab test.

    Parameters
    ----------
    name : str
        The kind, as a LabTest names it; also the element-test function that runs it.
    result_kind : str
        The kind of its PathResult, one of :data:`RESULT_KINDS`.
    abscissa : str
        The quantity its curves are driven by.
    target : str
        The program entry that sets where the test ends (in the units of ``abscissa``).
    program : mapping
        The entries its loading program takes, with their defaults (None: required, or taken
        from the measured curves when the record has them).
    mixed_control : bool
        Whether its element test has stress-controlled components (and so takes a
        ``subincrement_tolerance``).
    flags : tuple of str
        The program entries passed on to its element test as keyword flags.
    file_names : tuple of str
        Other names lab files give the kind (lower case).
    """

    name: str
    result_kind: str
    abscissa: str
    target: str
    program: Mapping[str, Any]
    mixed_control: bool
    flags: tuple[str, ...] = field(default=())
    file_names: tuple[str, ...] = field(default=())


#: The kinds of lab test, by name.
LAB_TEST_KINDS: dict[str, LabTestKind] = {
    kind.name: kind
    for kind in (
        LabTestKind(
            "isotropic_compression",
            "isotropic",
            "p",
            "p_final",
            {"p_final": None, "n_steps": DEFAULT_N_STEPS},
            mixed_control=True,
        ),
        LabTestKind(
            "oedometer",
            "oedometer",
            "axial_strain",
            "axial_strain",
            {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
            mixed_control=False,
        ),
        LabTestKind(
            "drained_triaxial",
            "triaxial",
            "axial_strain",
            "axial_strain",
            {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
            mixed_control=True,
            file_names=("cid", "cad", "cd"),
        ),
        LabTestKind(
            "undrained_triaxial",
            "triaxial",
            "axial_strain",
            "axial_strain",
            {"axial_strain": None, "n_steps": DEFAULT_N_STEPS},
            mixed_control=False,
            file_names=("ciu", "cau", "cu"),
        ),
        LabTestKind(
            "simple_shear",
            "simple shear",
            "shear_strain",
            "shear_strain",
            {"shear_strain": None, "n_steps": DEFAULT_N_STEPS, "constant_volume": False},
            mixed_control=True,
            flags=("constant_volume",),
        ),
    )
}
