"""The mixed-control driver: runs a loading program (:mod:`abstract_lab.elementtests.control`) on a model.

In each increment each of the six Voigt components (xx, yy, zz, xy, xz, yz; compression
positive, engineering shear strains) is strain- or stress-controlled; more generally the strains
along some directions are unknown and as many combinations of the stresses are prescribed.  The
unknown strains are found by Newton's method on the model's response: every trial restores the
model's stress and state variables, applies the trial strain increment and solves.  Prescribed
stresses are tracked as absolute values along the path, so round-off does not accumulate from
step to step.  On return the model is exactly in the last converged state.

Sub-increments.  The model integrates a straight strain path over each solve; under mixed
control the true strain path bends (the unknown strains are not proportional to the known
ones), so one large mixed-control increment is inaccurate.  Each mixed-control increment is
therefore split into sub-increments whose size is controlled by an error estimate: a
sub-increment is solved once in one step and once in two half steps, and accepted (with the
two-half-step result) when the two differ by at most ``subincrement_tolerance`` in every unknown
of the increment; otherwise it is shrunk and retried.  The differences are measured as: the
stresses relative to the largest stress component; the unknown strain components as the stress
an elastic response to their difference would carry (the elastic stiffness at the start of the
sub-increment), relative to the same largest stress component (relative to the largest strain
component for a model without an elastic stiffness); each state variable relative to the
largest of its values.  Where every stress component is prescribed the stresses meet their
targets by construction, and the error lies in the strains and the state.  Pure strain control
needs no sub-increments (the model's own substepping integrates the prescribed straight path).
``subincrement_tolerance=None`` switches the scheme off (one solve per increment).

The driver is ``abstract_models.run_element_test``, written in C++: the Newton iteration on the
tangent of the integrated increment (kept by secant updates, refreshed by finite differences),
the interpreter lock released for native and compiled models; a Python-class model runs through
it by its overrides.  ``driver="python"`` (the NumPy driver of earlier releases) is deprecated: it
is accepted with a DeprecationWarning and the native driver runs instead.

:func:`abstract_lab.elementtests.batches.prepare` turns a call of any element-test function into an
:class:`ElementTest` without running it, and :func:`abstract_lab.elementtests.batches.run_tests` runs many
prepared tests in one native call on threads.  If an increment cannot be followed (no convergence, a target beyond the model's strength, or the
model raises), :class:`~abstract_lab.elementtests.results.PathError` is raised naming the step; its
``result`` holds the steps computed so far and the model is left in the last converged state.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import abstract
import abstract_records

from .. import _deprecation
from .._docstrings import EXAMPLES, fill
from ..checks import check_flag, check_steps, check_subincrement_tolerance as check_tolerance, finite_vector
from ..progress import progress_bar
from ..reference import voigt_to_tensor
from .control import Program, n_increments, native_program
from .results import DIAGNOSTICS, PathError, PathResult

__all__ = [
    "DEFAULT_SUBINCREMENT_TOLERANCE",
    "DRIVERS",
    "ElementTest",
    "check_options",
    "check_start",
    "check_tolerance",
    "set_up",
    "voigt_to_tensor",
]

FloatArray = NDArray[np.float64]

#: Default relative error allowed per sub-increment of a mixed-control increment (stresses,
#: stress-controlled strains and state variables; see the module).
DEFAULT_SUBINCREMENT_TOLERANCE = 1e-5

#: The drivers an element test accepts: "python" is deprecated (the native driver runs instead).
DRIVERS = ("native", "python")

PYTHON_DRIVER_DEPRECATED = (
    'driver="python" is deprecated and no longer runs a driver of its own: the native driver '
    '(abstract_models.run_element_test) runs the test instead; pass driver="native" or leave '
    "driver out."
)


def check_start(model: Any, sigma_prime_tilde: FloatArray, state: FloatArray, name: str) -> None:
    """Raise ValueError when the yield function of ``model`` at the given stress and state
    exceeds its FTOL (a start outside the yield surface).  Models without ``compute_f`` pass."""
    compute_f = getattr(model, "compute_f", None)
    if not callable(compute_f):
        return
    try:
        FTOL = float(model.settings.FTOL)
    except (AttributeError, TypeError):  # a model without settings: the default tolerance
        FTOL = float(abstract_records.Settings().FTOL)
    f = float(compute_f(voigt_to_tensor(sigma_prime_tilde), state))
    if not f > FTOL:
        return
    raise ValueError(
        f"{name}: the start lies outside the yield surface: {_point_text(model, f, FTOL, sigma_prime_tilde, state)}; "
        "the first increment would pull it back onto the surface. Start inside or on the surface (for example a "
        "preconsolidation pressure at least p'), or pass check_start=False to run from there anyway."
    )


def _point_text(
    model: Any, f: float, FTOL: float, sigma_prime_tilde: FloatArray, state: FloatArray, f_label: str = "f"
) -> str:
    """'f = ... > FTOL = ... at sigma' = [...] with state [...]', the state variables by name
    when the model names them."""
    names = tuple(getattr(model, "state_variable_names", ()))
    if len(names) == state.size:
        state_text = ", ".join(f"{n} = {v:.6g}" for n, v in zip(names, state))
    else:
        state_text = np.array2string(state, precision=6)
    return (
        f"{f_label} = {f:.6g} > FTOL = {FTOL:g} at sigma' = {np.array2string(sigma_prime_tilde, precision=6)} "
        f"with state [{state_text}]"
    )


def failure_text(model: Any, error: BaseException) -> str:
    """A model's exception as the workbench reports it: its type and message, and for a drift
    correction that ran out of iterations (a ValueError carrying f, FTOL, sigma_prime_tilde and
    state) the point where it stopped."""
    text = f"{type(error).__name__}: {error}"
    point: list[Any] = [getattr(error, name, None) for name in ("f", "FTOL", "sigma_prime_tilde", "state")]
    if all(value is not None for value in point):
        f, FTOL, sigma, state = point
        at = _point_text(
            model,
            abs(float(f)),
            float(FTOL),
            np.asarray(sigma, dtype=float),
            np.asarray(state, dtype=float).reshape(-1),
            f_label="|f|",
        )
        text += f" The correction stopped at {at}."
    return text


def check_model(model: Any, name: str) -> None:
    """TypeError unless ``model`` is an ``abstract.Model``, the models the driver runs."""
    if not isinstance(model, abstract.Model):
        raise TypeError(
            f"{name}: model must be an abstract.Model (a native or compiled model, or a Python class "
            f"derived from abstract.Elastoplastic or abstract.Elastic); got a {type(model).__name__}."
        )


def set_up(
    model: Any, name: str, sigma_prime_tilde: ArrayLike | None, state: ArrayLike | None, check: bool
) -> FloatArray:
    """Put ``model`` at the start of an element test (the given stress and state, when given),
    after checking that the start lies on or inside the yield surface (unless ``check`` is
    False); returns the start stress."""
    check_model(model, name)
    sigma = (
        finite_vector(sigma_prime_tilde, "sigma_prime_tilde", 6)
        if sigma_prime_tilde is not None
        else np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)
    )
    start_state = (
        finite_vector(state, "state")
        if state is not None
        else np.asarray(model.get_state_variables(), dtype=float).reshape(-1)
    )
    if check:
        check_start(model, sigma, start_state, name)
    if sigma_prime_tilde is not None:
        model.set_sigma_prime_tilde(sigma)
    if state is not None:
        model.set_state_variables(start_state)
    return np.asarray(model.get_sigma_prime_tilde(), dtype=float).reshape(6)


def check_driver(driver: str) -> str:
    """``driver`` if it is one of :data:`DRIVERS`; ValueError otherwise ("python", deprecated, is
    accepted: :class:`ElementTest` warns of it)."""
    if driver not in DRIVERS:
        raise ValueError(f"driver must be one of {DRIVERS}, got driver={driver!r}.")
    return driver


def check_options(
    check_start: Any,
    progress: Any,
    subincrement_tolerance: Any,
    driver: Any,
    rtol: Any = 1e-10,
    max_iterations: Any = 30,
) -> None:
    """Refuse the options of an element test that cannot work (TypeError for a flag that is not
    a bool, ValueError otherwise), before the model is set to the test's start."""
    check_flag(check_start, "check_start")
    check_flag(progress, "progress", none=True)
    check_tolerance(subincrement_tolerance)
    check_driver(driver)
    # As the native driver's own check, made here before the model is set to the start.
    if (
        isinstance(rtol, bool)
        or not isinstance(rtol, (int, float, np.integer, np.floating))
        or not (math.isfinite(rtol) and rtol > 0.0)
    ):
        raise ValueError(f"rtol must be a positive number; got {rtol!r}.")
    if isinstance(max_iterations, bool) or not isinstance(max_iterations, (int, np.integer)) or max_iterations < 1:
        raise ValueError(f"max_iterations must be an integer of at least 1; got {max_iterations!r}.")


# --- a prepared element test --------------------------------------------------------------------


@fill(EXAMPLES)
@dataclass
class ElementTest:
    """An element test ready to run: the model (already at its start stress and state), the
    loading program and how to run and label it.

    Made by the element-test functions; under :func:`abstract_lab.elementtests.batches.prepare` they return
    it instead of running it.

    Parameters
    ----------
    model : abstract.Elastoplastic or abstract.Elastic
        The material point, at its start.
    program : list of Stage or Rows
        The loading program (:mod:`abstract_lab.elementtests.control`).
    name, kind : str
        Labels of the result.
    drained : bool or None
        Label of the result (chooses the excess pore pressure).
    rtol : float
        Newton tolerance on the stress-controlled components.
    max_iterations : int
        Newton iterations allowed per increment.
    subincrement_tolerance : float or None
        Relative error allowed per sub-increment (None: never split), in every unknown: see
        the module.
    progress : bool or None
        Show a progress bar (None: when stderr is a terminal).
    driver : {"native", "python"}
        The driver that runs the test: "native" ("python" is deprecated: it warns and stores
        "native").
    staged : bool
        True for a loading program of :mod:`abstract_lab.elementtests.staged` (the result carries the
        stage of each row).
    native : abstract_models.LoadingProgram or None
        The native program, made on first use.

    Examples
    --------
    Made by :func:`~abstract_lab.prepare` and run by :func:`~abstract_lab.run_tests`:

    {clay}
    >>> from abstract_lab import ElementTest, drained_triaxial, prepare, run_tests
    >>> test = prepare(drained_triaxial, clay(), 0.1, 50)
    >>> print(isinstance(test, ElementTest), test.name, test.driver)
    True drained triaxial native
    >>> [result] = run_tests([test])
    >>> print(result.n_steps, round(float(result.q[-1]), 1))
    50 122.8
    """

    model: Any
    program: Program
    name: str
    kind: str = "general"
    drained: bool | None = None
    rtol: float = 1e-10
    max_iterations: int = 30
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE
    progress: bool | None = None
    driver: str = "native"
    staged: bool = False  # a loading program: the result carries the stage of each row
    native: Any = field(default=None, repr=False)  # the abstract_models.LoadingProgram, made once

    def __post_init__(self) -> None:
        # Each stage is checked when made; their sum is bounded too (the rows are kept).
        check_steps(self.n_increments, "the number of increments of the program")
        if check_driver(self.driver) == "python":
            _deprecation.warn(PYTHON_DRIVER_DEPRECATED)
            self.driver = "native"

    @property
    def n_increments(self) -> int:
        return n_increments(self.program)

    @property
    def runs_natively(self) -> bool:
        """True when the test can join a native batch (:func:`abstract_lab.elementtests.batches.run_tests`):
        its model is an ``abstract.Model``."""
        return isinstance(self.model, abstract.Model)

    def run(self) -> PathResult:
        """Run the test.

        Returns
        -------
        ~abstract_lab.elementtests.results.PathResult

        Raises
        ------
        ~abstract_lab.elementtests.results.PathError
            When an increment cannot be followed (with the partial result).
        """
        import abstract_models

        total = self.n_increments
        with progress_bar(total, self.name, self.progress, unit="increment", leave=True) as bar:
            outcome = abstract_models.run_element_test(
                self.model,
                self.native_program(),
                rtol=self.rtol,
                max_iterations=self.max_iterations,
                subincrement_tolerance=self.subincrement_tolerance,
                progress=bar.set if bar.enabled else None,
            )
        return self.result_of(outcome)

    def native_program(self) -> Any:
        """The program as an abstract_models.LoadingProgram (made once)."""
        if self.native is None:
            self.native = native_program(self.program)
        return self.native

    def result_of(self, outcome: Any) -> PathResult:
        """The PathResult of a native outcome, or the PathError it stands for (raised)."""
        names = tuple(getattr(self.model, "state_variable_names", ()))
        units = tuple(getattr(self.model, "state_variable_units", ()))
        m = outcome.state.shape[1]
        get_name = getattr(self.model, "get_model_name", None)
        result = PathResult(
            name=self.name,
            strain=np.asarray(outcome.strain),
            stress=np.asarray(outcome.stress),
            state=np.asarray(outcome.state),
            state_variable_names=names if len(names) == m else (),
            completed=outcome.failed_increment == 0,
            model_name=get_name() if callable(get_name) else type(self.model).__name__,
            iterations=np.asarray(outcome.iterations, dtype=int),
            subincrements=np.asarray(outcome.subincrements, dtype=int),
            kind=self.kind,
            drained=self.drained,
            state_variable_units=units if len(units) == m else (),
            diagnostics={
                name: np.asarray(outcome.diagnostics[name]) for name in DIAGNOSTICS if name in outcome.diagnostics
            },
            stage=np.asarray(outcome.stage, dtype=int) if self.staged else None,
        )
        if outcome.failed_increment == 0:
            return result
        n, total = int(outcome.failed_increment), self.n_increments
        if outcome.error is None:
            raise PathError(
                f"{self.name}: increment {n} of {total} could not be followed: {outcome.reason}.", n, result
            ) from None
        error = outcome.error
        if not isinstance(error, (ValueError, RuntimeError, ArithmeticError)):
            raise error  # not a model error (a KeyboardInterrupt, a TypeError): it passes through
        raise PathError(
            f"{self.name}: increment {n} of {total} failed in the model: {failure_text(self.model, error)}", n, result
        ) from error
