"""What every version of Modified Cam Clay and of von Mises shares: the names of the parameters in
order, their defaults and the other keywords accepted for them, the state variables of each
layout, and the yield function with its scaling.

The native models (``abstract_models.ModifiedCamClay``, ``abstract_models.VonMises``) are the
reference and hold it (``abstract_models.ModifiedCamClay.definition()``); :data:`MODIFIED_CAM_CLAY`
and :data:`VON_MISES` are those tables with a description of each parameter.  The Python models
(:mod:`abstract_lab.models`, :mod:`abstract_lab.reference`) take their names, defaults, state
layouts and docstrings from them, the compiled ones (:mod:`abstract_jit.models`) from the native
models' tables, and the tests check the native models' behaviour against them.  Compression is
positive.

One default departs from the definitions: :class:`abstract_lab.ModifiedCamClay`, the workbench's
model, updates the void ratio unless told otherwise (``void_ratio="updated"``, its default since
it was written), where the others keep it fixed.
"""

from __future__ import annotations

import textwrap
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

import abstract_models

__all__ = ["ModelParameter", "Definition", "native_definition", "MODIFIED_CAM_CLAY", "VON_MISES"]


@dataclass(frozen=True)
class ModelParameter:
    """One parameter of a model: its keyword, what it is, and how it may be left out.

    Parameters
    ----------
    name : str
        The keyword every version of the model takes.
    description : str
        One sentence for the docstrings.
    default : float, optional
        The value when it is not given (None: it must be given, alone or as one of an
        alternative, see :attr:`Definition.alternatives`).
    aliases : tuple of str
        Other keywords accepted for it (give one of the names).
    unset : float, optional
        The number that stands for "not given" where every parameter is a number (the C++
        constructor, the compiled model, the exported libraries' parameter vectors).
    state : bool
        Whether it is the start value of the state variable of the same name rather than a
        constant of the material.

    Examples
    --------
    >>> from abstract_lab.definitions import MODIFIED_CAM_CLAY
    >>> print(MODIFIED_CAM_CLAY.parameter("lambda_"))
    lambda_ (or lam): Slope of the normal compression line in e-ln p'.
    """

    name: str
    description: str
    default: float | None = None
    aliases: tuple[str, ...] = ()
    unset: float | None = None
    state: bool = False

    def __str__(self) -> str:
        names = self.name + (f" (or {', '.join(self.aliases)})" if self.aliases else "")
        return f"{names}: {self.description}"


@dataclass(frozen=True)
class Definition:
    """A model as every version of it has it.

    Parameters
    ----------
    name : str
        The model's name (``get_model_name()``).
    parameters : tuple of ModelParameter
        In the order of the native constructor, which is the order of its pickles and of the
        exported libraries' parameter vectors.
    state_variables : mapping of str to tuple of str
        The names of the state variables of each layout, the default layout first.
    state_variable_units : mapping of str to tuple of str
        Their units, by layout: "stress" (the unit of the stresses) or "-".
    yield_function : str
        The yield function as every version computes it (the same value at the same stress).
    alternatives : tuple of tuple of str
        Groups of parameters of which exactly one is given.

    Examples
    --------
    >>> from abstract_lab.definitions import MODIFIED_CAM_CLAY
    >>> print(MODIFIED_CAM_CLAY.parameter_names, MODIFIED_CAM_CLAY.state_variables["updated"])
    ('M', 'lambda_', 'kappa', 'nu', 'G', 'e0', 'pc') ('pc', 'e')
    >>> MODIFIED_CAM_CLAY.keywords({"M": 1.2, "lam": 0.2, "nu": 0.25, "G": None, "pc0": 150.0})
    {'M': 1.2, 'lambda_': 0.2, 'nu': 0.25, 'pc': 150.0}
    """

    name: str
    parameters: tuple[ModelParameter, ...]
    state_variables: Mapping[str, tuple[str, ...]]
    state_variable_units: Mapping[str, tuple[str, ...]]
    yield_function: str
    alternatives: tuple[tuple[str, ...], ...] = ()
    _by_name: dict[str, ModelParameter] = field(init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        object.__setattr__(self, "_by_name", {p.name: p for p in self.parameters})

    @property
    def parameter_names(self) -> tuple[str, ...]:
        """The keywords of the parameters, in order."""
        return tuple(p.name for p in self.parameters)

    @property
    def material_parameter_names(self) -> tuple[str, ...]:
        """The keywords of the constants of the material, in order (the start values of state
        variables left out): the parameters of the compiled model."""
        return tuple(p.name for p in self.parameters if not p.state)

    @property
    def default_layout(self) -> str:
        """The layout of the state variables when none is chosen."""
        return next(iter(self.state_variables))

    @property
    def aliases(self) -> dict[str, str]:
        """The other keywords accepted, each with the parameter it names."""
        return {alias: p.name for p in self.parameters for alias in p.aliases}

    @property
    def unset(self) -> dict[str, float]:
        """The numbers that stand for parameters not given, by name."""
        return {p.name: p.unset for p in self.parameters if p.unset is not None}

    def parameter(self, name: str) -> ModelParameter:
        """The parameter of this keyword (or of one of its aliases).

        Parameters
        ----------
        name : str

        Returns
        -------
        ModelParameter

        Raises
        ------
        KeyError
            No parameter has this name.
        """
        return self._by_name[self.aliases.get(name, name)]

    def keywords(self, values: Mapping[str, Any]) -> dict[str, Any]:
        """``values`` with every alias replaced by the name it stands for; other keys are kept.

        Parameters
        ----------
        values : mapping of str to object
            Keyword arguments of a constructor; None counts as not given.

        Returns
        -------
        dict
            The values given (not None), under the parameters' names, in the order of ``values``.

        Raises
        ------
        TypeError
            A parameter given under two of its names, or not exactly one of an alternative
            (the native model's message, ``"Give exactly one of lambda_ and lam."``).
        """
        given = {key: value for key, value in values.items() if value is not None}
        out: dict[str, Any] = {}
        for key, value in given.items():
            name = self.aliases.get(key, key)
            if name in out:
                alias = key if key != name else next(a for a in self._by_name[name].aliases if a in given)
                raise TypeError(f"Give exactly one of {name} and {alias}.")
            out[name] = value
        for group in self.alternatives:
            if sum(name in out for name in group) != 1:
                raise TypeError(f"Give exactly one of {' and '.join(group)}.")
        return out

    def docstring(self, *names: str) -> str:
        """Numpydoc lines (``name : float`` and its description) of the parameters named, for
        the Parameters section of a version's docstring.

        Parameters
        ----------
        *names : str
            Parameters by name, in the order to show them (all of them in order by default).

        Returns
        -------
        str
        """
        lines = []
        for name in names or self.parameter_names:
            p = self.parameter(name)
            lines.append(
                " or ".join((p.name, *p.aliases)) + " : float" + (", optional" if p.default is not None else "")
            )
            text = p.description + (f" Default {p.default:g}." if p.default is not None else "")
            lines.append(textwrap.fill(text, 96, initial_indent="    ", subsequent_indent="    "))
        return "\n".join(lines)


def native_definition(model: Any, descriptions: Mapping[str, str]) -> Definition:
    """The definition a native model holds (``model.definition()``), with a description of each
    parameter.

    Parameters
    ----------
    model : type
        ``abstract_models.ModifiedCamClay`` or ``abstract_models.VonMises``.
    descriptions : mapping of str to str
        One sentence for each parameter, by name.

    Returns
    -------
    Definition

    Raises
    ------
    KeyError
        A parameter without a description.

    Examples
    --------
    >>> import abstract_models
    >>> from abstract_lab.definitions import native_definition
    >>> steel = native_definition(abstract_models.VonMises, {"E": "Young's modulus.", "nu": "Poisson's ratio.",
    ...                                                      "sigma_y": "Yield stress.", "H": "Hardening modulus."})
    >>> print(steel.parameter_names, steel.parameter("H").default)
    ('E', 'nu', 'sigma_y', 'H') 0.0
    """
    table = model.definition()
    layouts = {layout: tuple(names) for layout, names in table["state_variables"].items()}
    state = set(next(iter(layouts.values())))
    parameters = tuple(
        ModelParameter(
            name,
            descriptions[name],
            default=table["defaults"].get(name),
            aliases=tuple(alias for alias, target in table["aliases"].items() if target == name),
            unset=table["unset"].get(name),
            state=name in state,
        )
        for name in table["parameters"]
    )
    return Definition(
        name=model.__name__,
        parameters=parameters,
        state_variables=layouts,
        state_variable_units={k: tuple(v) for k, v in table["state_variable_units"].items()},
        yield_function=table["yield_function"],
        alternatives=tuple(tuple(group) for group in table["alternatives"]),
    )


#: Modified Cam Clay: elliptical yield surface, associated flow, K = v p'/kappa, isotropic
#: hardening of the preconsolidation pressure; the void ratio fixed at e0 (state [pc]) or
#: following the total volumetric strain (state [pc, e]).
MODIFIED_CAM_CLAY = native_definition(
    abstract_models.ModifiedCamClay,
    {
        "M": "Slope of the critical state line in the p'-q plane.",
        "lambda_": "Slope of the normal compression line in e-ln p'.",
        "kappa": "Slope of the unloading-reloading line in e-ln p'.",
        "nu": "Poisson's ratio: the shear modulus follows K = v p'/kappa (give nu or G).",
        "G": "A constant shear modulus (give nu or G).",
        "e0": "Void ratio at the start.",
        "pc": "Preconsolidation pressure p'_c at the start, the first state variable.",
    },
)

#: Von Mises with linear isotropic hardening: f = q - sigma_y, associated flow, constant
#: isotropic elasticity.
VON_MISES = native_definition(
    abstract_models.VonMises,
    {
        "E": "Young's modulus.",
        "nu": "Poisson's ratio.",
        "sigma_y": "Yield stress in q at the start, the state variable.",
        "H": "Hardening modulus: the change of sigma_y per unit equivalent plastic strain (0 for perfect plasticity).",
    },
)
