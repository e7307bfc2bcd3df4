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

    from abstract_lab.programs import StrainTarget, StressTarget, triaxial_program

    stages = [StressTarget(60.0, 30), StressTarget(-40.0, 50), StressTarget(60.0, 50),
              StrainTarget(0.05, 100)]
    result = triaxial_program(model, stages, drained=False)
    result.deviator, result.excess_pore_pressure

Within a stage the target is approached in equal increments of the controlled quantity.  The
other conditions of the test hold throughout: constant radial stress (drained triaxial),
constant volume with equal radial strains (undrained triaxial), constant vertical stress
(drained simple shear) or constant volume (constant-volume simple shear).  The returned
:class:`~abstract_lab.paths.PathResult` also carries ``stage`` (one entry per row: the stage
index of the increment that ended there, -1 for the initial row).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np
from numpy.typing import ArrayLike

from .paths import DEFAULT_SUBINCREMENT_TOLERANCE, PathError, PathResult, _check_steps, _Control, _Driver

__all__ = ["StrainTarget", "StressTarget", "triaxial_program", "simple_shear_program"]


@dataclass(frozen=True)
class StrainTarget:
    """Strain-controlled stage: drive the test's strain (eps_a in a triaxial test, gamma_xy in
    simple shear; counted from the start of the program) to ``value`` in ``n_steps`` equal
    increments."""

    value: float
    n_steps: int = 50


@dataclass(frozen=True)
class StressTarget:
    """Stress-controlled stage: drive the test's stress (the signed deviator
    sigma'_a - sigma'_r in a triaxial test, tau = sigma'_xy in simple shear) to ``value`` in
    ``n_steps`` equal increments."""

    value: float
    n_steps: int = 50


Stage = StrainTarget | StressTarget

_UNIT = np.eye(6)
_DEVIATOR = np.array([1.0, -0.5, -0.5, 0.0, 0.0, 0.0])


def _check_stages(stages: Sequence[Stage]) -> list[Stage]:
    stages = list(stages)
    if not stages:
        raise ValueError("a loading program needs at least one stage, got none.")
    for i, stage in enumerate(stages):
        if not isinstance(stage, (StrainTarget, StressTarget)):
            raise TypeError(f"stage {i} must be a StrainTarget or a StressTarget, got {stage!r}.")
        if not np.isfinite(float(stage.value)):
            raise ValueError(f"stage {i}: the target must be a finite number, got value={stage.value!r}.")
        _check_steps(stage.n_steps)
    return stages


class _Program:
    """Maps the increments of a program to its stages and builds each increment's control."""

    def __init__(self, stages: list[Stage], strain_index: int, measure: np.ndarray, strain_direction: np.ndarray,
                 stress_control: Callable[[float, _Driver], _Control],
                 strain_control: Callable[[np.ndarray, _Driver], _Control]) -> None:
        self.stages = stages
        self.strain_index = strain_index  # the strain component a StrainTarget counts
        self.measure = measure  # the stress combination a StressTarget drives
        self.strain_direction = strain_direction  # strain increment per unit of the controlled strain
        self.stress_control = stress_control
        self.strain_control = strain_control
        self.bounds = np.cumsum([0] + [int(s.n_steps) for s in stages])
        self.current = -1
        self.start_value = 0.0
        self.row_stage: list[int] = [-1]

    @property
    def n_steps(self) -> int:
        return int(self.bounds[-1])

    def __call__(self, n: int, driver: _Driver) -> _Control:
        index = int(np.searchsorted(self.bounds, n, side="left")) - 1
        stage = self.stages[index]
        first = int(self.bounds[index]) + 1
        if index != self.current:
            self.current = index
            if isinstance(stage, StrainTarget):
                self.start_value = float(driver.epsilon[self.strain_index])
            else:
                self.start_value = float(self.measure @ driver.sigma)
            # A new stage may reverse the loading: start its Newton iterations afresh.
            driver.jacobian, driver.last_rate, driver.last_key, driver.fraction = None, None, None, 1.0
        self.row_stage.append(index)
        fraction = (n - first + 1) / int(stage.n_steps)
        if isinstance(stage, StrainTarget):
            step = (float(stage.value) - self.start_value) / int(stage.n_steps)
            return self.strain_control(step * self.strain_direction, driver)
        target = float(stage.value) if n == first - 1 + int(stage.n_steps) else \
            self.start_value + fraction * (float(stage.value) - self.start_value)
        return self.stress_control(target, driver)


def _run(model: Any, program: _Program, name: str, kind: str, drained: bool, sigma_prime_tilde: ArrayLike | None,
         state: ArrayLike | None, rtol: float, progress: bool | None, subincrement_tolerance: float | None,
         check_start: bool, setup: Any) -> PathResult:
    driver = _Driver(model, name, sigma_prime_tilde, state, rtol, 30, progress,
                     subincrement_tolerance=subincrement_tolerance, check_start=check_start, kind=kind,
                     drained=drained)
    setup(driver)
    try:
        result = driver.run(program, program.n_steps)
    except PathError as error:  # the partial result says which stage each row belongs to, too
        rows = error.result.n_steps + 1
        error.result.stage = np.array(program.row_stage[:rows], dtype=int)
        raise
    result.stage = np.array(program.row_stage, dtype=int)
    return result


def triaxial_program(model: Any, stages: Sequence[Stage], *, drained: bool, name: str | None = None,
                     sigma_prime_tilde: ArrayLike | None = None, state: ArrayLike | None = None,
                     rtol: float = 1e-10, progress: bool | None = None,
                     subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                     check_start: bool = True) -> PathResult:
    """Run a loading program in a conventional triaxial test (x axial, y and z radial).

    ``drained=True``: the radial stresses stay at their initial values; ``drained=False``:
    constant volume, the radial strains -eps_a/2 each (the excess pore pressure of the result
    is that of a test at constant cell pressure).  :class:`StrainTarget` stages drive eps_a,
    :class:`StressTarget` stages the signed deviator q = sigma'_a - sigma'_r.  Raises
    :class:`~abstract_lab.paths.PathError` when a target cannot be reached (beyond the
    strength of the sample), with the partial result.
    """
    stages = _check_stages(stages)
    name = name if name is not None else ("drained" if drained else "undrained") + " triaxial program"
    radial: dict[str, np.ndarray] = {}

    def setup(driver: _Driver) -> None:
        radial["sigma"] = driver.sigma[1:3].copy()

    if drained:
        def strain_control(step: np.ndarray, driver: _Driver) -> _Control:
            unknown = np.array([1, 2])
            return _Control(step, unknown, _UNIT[unknown], radial["sigma"].copy())

        def stress_control(target: float, driver: _Driver) -> _Control:
            unknown = np.array([0, 1, 2])
            C = np.vstack([_DEVIATOR, _UNIT[1], _UNIT[2]])
            return _Control(np.zeros(6), unknown, C, np.array([target, *radial["sigma"]]))

        direction = _UNIT[0].copy()
    else:
        direction = np.array([1.0, -0.5, -0.5, 0.0, 0.0, 0.0])

        def strain_control(step: np.ndarray, driver: _Driver) -> _Control:
            return _Control(step, np.zeros(0, dtype=int), np.zeros((0, 6)), np.zeros(0))

        def stress_control(target: float, driver: _Driver) -> _Control:
            return _Control(np.zeros(6), np.array([0]), _DEVIATOR[None, :], np.array([target]),
                            A=direction[:, None].copy())

    program = _Program(stages, 0, _DEVIATOR, direction, stress_control, strain_control)
    return _run(model, program, name, "triaxial", drained, sigma_prime_tilde, state, rtol, progress,
                subincrement_tolerance, check_start, setup)


def simple_shear_program(model: Any, stages: Sequence[Stage], *, constant_volume: bool = False,
                         name: str | None = None, sigma_prime_tilde: ArrayLike | None = None,
                         state: ArrayLike | None = None, rtol: float = 1e-10, progress: bool | None = None,
                         subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
                         check_start: bool = True) -> PathResult:
    """Run a loading program in simple shear in the x-y plane (y normal to the shearing plane,
    eps_xx = eps_zz = 0, no other shear).

    The vertical stress sigma'_yy stays at its initial value, or, with ``constant_volume``,
    eps_yy = 0 (the undrained counterpart; the excess pore pressure of the result is that at
    constant total vertical stress).  :class:`StrainTarget` stages drive gamma_xy,
    :class:`StressTarget` stages tau = sigma'_xy.
    """
    stages = _check_stages(stages)
    name = name if name is not None else ("constant-volume " if constant_volume else "") + "simple shear program"
    vertical: dict[str, float] = {}

    def setup(driver: _Driver) -> None:
        vertical["sigma"] = float(driver.sigma[1])

    if constant_volume:
        def strain_control(step: np.ndarray, driver: _Driver) -> _Control:
            return _Control(step, np.zeros(0, dtype=int), np.zeros((0, 6)), np.zeros(0))

        def stress_control(target: float, driver: _Driver) -> _Control:
            return _Control(np.zeros(6), np.array([3]), _UNIT[[3]], np.array([target]))
    else:
        def strain_control(step: np.ndarray, driver: _Driver) -> _Control:
            return _Control(step, np.array([1]), _UNIT[[1]], np.array([vertical["sigma"]]))

        def stress_control(target: float, driver: _Driver) -> _Control:
            unknown = np.array([1, 3])
            return _Control(np.zeros(6), unknown, _UNIT[unknown], np.array([vertical["sigma"], target]))

    program = _Program(stages, 3, _UNIT[3].copy(), _UNIT[3].copy(), stress_control, strain_control)
    return _run(model, program, name, "simple shear", not constant_volume, sigma_prime_tilde, state, rtol,
                progress, subincrement_tolerance, check_start, setup)
