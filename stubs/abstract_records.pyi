"""Records shared with the abstract module: integration settings and model derivatives."""

from typing import Any, SupportsFloat, SupportsIndex, SupportsInt

import numpy as np
from numpy.typing import ArrayLike, NDArray

_Float = SupportsFloat | SupportsIndex
_Int = SupportsInt | SupportsIndex

class Settings:
    """Integration settings of an elastoplastic model."""

    def __init__(
        self,
        *,
        solver: str = "Explicit",
        method: str = "ModifiedEuler",
        FTOL: _Float = 1e-08,
        LTOL: _Float = 1e-06,
        STOL: _Float = 0.0001,
        EPS: _Float = 1e-16,
        DT_MIN: _Float = 1e-06,
        MAXITS_PEG: _Int = 10,
        MAXITS_YSC: _Int = 30,
        NSUB: _Int = 10,
    ) -> None: ...
    solver: str
    method: str
    FTOL: float
    LTOL: float
    STOL: float
    EPS: float
    DT_MIN: float
    MAXITS_PEG: int
    MAXITS_YSC: int
    NSUB: int
    def __eq__(self, other: object, /) -> Any: ...
    def __ne__(self, other: object, /) -> Any: ...
    __hash__: None  # type: ignore[assignment]
    def __copy__(self) -> Settings: ...
    def __deepcopy__(self, memo: dict[Any, Any]) -> Settings: ...
    def __getstate__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, state: tuple[Any, ...], /) -> None: ...

class Derivatives:
    """Derivatives of a model at one stress and state, returned by compute_derivatives."""

    def __init__(
        self,
        *,
        df_dsigma_prime: ArrayLike | None = ...,
        dg_dsigma_prime: ArrayLike | None = ...,
        H_s: ArrayLike | None = ...,
        B_s: ArrayLike | None = ...,
    ) -> None: ...
    @property
    def df_dsigma_prime(self) -> NDArray[np.float64]: ...
    @df_dsigma_prime.setter
    def df_dsigma_prime(self, value: ArrayLike, /) -> None: ...
    @property
    def dg_dsigma_prime(self) -> NDArray[np.float64]: ...
    @dg_dsigma_prime.setter
    def dg_dsigma_prime(self, value: ArrayLike, /) -> None: ...
    @property
    def H_s(self) -> NDArray[np.float64]: ...
    @H_s.setter
    def H_s(self, value: ArrayLike, /) -> None: ...
    @property
    def B_s(self) -> NDArray[np.float64]: ...
    @B_s.setter
    def B_s(self, value: ArrayLike, /) -> None: ...
    def __copy__(self) -> Derivatives: ...
    def __deepcopy__(self, memo: dict[Any, Any]) -> Derivatives: ...

class SolveDiagnostics:
    """What the last solve of an elastoplastic model did (Elastoplastic.diagnostics)."""

    @property
    def alpha(self) -> float: ...
    @property
    def unload_reload(self) -> bool: ...
    @property
    def pegasus_iterations(self) -> int: ...
    @property
    def substeps_accepted(self) -> int: ...
    @property
    def substeps_rejected(self) -> int: ...
    @property
    def drift_iterations(self) -> int: ...
    def as_dict(self) -> dict[str, float | bool | int]: ...
