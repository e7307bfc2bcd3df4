"""Loading programs: chains of strain- and stress-target stages in one triaxial or simple shear test.

A program is a list of stages run one after the other on one sample, each in its own number of
increments:

* :class:`StrainTarget` drives the test's strain to a value: the axial strain eps_a of a
  triaxial test, the engineering shear strain gamma_xy of a simple shear test;
* :class:`StressTarget` drives the test's stress to a value: the signed deviator
  q = sigma'_a - sigma'_r of a triaxial test (negative in extension), the shear stress
  tau = sigma'_xy of a simple shear test.

Targets are absolute values (strains counted from the start of the program), so a cyclic test
reads as the list of its turning points::

    from abstract_lab.elementtests.staged import StrainTarget, StressTarget, triaxial_program

    stages = [StressTarget(60.0, 30), StressTarget(-40.0, 50), StressTarget(60.0, 50),
              StrainTarget(0.05, 100)]
    result = triaxial_program(model, stages, drained=False)
    result.deviator, result.excess_pore_pressure

Within a stage the target is approached in equal increments of the controlled quantity.  The
other conditions of the test hold throughout: constant radial stress (drained triaxial),
constant volume with equal radial strains (undrained triaxial), constant vertical stress
(drained simple shear) or constant volume (constant-volume simple shear).  The returned
:class:`~abstract_lab.elementtests.results.PathResult` also carries ``stage`` (one entry per row: the stage
index of the increment that ended there, -1 for the initial row).  A stress target beyond the
strength of the sample raises :class:`~abstract_lab.elementtests.results.PathError` at the increment that
cannot reach it, saying so.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from .._docstrings import ELEMENT_TEST, EXAMPLES, fill
from ..checks import check_flag, check_steps
from .batches import finish
from .control import UNIT, Stage
from .element_test import DEFAULT_SUBINCREMENT_TOLERANCE, ElementTest, check_options, check_tolerance, set_up
from .results import PathResult

__all__ = ["StrainTarget", "StressTarget", "triaxial_program", "simple_shear_program"]


@dataclass(frozen=True)
class StrainTarget:
    """Strain-controlled stage: drive the test's strain to ``value`` in ``n_steps`` equal increments.

    Parameters
    ----------
    value : float
        The strain to reach: eps_a in a triaxial test, gamma_xy in simple shear, counted from
        the start of the program.
    n_steps : int, optional
        Number of increments of the stage (default 50).

    Examples
    --------
    >>> from abstract_lab import StrainTarget
    >>> StrainTarget(0.01, 50)
    StrainTarget(value=0.01, n_steps=50)
    """

    value: float
    n_steps: int = 50


@dataclass(frozen=True)
class StressTarget:
    """Stress-controlled stage: drive the test's stress to ``value`` in ``n_steps`` equal increments.

    Parameters
    ----------
    value : float
        The stress to reach: the signed deviator sigma'_a - sigma'_r in a triaxial test
        (negative in extension), tau = sigma'_xy in simple shear.
    n_steps : int, optional
        Number of increments of the stage (default 50).

    Examples
    --------
    >>> from abstract_lab import StressTarget
    >>> StressTarget(-80.0, 40)
    StressTarget(value=-80.0, n_steps=40)
    """

    value: float
    n_steps: int = 50


Target = StrainTarget | StressTarget

_DEVIATOR = np.array([1.0, -0.5, -0.5, 0.0, 0.0, 0.0])
_FROM_STRESS = np.nan  # a target that starts where the stress has got to


# The parameters and results that the two programs share (the rest as for the element tests).
_PROGRAM = {
    "model_and_stages": """
        model : abstract.Elastoplastic or abstract.Elastic
            The sample; left in the state at the end of the program.
        stages : sequence of StrainTarget or StressTarget
            The stages, run one after the other.
        """,
    "returns_and_raises": """
        Returns
        -------
        ~abstract_lab.elementtests.results.PathResult
            The whole program, with ``stage`` (the stage index of the increment that ended on each
            row, -1 for the initial row).

        Raises
        ------
        TypeError
            A stage that is neither a StrainTarget nor a StressTarget; a flag that is not True
            or False.
        ValueError
            No stage, a target that is not finite, a bad number of steps or a start outside the
            yield surface.
        ~abstract_lab.elementtests.results.PathError
            A target that cannot be reached (beyond the strength of the sample); its ``result``
            holds the steps computed so far.
        """,
}


def _check_stages(stages: Sequence[Target]) -> list[Target]:
    stages = list(stages)
    if not stages:
        raise ValueError("a loading program needs at least one stage, got none.")
    for i, stage in enumerate(stages):
        if not isinstance(stage, (StrainTarget, StressTarget)):
            raise TypeError(f"stage {i} must be a StrainTarget or a StressTarget, got {stage!r}.")
        if not np.isfinite(float(stage.value)):
            raise ValueError(f"stage {i}: the target must be a finite number, got value={stage.value!r}.")
        check_steps(stage.n_steps)
    return stages


def _run(
    model: Any,
    stages: list[Stage],
    name: str,
    kind: str,
    drained: bool,
    rtol: float,
    progress: bool | None,
    subincrement_tolerance: float | None,
    driver: str,
) -> PathResult:
    return finish(
        ElementTest(
            model,
            stages,
            name,
            kind,
            drained,
            float(rtol),
            30,
            check_tolerance(subincrement_tolerance),
            progress,
            driver,
            staged=True,
        )
    )


@fill(ELEMENT_TEST, _PROGRAM, EXAMPLES)
def triaxial_program(
    model: Any,
    stages: Sequence[Target],
    *,
    drained: bool,
    name: str | None = None,
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Run a loading program in a conventional triaxial test (x axial, y and z radial).

    :class:`StrainTarget` stages drive eps_a, :class:`StressTarget` stages the signed deviator
    q = sigma'_a - sigma'_r.

    Parameters
    ----------
    {model_and_stages}
    drained : bool
        True: the radial stresses stay at their initial values.  False: constant volume, the
        radial strains -eps_a/2 each (the excess pore pressure of the result is that of a test
        at constant cell pressure).
    name : str, optional
        Label of the result (default "drained triaxial program" or "undrained triaxial program").
    {options}

    {returns_and_raises}

    Examples
    --------
    An undrained cycle of the deviator stress, q = 50 kPa then -30 kPa, then 5 % axial strain.

    {clay}
    >>> from abstract_lab import StrainTarget, StressTarget, triaxial_program
    >>> stages = [StressTarget(50.0, 20), StressTarget(-30.0, 20), StrainTarget(0.05, 50)]
    >>> result = triaxial_program(clay(), stages, drained=False)
    >>> print(result.n_steps, round(float(result.deviator.max()), 3), round(float(result.deviator.min()), 3))
    90 100.0 -30.0
    """
    program = _check_stages(stages)
    drained = check_flag(drained, "drained")
    name = name if name is not None else ("drained" if drained else "undrained") + " triaxial program"
    check_options(check_start, progress, subincrement_tolerance, driver, rtol)
    start = set_up(model, name, sigma_prime_tilde, state, check_start)
    radial = start[1:3]
    direction = UNIT[0] if drained else np.array([1.0, -0.5, -0.5, 0.0, 0.0, 0.0])
    out: list[Stage] = []
    for stage in program:
        n = int(stage.n_steps)
        if isinstance(stage, StrainTarget):
            target = (0, float(stage.value), direction)
            out.append(
                Stage.make(n, unknown=[1, 2], start=radial, strain_target=target)
                if drained
                else Stage.make(n, strain_target=target)
            )
        elif drained:  # the deviator from where it is to the target, the radial stresses held
            C = np.vstack([_DEVIATOR, UNIT[1], UNIT[2]])
            out.append(
                Stage.make(
                    n,
                    unknown=[0, 1, 2],
                    constraints=C,
                    start=[_FROM_STRESS, *radial],
                    end=[float(stage.value), *radial],
                )
            )
        else:  # constant volume: the axial strain (and half of it radially) finds the deviator
            out.append(
                Stage.make(
                    n,
                    directions=direction[:, None],
                    constraints=_DEVIATOR[None, :],
                    start=[_FROM_STRESS],
                    end=[float(stage.value)],
                )
            )
    return _run(model, out, name, "triaxial", drained, rtol, progress, subincrement_tolerance, driver)


@fill(ELEMENT_TEST, _PROGRAM, EXAMPLES)
def simple_shear_program(
    model: Any,
    stages: Sequence[Target],
    *,
    constant_volume: bool = False,
    name: str | None = None,
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Run a loading program in simple shear in the x-y plane (y normal to the shearing plane,
    eps_xx = eps_zz = 0, no other shear).

    :class:`StrainTarget` stages drive gamma_xy, :class:`StressTarget` stages tau = sigma'_xy.

    Parameters
    ----------
    {model_and_stages}
    constant_volume : bool, optional
        False (default): the vertical stress sigma'_yy stays at its initial value.  True:
        eps_yy = 0, the undrained counterpart (the excess pore pressure of the result is that
        at constant total vertical stress).
    name : str, optional
        Label of the result (default "simple shear program" or "constant-volume simple shear program").
    {options}

    {returns_and_raises}

    Examples
    --------
    {clay}
    >>> from abstract_lab import StrainTarget, StressTarget, simple_shear_program
    >>> stages = [StressTarget(20.0, 20), StressTarget(-20.0, 40), StrainTarget(0.02, 40)]
    >>> result = simple_shear_program(clay(), stages, constant_volume=True)
    >>> print(round(float(result.shear_stress.max()), 3), round(float(result.shear_stress.min()), 3))
    57.735 -20.0
    """
    program = _check_stages(stages)
    constant_volume = check_flag(constant_volume, "constant_volume")
    name = name if name is not None else ("constant-volume " if constant_volume else "") + "simple shear program"
    check_options(check_start, progress, subincrement_tolerance, driver, rtol)
    start = set_up(model, name, sigma_prime_tilde, state, check_start)
    vertical = float(start[1])
    out: list[Stage] = []
    for stage in program:
        n = int(stage.n_steps)
        if isinstance(stage, StrainTarget):
            target = (3, float(stage.value), UNIT[3])
            out.append(
                Stage.make(n, strain_target=target)
                if constant_volume
                else Stage.make(n, unknown=[1], start=[vertical], strain_target=target)
            )
        elif constant_volume:
            out.append(Stage.make(n, unknown=[3], start=[_FROM_STRESS], end=[float(stage.value)]))
        else:
            out.append(
                Stage.make(n, unknown=[1, 3], start=[vertical, _FROM_STRESS], end=[vertical, float(stage.value)])
            )
    return _run(model, out, name, "simple shear", not constant_volume, rtol, progress, subincrement_tolerance, driver)
