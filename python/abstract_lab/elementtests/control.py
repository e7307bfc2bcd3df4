"""Loading programs of element tests, as data: what each increment of a mixed-control path prescribes.

A program is either a list of :class:`Stage` (each run in its own number of equal increments
with one kind of control) or :class:`Rows` (increments given row by row, each component
strain- or stress-controlled).  In an increment the strain increment is ``known + A x``: the
known part and the strains along the k columns of ``A`` (``directions``, 6 x k) whose
amounts x are unknown; the k constraints ``C @ sigma' = target`` (``constraints``, k x 6) fix
them at the end of the increment.  The native driver (:mod:`abstract_models`) runs them, through
:mod:`abstract_lab.elementtests.element_test`.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ..checks import check_steps

__all__ = ["Stage", "Rows", "Program", "UNIT", "n_increments", "native_program"]

FloatArray = NDArray[np.float64]

UNIT = np.eye(6)


@dataclass(frozen=True)
class Stage:
    """``n_steps`` equal increments with one kind of control (build one with :meth:`make`).

    Parameters
    ----------
    n_steps : int
        Number of increments.
    directions : numpy.ndarray, shape (6, k)
        Strain directions whose amounts are unknown (``A`` of the module documentation).
    constraints : numpy.ndarray, shape (k, 6)
        Rows ``C`` of the constraints ``C @ sigma' = target``.
    start, end : numpy.ndarray, shape (k,)
        The targets go on a straight line from ``start`` (NaN: the value ``C @ sigma'`` has at
        the start of the stage) to ``end``, reached exactly at the last step.
    strain_increment : numpy.ndarray, shape (6,), or None
        The known strain increment per step.
    strain_component : int
        With 0..5 instead of ``strain_increment``: the step drives that strain component
        (counted from the start of the program) to ``strain_target`` along
        ``strain_direction`` (scaled so that the component gets there; its entry there is not
        zero) in ``n_steps`` equal steps; -1 for none.
    strain_target : float
    strain_direction : numpy.ndarray, shape (6,), or None
    """

    n_steps: int
    directions: FloatArray = field(default_factory=lambda: np.zeros((6, 0)))
    constraints: FloatArray = field(default_factory=lambda: np.zeros((0, 6)))
    start: FloatArray = field(default_factory=lambda: np.zeros(0))
    end: FloatArray = field(default_factory=lambda: np.zeros(0))
    strain_increment: FloatArray | None = None
    strain_component: int = -1
    strain_target: float = 0.0
    strain_direction: FloatArray | None = None

    def __post_init__(self) -> None:
        component = self.strain_component
        if component < 0:
            return
        if component > 5 or self.strain_direction is None:
            raise ValueError(
                f"strain_target: the component must be 0 to 5 and come with a direction, got "
                f"component {component} and direction {self.strain_direction!r}."
            )
        direction = np.asarray(self.strain_direction, dtype=float).reshape(6)
        if direction[component] == 0.0:
            raise ValueError(
                f"strain_target: the direction {direction.tolist()} does not move component "
                f"{component}, so it can never reach {self.strain_target!r}; give a direction with "
                f"a non-zero entry {component}."
            )

    @staticmethod
    def make(
        n_steps: int,
        *,
        unknown: ArrayLike = (),
        constraints: ArrayLike | None = None,
        directions: ArrayLike | None = None,
        start: ArrayLike = (),
        end: ArrayLike | None = None,
        strain_increment: ArrayLike | None = None,
        strain_target: tuple[int, float, ArrayLike] | None = None,
    ) -> Stage:
        """A stage from the usual descriptions of its control.

        Parameters
        ----------
        n_steps : int
            Number of increments.
        unknown : array_like of int, optional
            Strain components whose increments are unknown (the columns of the unit matrix).
        constraints : array_like, shape (k, 6), optional
            Default: the stresses of the unknown components.
        directions : array_like, shape (6, k), optional
            Unknown strain directions, instead of ``unknown``.
        start : array_like, shape (k,), optional
            Targets at the start of the stage (NaN: where the stress is).
        end : array_like, shape (k,), optional
            Targets at the end (default: held at ``start``).
        strain_increment : array_like, shape (6,), optional
            Known strain per step.
        strain_target : tuple (int, float, array_like), optional
            ``(component, value, direction)``: drive that strain component to ``value`` along
            ``direction`` instead (the direction scaled so that the component gets there; its
            entry ``component`` must not be zero).

        Returns
        -------
        Stage

        Raises
        ------
        ValueError
            When ``n_steps`` is not a positive integer, or ``strain_target`` names a component
            outside 0..5 or a direction that does not move it.
        """
        unknown = np.asarray(unknown, dtype=int).reshape(-1)
        A = UNIT[:, unknown] if directions is None else np.asarray(directions, dtype=float).reshape(6, -1)
        C = UNIT[unknown] if constraints is None else np.asarray(constraints, dtype=float).reshape(-1, 6)
        start_values = np.asarray(start, dtype=float).reshape(-1)
        end_values = start_values.copy() if end is None else np.asarray(end, dtype=float).reshape(-1)
        component, value, direction = -1, 0.0, None
        if strain_target is not None:
            component, value = int(strain_target[0]), float(strain_target[1])
            direction = np.asarray(strain_target[2], dtype=float).reshape(6)
        return Stage(
            check_steps(n_steps),
            A.copy(),
            C.copy(),
            start_values,
            end_values,
            None if strain_increment is None else np.asarray(strain_increment, dtype=float).reshape(6),
            component,
            value,
            direction,
        )


@dataclass(frozen=True)
class Rows:
    """Increments row by row, each component strain- or stress-controlled.

    Prescribed stresses are tracked as absolute values; a component that switches to stress
    control starts from the stress it has.

    Parameters
    ----------
    increments : numpy.ndarray, shape (N, 6)
        Row n holds the strain increment of each strain-controlled component and the stress
        increment of each stress-controlled one.
    stress_controlled : numpy.ndarray of bool, shape (N, 6)
        Which components are stress-controlled in each increment.
    """

    increments: FloatArray
    stress_controlled: NDArray[np.bool_]


Program = list[Stage] | Rows


def n_increments(program: Program) -> int:
    """The number of increments of a program."""
    if isinstance(program, Rows):
        return int(program.increments.shape[0])
    return sum(stage.n_steps for stage in program)


def native_program(program: Program) -> Any:
    """The program as an ``abstract_models.LoadingProgram`` (checked there)."""
    import abstract_models

    if isinstance(program, Rows):
        return abstract_models.LoadingProgram.from_rows(program.increments, program.stress_controlled)
    return abstract_models.LoadingProgram(program)
