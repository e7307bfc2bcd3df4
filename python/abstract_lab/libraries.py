"""Models from compiled libraries: where the shipped ones are, and factories that build them.

:class:`abstract_models.LibraryModel` loads an Abaqus UMAT, a Plaxis UDSM or an MFront generic
behaviour at run time and runs it as a native model.  This module finds the MFront behaviours
that OpenGeoSys ships in its wheel (pip ``ogs``, the ``import`` extra) and builds library
models from parameters and state variables given by name, as :func:`~abstract_lab.calibrate`
and :func:`~abstract_lab.study` pass them: :class:`LibraryModelFactory` is picklable (it
travels to Dask workers as the library's path and the values).
"""

from __future__ import annotations

import importlib.metadata
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

import abstract_models

__all__ = ["ogs_mfront_library", "LibraryModelFactory"]


def ogs_mfront_library() -> str:
    """The path of ``libOgsMFrontBehaviour.so``, the MFront behaviours of the ``ogs`` wheel.

    Raises
    ------
    FileNotFoundError
        ogs is not installed, or its wheel holds no such library.
    """
    try:
        distribution = importlib.metadata.distribution("ogs")
    except importlib.metadata.PackageNotFoundError:
        raise FileNotFoundError(
            "OpenGeoSys is not installed: pip install ogs (the 'import' extra of abstract) "
            "brings its MFront behaviours."
        ) from None
    for entry in distribution.files or ():
        if Path(str(entry)).name == "libOgsMFrontBehaviour.so":
            return str(Path(str(distribution.locate_file(entry))).resolve())
    raise FileNotFoundError(f"The ogs wheel {distribution.version} holds no libOgsMFrontBehaviour.so.")


class LibraryModelFactory:
    """A picklable factory of library models with parameters and state variables by name.

    ``LibraryModelFactory(path, interface="mfront", symbol="ModCamClay_semiExpl",
    parameters={...}, state={...})(fitted, test)`` returns the
    :class:`abstract_models.LibraryModel` with the named values of ``fitted`` put over those of
    ``parameters`` and ``state``.

    Parameters
    ----------
    path, interface, symbol, hypothesis, model_index, reentrant, temperature
        As for :class:`abstract_models.LibraryModel`.
    parameters : mapping of str to float
        Every parameter, by the model's names (``parameter_names``: the behaviour's own for
        MFront, ``PROPS(1)``, ``PROPS(2)``, ... otherwise).
    state : mapping of str to float, optional
        Initial state variables by name; the others start at zero.
    initial_state : callable, optional
        ``initial_state(values, test)`` returns state variables by name for one test (the
        preconsolidation pressure and volume ratio of its specimen, say), put over ``state``;
        ``values`` holds every parameter and state value by name.  Must be picklable (a
        module-level function) for Dask.

    Raises
    ------
    ValueError
        When called: a name the model does not have, or a parameter left out.
    """

    def __init__(
        self,
        path: str,
        *,
        interface: str,
        symbol: str = "",
        parameters: Mapping[str, float],
        state: Mapping[str, float] | None = None,
        initial_state: Callable[[Mapping[str, float], Any], Mapping[str, float]] | None = None,
        hypothesis: str = "Tridimensional",
        model_index: int = 1,
        reentrant: bool = True,
        temperature: float = 293.15,
    ) -> None:
        self.path = str(path)
        self.interface = interface
        self.symbol = symbol
        self.parameters = {str(k): float(v) for k, v in parameters.items()}
        self.state = {str(k): float(v) for k, v in (state or {}).items()}
        self.initial_state = initial_state
        self.options: dict[str, Any] = dict(
            hypothesis=hypothesis, model_index=model_index, reentrant=reentrant, temperature=float(temperature)
        )
        self._names: tuple[tuple[str, ...], tuple[str, ...]] | None = None

    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_names"] = None
        return state

    def names(self) -> tuple[tuple[str, ...], tuple[str, ...]]:
        """The model's parameter and state variable names."""
        if self._names is None:
            probe = self._model(np.array(list(self.parameters.values())), None)
            self._names = (tuple(probe.parameter_names), tuple(probe.state_variable_names))
        return self._names

    def _model(self, parameters: ArrayLike, state: ArrayLike | None) -> Any:
        if state is None:  # a probe for the names: the declared number of state variables, or those given
            state = np.zeros(len(self.state)) if self.interface == "umat" else np.zeros(0)
        return abstract_models.LibraryModel(
            self.path, interface=self.interface, symbol=self.symbol, parameters=parameters, state=state, **self.options
        )

    def __call__(self, fitted: Mapping[str, float], test: Any = None) -> Any:
        """Build the model for one parameter set (and test)."""
        parameter_names, state_names = self.names()
        values = dict(self.parameters)
        state = dict(self.state)
        for name, value in fitted.items():
            if name in values:
                values[name] = float(value)
            elif name in state_names or name in state:
                state[name] = float(value)
            else:
                raise ValueError(
                    f"{self.symbol or self.path} has no parameter or state variable {name!r}; its "
                    f"parameters are {', '.join(parameter_names)}."
                )
        if self.initial_state is not None:
            state.update({k: float(v) for k, v in self.initial_state({**values, **state}, test).items()})
        unknown = [n for n in list(values) if n not in parameter_names]
        if unknown:
            raise ValueError(
                f"{self.symbol or self.path} has no parameter {unknown[0]!r}; its parameters are "
                f"{', '.join(parameter_names)}."
            )
        missing = [n for n in parameter_names if n not in values]
        if missing:
            raise ValueError(f"{self.symbol or self.path}: parameter {missing[0]!r} is not given.")
        bad = [n for n in state if n not in state_names]
        if bad:
            raise ValueError(
                f"{self.symbol or self.path} has no state variable {bad[0]!r}; its state variables "
                f"are {', '.join(state_names)}."
            )
        return self._model(
            np.array([values[n] for n in parameter_names]), np.array([state.get(n, 0.0) for n in state_names])
        )

    def __repr__(self) -> str:
        return f"LibraryModelFactory({self.path!r}, interface={self.interface!r}, symbol={self.symbol!r})"
