# Generated from the built module by tools/generate_stubs.py (make stubs): edit the bindings, not this file.
"""
Records shared with the abstract module: integration settings, model derivatives and solve diagnostics.
"""
from __future__ import annotations
import numpy
import numpy.typing
import typing
class Settings:
    """
    Integration settings of an elastoplastic model.
    """
    __hash__: typing.ClassVar[None] = None  # type: ignore[assignment]
    def __copy__(self) -> Settings:
        """
        An independent copy.
        """
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Settings:
        """
        An independent copy.
        """
    def __eq__(self, other: object, /) -> typing.Any:
        """
        Equal when every field is equal.
        """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, solver: str = 'Explicit', method: str = 'ModifiedEuler', FTOL: typing.SupportsFloat | typing.SupportsIndex = 1e-08, LTOL: typing.SupportsFloat | typing.SupportsIndex = 1e-06, STOL: typing.SupportsFloat | typing.SupportsIndex = 0.0001, EPS: typing.SupportsFloat | typing.SupportsIndex = 1e-16, DT_MIN: typing.SupportsFloat | typing.SupportsIndex = 1e-06, MAXITS_PEG: typing.SupportsInt | typing.SupportsIndex = 10, MAXITS_YSC: typing.SupportsInt | typing.SupportsIndex = 30, NSUB: typing.SupportsInt | typing.SupportsIndex = 10) -> None:
        """
        Settings with the given fields (keywords only) and the defaults for the rest.
        """
    def __ne__(self, other: object, /) -> typing.Any:
        """
        Different when any field differs.
        """
    def __repr__(self) -> str:
        """
        Settings(...) with every field, as the constructor takes them.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    @property
    def DT_MIN(self) -> float:
        """
        Smallest substep, as a fraction of the plastic part of the increment: above 0, at most 1. With the implicit solver the smallest sub-increment of the increment; above 1/2, one backward-Euler step per increment without an error estimate.
        """
    @DT_MIN.setter
    def DT_MIN(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def EPS(self) -> float:
        """
        Lower bound of a substep's relative error estimate.
        """
    @EPS.setter
    def EPS(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def FTOL(self) -> float:
        """
        Tolerance on the yield function value (in the units of f): on the surface when abs(f) <= FTOL; the drift correction stops there.
        """
    @FTOL.setter
    def FTOL(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def LTOL(self) -> float:
        """
        Tolerance of the unload-reload check at a start on the yield surface, on the cosine of the angle between the surface normal and the elastic stress increment: from 0 to 1 (1: never an unload-reload).
        """
    @LTOL.setter
    def LTOL(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def MAXITS_PEG(self) -> int:
        """
        Maximum number of Pegasus iterations when finding the elastic fraction.
        """
    @MAXITS_PEG.setter
    def MAXITS_PEG(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def MAXITS_YSC(self) -> int:
        """
        Maximum number of yield-surface drift correction iterations, at least 1; ValueError beyond.
        """
    @MAXITS_YSC.setter
    def MAXITS_YSC(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def NSUB(self) -> int:
        """
        Number of subdivisions when the bounds on the elastic fraction are refined (unload-reload).
        """
    @NSUB.setter
    def NSUB(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def STOL(self) -> float:
        """
        Relative error tolerance of a substep: accepted when its error estimate is below STOL. The stress error is relative to the stress; a state variable's to its magnitude, or to its scale when smaller (Elastoplastic.get_state_scale).
        """
    @STOL.setter
    def STOL(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def method(self) -> str:
        """
        Explicit scheme: "ModifiedEuler" (second order, default) or "RKDP" (Runge-Kutta-Dormand-Prince 5(4)).
        """
    @method.setter
    def method(self, arg0: str) -> None:
        ...
    @property
    def solver(self) -> str:
        """
        Integration solver: "Explicit" (explicit substepping, default) or "Implicit" (backward-Euler closest-point projection with its exact consistent tangent; Elastoplastic.consistent_tangent).
        """
    @solver.setter
    def solver(self, arg0: str) -> None:
        ...
class Derivatives:
    """
    Derivatives of a model at one stress and state, returned by compute_derivatives.
    """
    def __copy__(self) -> Derivatives:
        """
        An independent copy.
        """
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Derivatives:
        """
        An independent copy.
        """
    def __init__(self, *, df_dsigma_prime: numpy.typing.ArrayLike | None = None, dg_dsigma_prime: numpy.typing.ArrayLike | None = None, H_s: numpy.typing.ArrayLike | None = None, B_s: numpy.typing.ArrayLike | None = None) -> None:
        """
        Zero 3x3 gradients and empty H_s and B_s unless given.
        """
    def __repr__(self) -> str:
        """
        Derivatives(...) with the four fields as lists.
        """
    @property
    def B_s(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        State change per unit plastic multiplier: Delta_state = -delta_lambda * B_s (one entry per state variable).
        """
    @B_s.setter
    def B_s(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> None:
        ...
    @property
    def H_s(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        Hardening contributions; the hardening modulus H is their sum.
        """
    @H_s.setter
    def H_s(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> None:
        ...
    @property
    def df_dsigma_prime(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Gradient of the yield function with respect to the stress tensor (3x3; df/dsigma_ij per independent component, so shear entries are the derivative with respect to that shear stress).
        """
    @df_dsigma_prime.setter
    def df_dsigma_prime(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"]) -> None:
        ...
    @property
    def dg_dsigma_prime(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Gradient of the plastic potential (3x3).
        """
    @dg_dsigma_prime.setter
    def dg_dsigma_prime(self, arg1: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"]) -> None:
        ...
class SolveDiagnostics:
    """
    What the last solve of an elastoplastic model did, read from Elastoplastic.diagnostics (a fresh copy on every read). The record is reset when a solve starts and filled while it runs, so after a failed solve it holds what was reached; a solve of an increment already solved changes nothing.
    """
    def __repr__(self) -> str:
        """
        SolveDiagnostics(...) with the six fields.
        """
    def as_dict(self) -> dict[str, float | bool | int]:
        """
        The six fields as a dict, in declaration order.
        """
    @property
    def alpha(self) -> float:
        """
        Elastic fraction of the increment: 1 for a wholly elastic increment, 0 for plastic flow from the start.
        """
    @property
    def drift_iterations(self) -> int:
        """
        Yield-surface drift-correction iterations summed over the increment.
        """
    @property
    def pegasus_iterations(self) -> int:
        """
        Pegasus iterations of the search for alpha.
        """
    @property
    def substeps_accepted(self) -> int:
        """
        Accepted substeps of the plastic part (0 for a wholly elastic increment).
        """
    @property
    def substeps_rejected(self) -> int:
        """
        Substep attempts rejected by the error control.
        """
    @property
    def unload_reload(self) -> bool:
        """
        True when the increment started on the yield surface and unloaded before reloading.
        """
