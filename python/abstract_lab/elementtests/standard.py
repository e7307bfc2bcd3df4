"""Element tests: drive one material point along a loading path.

Each test is a loading program (:mod:`abstract_lab.elementtests.control`) run by the mixed-control driver
(:mod:`abstract_lab.elementtests.element_test`): in each increment each of the six Voigt components (xx, yy,
zz, xy, xz, yz; compression positive, engineering shear strains) is either strain-controlled
(its strain increment is prescribed) or stress-controlled (its stress is prescribed), the
unknown strains found by Newton's method.  Mixed-control increments are split into
sub-increments to ``subincrement_tolerance`` (see :mod:`abstract_lab.elementtests.element_test`); pure
strain control needs none.  The test runs in C++ (``abstract_models.run_element_test``);
``driver="python"`` is deprecated and runs it there too.

Start.  Every element test checks the yield function f at the start (for models that have
``compute_f``) and raises ValueError when f > FTOL (the start lies outside the yield surface
and the first increment would silently pull it back); ``check_start=False`` skips the check.

The triaxial paths take x as the axial direction and y, z as the radial ones.

If an increment cannot be followed (no convergence, a target beyond the model's strength, or
the model raises), :class:`PathError` is raised naming the step; its ``result`` holds the
steps computed so far and the model is left in the last converged state.  Every function
returns a :class:`PathResult`; under :func:`abstract_lab.elementtests.batches.prepare` it returns the
prepared test instead, for :func:`abstract_lab.elementtests.batches.run_tests` to run in a batch.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from .._docstrings import ELEMENT_TEST, EXAMPLES, fill
from ..checks import check_flag, check_flags, check_number, check_steps
from .batches import finish
from .control import Rows, Stage
from .element_test import (
    DEFAULT_SUBINCREMENT_TOLERANCE as DEFAULT_SUBINCREMENT_TOLERANCE,
    ElementTest,
    check_options,
    check_tolerance,
    set_up,
)
from .kinds import RESULT_KINDS
from .results import PathError as PathError, PathResult as PathResult

# PathResult, PathError and DEFAULT_SUBINCREMENT_TOLERANCE stay importable from here too.
__all__ = [
    "general_path",
    "isotropic_compression",
    "oedometer",
    "undrained_triaxial",
    "drained_triaxial",
    "constant_p_triaxial",
    "simple_shear",
]


def _begin(
    model: Any,
    n_steps: int,
    target: Any,
    target_name: str,
    name: str,
    sigma_prime_tilde: ArrayLike | None,
    state: ArrayLike | None,
    check_start: bool,
    progress: bool | None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    driver: str = "native",
    rtol: float = 1e-10,
) -> tuple[int, float, np.ndarray]:
    """The checked number of steps and target of a test, and its start (the model set on it once
    every argument has been checked)."""
    n_steps = check_steps(n_steps)
    target = check_number(target, target_name)
    check_options(check_start, progress, subincrement_tolerance, driver, rtol)
    return n_steps, target, set_up(model, name, sigma_prime_tilde, state, check_start)


def _test(
    model: Any,
    program: Any,
    name: str,
    kind: str,
    drained: bool | None,
    rtol: float,
    max_iterations: int,
    progress: bool | None,
    subincrement_tolerance: float | None,
    driver: str,
) -> PathResult:
    return finish(
        ElementTest(
            model,
            program,
            name,
            kind,
            drained,
            float(rtol),
            int(max_iterations),
            check_tolerance(subincrement_tolerance),
            progress,
            driver,
        )
    )


@fill(ELEMENT_TEST, EXAMPLES)
def general_path(
    model: Any,
    increments: ArrayLike,
    stress_controlled: ArrayLike,
    *,
    name: str = "general path",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    max_iterations: int = 30,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    kind: str = "general",
    drained: bool | None = None,
    driver: str = "native",
) -> PathResult:
    """Mixed strain/stress control, component by component.

    The stress of a stress-controlled component follows the prescribed increments exactly (to
    ``rtol`` times the largest stress component, in at most ``max_iterations`` Newton
    iterations per increment); the unknown strains are found by Newton's method.

    Parameters
    ----------
    {model}
    increments : array_like, shape (N, 6)
        Row n holds, for increment n, the strain increment of each strain-controlled component
        and the stress increment of each stress-controlled one.
    stress_controlled : array_like of bool, shape (6,) or (N, 6)
        Which components are stress-controlled (the same for every increment, or per row);
        True or False only (strings and numbers are refused).
    name : str, optional
        Label of the result (default "general path").
    {start}
    {rtol}
    max_iterations : int, optional
        Newton iterations allowed per increment (default 30).
    {progress}
    {subincrement_tolerance}
    {check_start}
    kind : str, optional
        Label of the result among ``abstract_lab.elementtests.kinds.RESULT_KINDS`` (chooses the plots).
    drained : bool or None, optional
        Label of the result (chooses the excess pore pressure).
    {driver}

    {returns_and_raises}

    Examples
    --------
    Axial strain with the other five stress components held: the drained triaxial test.

    {clay}
    >>> import numpy as np
    >>> from abstract_lab import general_path
    >>> increments = np.tile([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0], (20, 1))   # eps_xx; zero stress change in y and z
    >>> result = general_path(clay(), increments, [False, True, True, True, True, True])
    >>> print(result.stress[-1, 1:3].round(6), result.strain[-1, 0].round(6))
    [100. 100.] 0.02
    """
    if kind not in RESULT_KINDS:
        raise ValueError(f"kind must be one of {RESULT_KINDS}, got kind={kind!r}.")
    drained = check_flag(drained, "drained", none=True)
    increments = np.atleast_2d(np.asarray(increments, dtype=float))
    if increments.ndim != 2 or increments.shape[1] != 6:
        raise ValueError(f"increments must have shape (N, 6), got {increments.shape}.")
    if increments.shape[0] == 0:
        raise ValueError("increments must have at least one row (one per increment), got none.")
    n_steps = check_steps(increments.shape[0], "the number of rows of increments")
    if not np.all(np.isfinite(increments)):
        row = int(np.flatnonzero(~np.all(np.isfinite(increments), axis=1))[0])
        raise ValueError(f"increments must be finite; row {row} is {increments[row].tolist()}.")
    mask = check_flags(stress_controlled, "stress_controlled")
    if mask.shape == (6,):
        mask = np.tile(mask, (n_steps, 1))
    if mask.shape != (n_steps, 6):
        raise ValueError(f"stress_controlled must have shape (6,) or ({n_steps}, 6), got {mask.shape}.")
    check_options(check_start, progress, subincrement_tolerance, driver, rtol, max_iterations)
    set_up(model, name, sigma_prime_tilde, state, check_start)
    return _test(
        model,
        Rows(increments.copy(), mask.copy()),
        name,
        kind,
        drained,
        rtol,
        max_iterations,
        progress,
        subincrement_tolerance,
        driver,
    )


@fill(ELEMENT_TEST, EXAMPLES)
def isotropic_compression(
    model: Any,
    p_final: float,
    n_steps: int = 100,
    *,
    name: str = "isotropic compression",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Stress-controlled isotropic loading (or unloading): equal increments of the three normal
    stresses, shear stresses held, until p' = ``p_final``.

    Parameters
    ----------
    {model}
    p_final : float
        Mean effective stress at the end.
    n_steps : int, optional
        Number of increments (default 100).
    name : str, optional
        Label of the result (default "isotropic compression").
    {options}

    {returns_and_raises}

    Examples
    --------
    Past the preconsolidation pressure (200 kPa) the void ratio follows the normal compression
    line.

    {clay}
    >>> from abstract_lab import isotropic_compression
    >>> result = isotropic_compression(clay(), 400.0, 100)
    >>> print(round(float(result.p[-1]), 6), round(float(result.void_ratio[0]), 4), round(float(result.void_ratio[-1]), 4))
    400.0 1.0 0.8336
    """
    n_steps, p_final, start = _begin(
        model,
        n_steps,
        p_final,
        "p_final",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        subincrement_tolerance,
        driver,
        rtol,
    )
    end = start + (p_final - float(start[:3].mean())) * np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0])
    stage = Stage.make(n_steps, unknown=range(6), start=start, end=end)
    return _test(model, [stage], name, "isotropic", True, rtol, 30, progress, subincrement_tolerance, driver)


@fill(ELEMENT_TEST, EXAMPLES)
def oedometer(
    model: Any,
    axial_strain: float,
    n_steps: int = 100,
    *,
    name: str = "oedometer",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    progress: bool | None = None,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """One-dimensional (K0) compression: axial strain increments, no lateral or shear strain.

    The lateral stress ratio is ``result.stress[:, 1] / result.stress[:, 0]``; the vertical
    stress sigma'_v is the axial one.

    Parameters
    ----------
    {model}
    {axial_strain}
    {n_steps}
    name : str, optional
        Label of the result (default "oedometer").
    {strain_options}

    {returns_and_raises}

    Examples
    --------
    Only the axial strain changes; the radial stresses follow.

    {clay}
    >>> from abstract_lab import oedometer
    >>> result = oedometer(clay(), 0.05, 50)
    >>> print(result.strain[-1].round(4), round(float(result.stress[-1, 0]), 1))
    [0.05 0.   0.   0.   0.   0.  ] 318.8
    """
    n_steps, axial_strain, _ = _begin(
        model,
        n_steps,
        axial_strain,
        "axial_strain",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        driver=driver,
    )
    stage = Stage.make(n_steps, strain_increment=[axial_strain / n_steps, 0.0, 0.0, 0.0, 0.0, 0.0])
    return _test(model, [stage], name, "oedometer", True, 1e-10, 30, progress, DEFAULT_SUBINCREMENT_TOLERANCE, driver)


@fill(ELEMENT_TEST, EXAMPLES)
def undrained_triaxial(
    model: Any,
    axial_strain: float,
    n_steps: int = 100,
    *,
    name: str = "undrained triaxial",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    progress: bool | None = None,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Strain-controlled undrained (constant volume) triaxial test: axial strain eps_a, radial
    strains -eps_a/2, no shear strain.

    For an isotropic material this keeps the radial stresses equal.
    ``result.excess_pore_pressure`` is the pore pressure change at constant cell pressure.

    Parameters
    ----------
    {model}
    {axial_strain}
    {n_steps}
    name : str, optional
        Label of the result (default "undrained triaxial").
    {strain_options}

    {returns_and_raises}

    Examples
    --------
    The volume stays constant. At constant cell pressure the excess pore pressure is the rise of
    the total mean stress, q/3, less that of p' (none here: the clay, at p' = pc/2, reaches the
    critical state at constant p').

    {clay}
    >>> from abstract_lab import undrained_triaxial
    >>> result = undrained_triaxial(clay(), 0.1, 100)
    >>> print(result.n_steps, round(float(result.q[-1]), 1), round(float(result.excess_pore_pressure[-1]), 1))
    100 100.0 33.3
    >>> print(abs(result.strain[-1, :3].sum()) < 1e-12)
    True
    """
    n_steps, axial_strain, _ = _begin(
        model,
        n_steps,
        axial_strain,
        "axial_strain",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        driver=driver,
    )
    d = axial_strain / n_steps
    stage = Stage.make(n_steps, strain_increment=[d, -0.5 * d, -0.5 * d, 0.0, 0.0, 0.0])
    return _test(model, [stage], name, "triaxial", False, 1e-10, 30, progress, DEFAULT_SUBINCREMENT_TOLERANCE, driver)


@fill(ELEMENT_TEST, EXAMPLES)
def drained_triaxial(
    model: Any,
    axial_strain: float,
    n_steps: int = 100,
    *,
    name: str = "drained triaxial",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Drained triaxial test with constant radial stress: axial strain increments, the two
    radial stresses held at their initial values, no shear strain.

    Parameters
    ----------
    {model}
    {axial_strain}
    {n_steps}
    name : str, optional
        Label of the result (default "drained triaxial").
    {options}

    {returns_and_raises}

    Examples
    --------
    The radial stress stays at 100 kPa, so the path rises at dq/dp' = 3.

    {clay}
    >>> from abstract_lab import drained_triaxial
    >>> result = drained_triaxial(clay(), 0.1, 100)
    >>> print(result.stress[-1, 1:3].round(6), round(float(result.q[-1] / (result.p[-1] - 100.0)), 6))
    [100. 100.] 3.0
    """
    n_steps, axial_strain, start = _begin(
        model,
        n_steps,
        axial_strain,
        "axial_strain",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        subincrement_tolerance,
        driver,
        rtol,
    )
    stage = Stage.make(
        n_steps, unknown=[1, 2], start=start[1:3], strain_increment=[axial_strain / n_steps, 0.0, 0.0, 0.0, 0.0, 0.0]
    )
    return _test(model, [stage], name, "triaxial", True, rtol, 30, progress, subincrement_tolerance, driver)


@fill(ELEMENT_TEST, EXAMPLES)
def constant_p_triaxial(
    model: Any,
    axial_strain: float,
    n_steps: int = 100,
    *,
    name: str = "constant-p triaxial",
    sigma_prime_tilde: ArrayLike | None = None,
    state: ArrayLike | None = None,
    rtol: float = 1e-10,
    progress: bool | None = None,
    subincrement_tolerance: float | None = DEFAULT_SUBINCREMENT_TOLERANCE,
    check_start: bool = True,
    driver: str = "native",
) -> PathResult:
    """Triaxial compression at constant mean effective stress: axial strain increments; the
    radial strains are found such that p' stays at its initial value and the two radial
    stresses stay equal to each other.  No shear strain.

    Parameters
    ----------
    {model}
    {axial_strain}
    {n_steps}
    name : str, optional
        Label of the result (default "constant-p triaxial").
    {options}

    {returns_and_raises}

    Examples
    --------
    {clay}
    >>> from abstract_lab import constant_p_triaxial
    >>> result = constant_p_triaxial(clay(), 0.1, 100)
    >>> print(round(float(result.p.min()), 6), round(float(result.p.max()), 6), round(float(result.q[-1]), 1))
    100.0 100.0 100.0
    """
    n_steps, axial_strain, start = _begin(
        model,
        n_steps,
        axial_strain,
        "axial_strain",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        subincrement_tolerance,
        driver,
        rtol,
    )
    C = np.array([[1.0, 1.0, 1.0, 0.0, 0.0, 0.0], [0.0, 1.0, -1.0, 0.0, 0.0, 0.0]])
    stage = Stage.make(
        n_steps,
        unknown=[1, 2],
        constraints=C,
        start=[float(start[:3].sum()), 0.0],
        strain_increment=[axial_strain / n_steps, 0.0, 0.0, 0.0, 0.0, 0.0],
    )
    return _test(model, [stage], name, "triaxial", True, rtol, 30, progress, subincrement_tolerance, driver)


@fill(ELEMENT_TEST, EXAMPLES)
def simple_shear(
    model: Any,
    shear_strain: float,
    n_steps: int = 100,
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
    """Simple shear in the x-y plane, y being the direction normal to the shearing plane:
    engineering shear strain gamma_xy increments, eps_xx = eps_zz = 0, no other shear.

    The vertical stress sigma_yy is held constant, or, with ``constant_volume``, eps_yy = 0
    (the undrained counterpart: ``result.excess_pore_pressure`` is then the pore pressure
    change at constant total vertical stress).

    Parameters
    ----------
    {model}
    shear_strain : float
        Engineering shear strain gamma_xy at the end.
    {n_steps}
    constant_volume : bool, optional
        Hold eps_yy = 0 instead of sigma_yy (default False).
    name : str, optional
        Label of the result (default "simple shear", or
        "constant-volume simple shear").
    {options}

    {returns_and_raises}

    Examples
    --------
    Constant-volume simple shear (y normal to the shearing plane) of a clay at p' = pc/2, which
    reaches the critical state without a change of the vertical effective stress.

    {clay}
    >>> from abstract_lab import simple_shear
    >>> result = simple_shear(clay(), 0.1, 100, constant_volume=True)
    >>> print(round(float(result.shear_stress[-1]), 1), round(float(result.vertical_stress[-1]), 1))
    57.7 100.0
    """
    constant_volume = check_flag(constant_volume, "constant_volume")
    if name is None:
        name = "constant-volume simple shear" if constant_volume else "simple shear"
    n_steps, shear_strain, start = _begin(
        model,
        n_steps,
        shear_strain,
        "shear_strain",
        name,
        sigma_prime_tilde,
        state,
        check_start,
        progress,
        subincrement_tolerance,
        driver,
        rtol,
    )
    known = [0.0, 0.0, 0.0, shear_strain / n_steps, 0.0, 0.0]
    if constant_volume:
        stage = Stage.make(n_steps, strain_increment=known)
    else:
        stage = Stage.make(n_steps, unknown=[1], start=start[1:2], strain_increment=known)
    return _test(
        model, [stage], name, "simple shear", not constant_volume, rtol, 30, progress, subincrement_tolerance, driver
    )
