# Generated from the built module by tools/generate_stubs.py (make stubs): edit the bindings, not this file.
"""
Reference elastoplastic models written in C++ and the native drivers: strain paths, batches of material points, mixed-control element tests.
"""
from __future__ import annotations
import abstract
import abstract_records
import collections.abc
import numpy
import numpy.typing
import os
import typing
class ModifiedCamClay(abstract.Elastoplastic):
    """
    Modified Cam Clay written in C++: f = q^2 + M^2 p' (p' - p'_c), associated flow, K = v p'/kappa with v = 1 + e0, shear modulus from nu or a constant G, dp'_c = p'_c v / (lambda - kappa) deps_vol^p. Compression positive; state variables [pc]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods.
    
    Parameters
    ----------
    M : float
        Slope of the critical state line in the p'-q plane.
    lambda_ or lam : float
        Slope of the normal compression line in e-ln p' (give exactly one of the two names).
    kappa : float
        Slope of the unloading-reloading line in e-ln p'.
    nu or G : float
        Poisson's ratio (G follows K = v p'/kappa) or a constant shear modulus (give exactly one).
    e0 : float
        Initial void ratio.
    pc or pc0 : float
        Initial preconsolidation pressure p'_c, the first state variable (give exactly one of the two names:
        pc0 is the name of abstract_lab.ModifiedCamClay, so that one dictionary builds either model).
    void_ratio : str
        "fixed" (default): v = 1 + e0 throughout, state variables [pc]. "updated": the void ratio follows the
        total volumetric strain, state variables [pc, e], as abstract_lab.ModifiedCamClay(void_ratio="updated").
    log_severity : str
        Threshold of the process-wide log set on construction ("none" by default).
    
    Examples
    --------
    Undrained triaxial compression of lightly overconsolidated clay ends on the critical state line, q = M p':
    
    >>> import numpy as np, abstract_models
    >>> model = abstract_models.ModifiedCamClay(M=1.2, lambda_=0.2, kappa=0.04, nu=0.25, e0=1.0, pc=130.0)
    >>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    >>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (200, 1)))
    >>> print(round(model.q / model.p_prime, 4), model.state_variable_names)
    1.2 ('pc',)
    """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, M: typing.SupportsFloat | typing.SupportsIndex, lambda_: typing.SupportsFloat | typing.SupportsIndex | None = None, lam: typing.SupportsFloat | typing.SupportsIndex | None = None, kappa: typing.SupportsFloat | typing.SupportsIndex, nu: typing.SupportsFloat | typing.SupportsIndex | None = None, G: typing.SupportsFloat | typing.SupportsIndex | None = None, e0: typing.SupportsFloat | typing.SupportsIndex, pc: typing.SupportsFloat | typing.SupportsIndex | None = None, pc0: typing.SupportsFloat | typing.SupportsIndex | None = None, void_ratio: typing.Literal["fixed", "updated"] = 'fixed', log_severity: str = 'none') -> None:
        """
        Keyword arguments only; see the class documentation for their meaning.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_D_e(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], Delta_epsilon: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        6x6 elastic matrix with K = v p'/kappa at the given stress and G from nu or constant.
        """
    def compute_derivatives(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> abstract_records.Derivatives:
        """
        Gradients of f (associated flow: both the same), H_s and B_s for state [pc] (or [pc, e]: the entries of e are zero, the void ratio follows the total strain).
        """
    def compute_f(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> float:
        """
        Yield function f = q^2 + M^2 p' (p' - p'_c) at a 3x3 stress and state [pc] (or [pc, e]).
        """
    def compute_total_strain_state(self, start: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], Delta_epsilon_tilde: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[6, 1]"], fraction: typing.SupportsFloat | typing.SupportsIndex, /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        With the void ratio updated: state with e set to its value after fraction of the strain increment from start, (1 + e_start) exp(-fraction deps_vol) - 1.
        """
    def reset_counters(self) -> None:
        """
        Sets the call count and the time to zero.
        """
    @property
    def M(self) -> float:
        """
        Slope of the critical state line.
        """
    @property
    def e(self) -> float:
        """
        Current void ratio (e0 throughout when it is fixed).
        """
    @property
    def e0(self) -> float:
        """
        Initial void ratio.
        """
    @property
    def function_calls(self) -> int:
        """
        Calls of compute_f, compute_derivatives and compute_D_e so far.
        """
    @property
    def function_time_ns(self) -> int:
        """
        Nanoseconds spent in those calls while timing was on.
        """
    @property
    def kappa(self) -> float:
        """
        Slope of the unloading-reloading line (e-ln p').
        """
    @property
    def lambda_(self) -> float:
        """
        Slope of the normal compression line (e-ln p').
        """
    @property
    def pc(self) -> float:
        """
        Current preconsolidation pressure p'_c (the state variable).
        """
    @property
    def state_variable_names(self) -> tuple[str, ...]:
        """
        Names of the state variables: ("pc",) or ("pc", "e") with the void ratio updated.
        """
    @property
    def state_variable_units(self) -> tuple[str, ...]:
        """
        Units of the state variables: "stress" (the unit of the stresses) and "-".
        """
    @property
    def timing(self) -> bool:
        """
        Whether calls of compute_f, compute_derivatives and compute_D_e are timed.
        """
    @timing.setter
    def timing(self, arg1: bool) -> None:
        ...
    @property
    def v(self) -> float:
        """
        Specific volume 1 + e (1 + e0 when the void ratio is fixed).
        """
    @property
    def void_ratio(self) -> str:
        """
        "fixed" or "updated": whether the void ratio follows the total volumetric strain.
        """
class VonMises(abstract.Elastoplastic):
    """
    Von Mises plasticity with linear isotropic hardening written in C++: f = q - sigma_y, associated flow, constant isotropic elasticity (E, nu), dsigma_y = H deps_eq^p. State variables [sigma_y]. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, compute_elastic_state_variable_increment and the state-variable pair: the integration calls its methods.
    
    Parameters
    ----------
    E : float
        Young's modulus.
    nu : float
        Poisson's ratio.
    sigma_y : float
        Initial yield stress in q, the state variable.
    H : float
        Hardening modulus: the change of sigma_y per unit equivalent plastic strain (0 for perfect plasticity).
    log_severity : str
        Threshold of the process-wide log set on construction ("none" by default).
    
    Examples
    --------
    One isochoric increment of axial strain 0.5 %: elastic, then hardening, to q = (sigma_y + H eps) / (1 + H / 3G):
    
    >>> import abstract_models
    >>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)
    >>> model.set_sigma_prime_tilde([0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    >>> model.set_Delta_epsilon_tilde([5e-3, -2.5e-3, -2.5e-3, 0.0, 0.0, 0.0])
    >>> model.solve()
    >>> G = 2e5 / (2 * (1 + 0.3))
    >>> print(round(model.q, 3), round(model.sigma_y, 3), round((250.0 + 1e4 * 5e-3) / (1 + 1e4 / (3 * G)), 3))
    287.54 287.54 287.54
    """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, E: typing.SupportsFloat | typing.SupportsIndex, nu: typing.SupportsFloat | typing.SupportsIndex, sigma_y: typing.SupportsFloat | typing.SupportsIndex, H: typing.SupportsFloat | typing.SupportsIndex, log_severity: str = 'none') -> None:
        """
        Keyword arguments only; see the class documentation for their meaning.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_D_e(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], Delta_epsilon: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        Constant 6x6 isotropic elastic matrix from E and nu.
        """
    def compute_derivatives(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> abstract_records.Derivatives:
        """
        Gradients of f (associated flow), H_s and B_s for state [sigma_y].
        """
    def compute_f(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> float:
        """
        Yield function f = q - sigma_y at a 3x3 stress and state [sigma_y].
        """
    def reset_counters(self) -> None:
        """
        Sets the call count and the time to zero.
        """
    @property
    def E(self) -> float:
        """
        Young's modulus.
        """
    @property
    def H(self) -> float:
        """
        Hardening modulus.
        """
    @property
    def function_calls(self) -> int:
        """
        Calls of compute_f, compute_derivatives and compute_D_e so far.
        """
    @property
    def function_time_ns(self) -> int:
        """
        Nanoseconds spent in those calls while timing was on.
        """
    @property
    def nu(self) -> float:
        """
        Poisson's ratio.
        """
    @property
    def sigma_y(self) -> float:
        """
        Current yield stress (the state variable).
        """
    @property
    def timing(self) -> bool:
        """
        Whether calls of compute_f, compute_derivatives and compute_D_e are timed.
        """
    @timing.setter
    def timing(self, arg1: bool) -> None:
        ...
class CompiledFunctions:
    """
    Addresses of a model's compiled functions (C signature: raw double buffers and an int32 status) with the names of the model, its functions, parameters and state variables. Built by abstract_jit.compile_model; `owner` is kept alive as long as a model uses the functions.
    
    Examples
    --------
    Gathered from a compiled definition by hand, and a model made from them:
    
    >>> import abstract_jit.reference, abstract_models
    >>> VonMises = abstract_jit.reference.von_mises()
    >>> functions = abstract_models.CompiledFunctions(
    ...     name="VonMises", compute_f=VonMises.functions["compute_f"].address,
    ...     compute_derivatives=VonMises.functions["compute_derivatives"].address,
    ...     compute_D_e=VonMises.functions["compute_D_e"].address,
    ...     function_names=["yield function", "derivatives", "elastic stiffness", ""],
    ...     parameter_names=list(VonMises.parameter_names), state_variable_names=list(VonMises.state_variable_names),
    ...     owner=VonMises)
    >>> functions
    CompiledFunctions(VonMises, 3 parameters, 1 state variables)
    >>> model = abstract_models.CompiledModel(functions, [2e5, 0.3, 1e4], [250.0])
    >>> print(model.parameters, model.sigma_y)
    {'E': 200000.0, 'nu': 0.3, 'H': 10000.0} 250.0
    """
    def __init__(self, *, name: str, compute_f: typing.Any, compute_derivatives: typing.Any, compute_D_e: typing.Any, compute_elastic_state_variable_increment: typing.Any = None, compute_g: typing.Any = None, function_names: collections.abc.Sequence[str], parameter_names: collections.abc.Sequence[str], state_variable_names: collections.abc.Sequence[str], owner: typing.Any = None, state_scale: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex] = []) -> None:
        """
        Function addresses and names, as abstract_jit.compile_model gathers them (keywords only); state_scale: one value per state variable, or none for the default (Elastoplastic.get_state_scale).
        """
    def __repr__(self) -> str:
        """
        CompiledFunctions(name, counts of parameters and state variables).
        """
    @property
    def function_names(self) -> list[str]:
        """
        Names of the compiled functions.
        """
    @property
    def name(self) -> str:
        """
        Name of the model.
        """
    @property
    def owner(self) -> typing.Any:
        """
        The object kept alive with the functions (the model definition).
        """
    @property
    def parameter_names(self) -> list[str]:
        """
        Names of the parameters, in order.
        """
    @property
    def state_scale(self) -> list[float]:
        """
        The declared state scale, one value per state variable, or empty for the default.
        """
    @property
    def state_variable_names(self) -> list[str]:
        """
        Names of the state variables, in order.
        """
class CompiledModel(abstract.Elastoplastic):
    """
    An abstract.Elastoplastic whose yield function, derivatives, elastic stiffness and optional elastic state increment are compiled functions called through C pointers, without the interpreter. Build one with abstract_jit.compile_model(...)(name=value, ...). Parameters and state variables can be read by name as attributes; `compute_g` exists when the definition has a plastic potential. A Python subclass may redefine compute_f, compute_derivatives, compute_D_e, compute_elastic_state_variable_increment and the state-variable pair: the integration then calls its methods (in the interpreter). pickle, copy.copy and copy.deepcopy rebuild the model from its definition (compiled again or loaded from the cache in another process); the defining functions must be importable by name for pickle.
    
    Examples
    --------
    The compiled von Mises model beside the C++ one on the same increment:
    
    >>> import abstract_jit.reference, abstract_models
    >>> compiled = abstract_jit.reference.von_mises()(E=2e5, nu=0.3, H=1e4, sigma_y=250.0)
    >>> native = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)
    >>> print(type(compiled).__name__, compiled.parameters, compiled.sigma_y)
    CompiledModel {'E': 200000.0, 'nu': 0.3, 'H': 10000.0} 250.0
    >>> for model in (compiled, native):
    ...     model.set_Delta_epsilon_tilde([5e-3, -2.5e-3, -2.5e-3, 0.0, 0.0, 0.0])
    ...     model.solve()
    >>> print(round(compiled.q, 9), round(native.q, 9), round(compiled.sigma_y, 9))
    287.539936102 287.539936102 287.539936102
    """
    def __getattr__(self, name: str) -> typing.Any:
        """
        A parameter or state variable by name (or compute_g, given a plastic potential).
        """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, functions: CompiledFunctions, parameters: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], log_severity: str = 'none') -> None:
        """
        A model from compiled functions, its parameter values and its initial state variables, in the order of their names; a wrong number of either raises ValueError.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_D_e(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], Delta_epsilon: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"]) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        The compiled 6x6 elastic stiffness for a 3x3 strain increment (zero for the tangent).
        """
    def compute_derivatives(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> abstract_records.Derivatives:
        """
        The compiled derivatives as an abstract_records.Derivatives; ValueError on a failing status or a non-finite output.
        """
    def compute_elastic_state_variable_increment(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], Delta_epsilon_tilde: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[6, 1]"]) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The state change of an elastic strain increment: the compiled function's, or zeros without one.
        """
    def compute_f(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> float:
        """
        The compiled yield function at a 3x3 stress and a state; ValueError on a failing status or a non-finite value.
        """
    def reset_counters(self) -> None:
        """
        Sets the call count and the time to zero.
        """
    @property
    def definition(self) -> typing.Any:
        """
        The object that compiled the functions (an abstract_jit.ModelDefinition).
        """
    @property
    def function_calls(self) -> int:
        """
        Calls of compute_f, compute_derivatives and compute_D_e so far.
        """
    @property
    def function_time_ns(self) -> int:
        """
        Nanoseconds spent in those calls while timing was on.
        """
    @property
    def has_plastic_potential(self) -> bool:
        """
        Whether the definition has a plastic potential (then compute_g(sigma_prime, state) gives g).
        """
    @property
    def parameter_names(self) -> tuple[str, ...]:
        """
        Names of the parameters, in order.
        """
    @property
    def parameters(self) -> dict[str, float]:
        """
        The parameter values by name (a new dict).
        """
    @property
    def state_variable_names(self) -> tuple[str, ...]:
        """
        Names of the state variables, in order.
        """
    @property
    def timing(self) -> bool:
        """
        Whether calls of compute_f, compute_derivatives and compute_D_e are timed.
        """
    @timing.setter
    def timing(self, arg1: bool) -> None:
        ...
class LibraryError(RuntimeError):
    """
    A compiled library could not integrate an increment (it asked for a smaller one, returned failure or an error message) or returned a non-finite value; the message names the increment, the start stress and the state. A RuntimeError: the element tests count it as a model error and may try smaller increments.
    
    Examples
    --------
    The MFront Cam Clay of OpenGeoSys with its state left at zero (a volume ratio of 0) refuses an
    increment; the model is unchanged:
    
    >>> import abstract_models
    >>> from abstract_lab.libraries import ogs_mfront_library
    >>> clay = abstract_models.LibraryModel(ogs_mfront_library(), interface="mfront", symbol="ModCamClay_semiExpl",
    ...                                     parameters=[0.25, 1.0, 0.02, 0.1, 10.0, 1.9])
    >>> clay.set_Delta_epsilon_tilde([1e-2, 1e-2, 1e-2, 0.0, 0.0, 0.0])
    >>> try:
    ...     clay.solve()
    ... except abstract_models.LibraryError as error:
    ...     print(isinstance(error, RuntimeError), "variable 'v' is below its lower bound" in str(error))
    True True
    >>> print(clay.sigma_prime_tilde)
    [0. 0. 0. 0. 0. 0.]
    """
class LibraryModel(abstract.Elastoplastic):
    """
    A model integrated by a compiled library loaded at run time.
    
    An Abaqus UMAT, a Plaxis UDSM or an MFront generic behaviour, used wherever a model of ours
    is: solve(), the element tests and their batches, calibrate, study, abstract_fe. Stresses and
    strains are converted at the boundary (our compression-positive Voigt vectors with engineering
    shear strains against the library's order, sign and shear convention: see the conventions
    page); the parameters and state variables are handed over as the library reads them. The
    library runs without the interpreter lock; one marked not reentrant runs one call at a time.
    compute_D_e is the library's elastic stiffness (UDSM IDTask 6, the MFront elastic operator)
    or, for a UMAT, its tangent of a zero increment; compute_f and compute_derivatives are None (the library has no yield function for us). pickle and copy reopen the
    library by its path.
    
    Parameters
    ----------
    path : str
        The shared library (a path, or a name the dynamic loader finds).
    interface : {'umat', 'udsm', 'mfront'}
        How the library is called.
    symbol : str
        UMAT, UDSM: the entry point ('' tries ``umat_``, ``umat``, ``UMAT`` or ``User_Mod``,
        ``user_mod_``, ``user_mod``, ``USER_MOD``); MFront: the behaviour's name, such as 'ModCamClay_semiExpl'.
    parameters : array_like
        PROPS (UMAT), Props (UDSM) or the material properties (MFront, in the order of
        parameter_names: the elastic constants first for a behaviour that asks its host for its
        stiffness).
    state : array_like
        The initial state variables: STATEV, StVar or the behaviour's internal state variables
        (empty: all zero, for a UDSM or a behaviour, which declare their number).
    hypothesis : str
        MFront only: the modelling hypothesis ('Tridimensional').
    model_index : int
        UDSM only: iMod, the model of the library (from 1).
    reentrant : bool
        False for a library that must not be called from two threads at once.
    temperature : float
        The temperature handed to the library (TEMP; the MFront behaviours' first external state
        variable), in kelvin (default 293.15).
    log_severity : str
        Threshold of the process-wide log set on construction ("none" by default).
    
    Raises
    ------
    ValueError
        A library that cannot be opened, a missing symbol, an unknown interface or a count of
        parameters or state variables that does not fit.
    
    Examples
    --------
    The MFront Cam Clay of OpenGeoSys (``pip install ogs``), unloaded from p' = pc = 200: elastic, with
    this behaviour's K = v0 p' / kappa held over the increment:
    
    >>> import abstract_models
    >>> from abstract_lab.libraries import ogs_mfront_library
    >>> clay = abstract_models.LibraryModel(ogs_mfront_library(), interface="mfront", symbol="ModCamClay_semiExpl",
    ...                                     parameters=[0.25, 1.0, 0.02, 0.1, 10.0, 1.9])
    >>> print(clay.interface, clay.parameter_names[:2], len(clay.state_variable_names))
    mfront ('PoissonRatio', 'CriticalStateLineSlope') 10
    >>> state = clay.get_state_variables()
    >>> state[7], state[9] = 200.0, 1.9             # PreConsolidationPressure, VolumeRatio
    >>> clay.set_state_variables(state)
    >>> clay.set_sigma_prime_tilde([200.0, 200.0, 200.0, 0.0, 0.0, 0.0])
    >>> clay.set_Delta_epsilon_tilde([-1e-4, -1e-4, -1e-4, 0.0, 0.0, 0.0])
    >>> clay.solve()
    >>> print(round(clay.p_prime, 6), round(200.0 - 1.9 * 200.0 / 0.02 * 3e-4, 6))
    194.3 194.3
    """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, path: os.PathLike[typing.Any] | str | bytes, *, interface: str, symbol: str = '', parameters: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"] = ..., hypothesis: str = 'Tridimensional', model_index: typing.SupportsInt | typing.SupportsIndex = 1, reentrant: bool = True, temperature: typing.SupportsFloat | typing.SupportsIndex = 293.15, log_severity: str = 'none') -> None:
        """
        See the class documentation for the arguments.
        """
    def __repr__(self) -> str:
        """
        The library, its interface and its entry point.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_D_e(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], Delta_epsilon: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        The library's elastic stiffness at sigma_prime with the current state (UDSM, MFront), or its tangent of a zero increment there (UMAT); 6x6, our conventions.
        """
    @property
    def calls(self) -> int:
        """
        Calls into the library so far (solves and stiffnesses).
        """
    @property
    def compute_derivatives(self) -> None:  # type: ignore[override]
        """
        None: the library integrates its increments itself and has no yield function derivatives for us.
        """
    @property
    def compute_f(self) -> None:  # type: ignore[override]
        """
        None: the library integrates its increments itself and has no yield function for us.
        """
    @property
    def hypothesis(self) -> str:
        """
        The modelling hypothesis (MFront).
        """
    @property
    def interface(self) -> str:
        """
        'umat', 'udsm' or 'mfront'.
        """
    @property
    def model_index(self) -> int:
        """
        The model of the library (UDSM).
        """
    @property
    def parameter_names(self) -> tuple[str, ...]:
        """
        The parameters' names: the behaviour's (MFront), else PROPS(1), PROPS(2), ...
        """
    @property
    def parameters(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        A copy of the parameters handed to the library.
        """
    @property
    def path(self) -> str:
        """
        The library's path.
        """
    @property
    def reentrant(self) -> bool:
        """
        False when the library is called one call at a time.
        """
    @property
    def state_variable_names(self) -> tuple[str, ...]:
        """
        The state variables' names: the behaviour's, a tensor's components numbered (MFront), else generic ones.
        """
    @property
    def symbol(self) -> str:
        """
        The entry point or behaviour called.
        """
    @property
    def tangent(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        The tangent d sigma / d epsilon the library returned with its last solve (6x6, our conventions).
        """
    @property
    def temperature(self) -> float:
        """
        The temperature handed to the library.
        """
class BatchFailure:
    """
    A material point of a batch that failed, and why.
    
    Examples
    --------
    In the failures of an integrate_batch result; the other points complete:
    
    >>> import numpy as np, abstract_models
    >>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(3)]
    >>> increments = np.tile([1e-4, -5e-5, -5e-5, 0.0, 0.0, 0.0], (3, 4, 1))      # points x increments x 6
    >>> increments[1, 2, 0] = np.nan                                                # point 1 fails at increment 2
    >>> result = abstract_models.integrate_batch(models, increments)
    >>> [failure] = result.failures
    >>> failure
    BatchFailure(point=1, increment=2, error=ValueError: The strain increment Delta_epsilon_tilde = [nan, -5e-05, -5e-05, 0, 0, 0] is not finite.)
    >>> print(failure.point, failure.increment, type(failure.error).__name__)
    1 2 ValueError
    """
    def __repr__(self) -> str:
        """
        BatchFailure(point, increment, error).
        """
    @property
    def error(self) -> typing.Any:
        """
        The exception the point raised.
        """
    @property
    def increment(self) -> int:
        """
        Index of the increment that failed; the increments before it are complete.
        """
    @property
    def point(self) -> int:
        """
        Index of the point (its model) in the batch.
        """
class BatchResult:
    """
    Result of integrate_batch: stresses (points x N x 6) and states (points x N x m) after each increment, increments completed by each point, and the failures.
    
    Examples
    --------
    >>> import numpy as np, abstract_models
    >>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0) for _ in range(3)]
    >>> increments = np.tile([1e-4, -5e-5, -5e-5, 0.0, 0.0, 0.0], (3, 4, 1))      # points x increments x 6
    >>> increments[1, 2, 0] = np.nan                                                # point 1 fails at increment 2
    >>> result = abstract_models.integrate_batch(models, increments)
    >>> result
    BatchResult(points=3, increments=4, state_variables=1, failed=[1])
    >>> print(result.ok, result.failed, result.completed, np.isnan(result.stresses[1, 2:]).all())
    False [1] [4 2 4] True
    """
    def __repr__(self) -> str:
        """
        BatchResult(points, increments, state variables, failed points).
        """
    @property
    def completed(self) -> numpy.typing.NDArray[numpy.int64]:
        """
        Increments completed by each point (N if it did not fail).
        """
    @property
    def failed(self) -> list[int]:
        """
        Indices of the points that failed.
        """
    @property
    def failures(self) -> list[BatchFailure]:
        """
        The failed points, by point index (BatchFailure).
        """
    @property
    def ok(self) -> bool:
        """
        True when every point completed.
        """
    @property
    def states(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        State variables after each increment, points x N x m; NaN from a failed increment on.
        """
    @property
    def stresses(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Stress after each increment, points x N x 6; NaN from a failed increment on.
        """
class MaterialPointBatch:
    """
    The material points of a finite-element mesh integrated in one call: trial solves of every point from arrays of converged stresses and states, the plastic flag of each increment and the tangent stiffness, spread over threads. The models only compute: every solve starts from the arrays it is given, so nothing is committed to them.
    
    Parameters
    ----------
    models : sequence of abstract.Elastoplastic
        One distinct model per point, all with the same number m of state variables.
    threads : int or None
        The most threads used (None: one per CPU the process may run on, its affinity). Native and compiled
        models run with the interpreter lock released; models whose functions are Python methods run one after
        another on the calling thread, with the lock held, through their overrides.
    
    Notes
    -----
    Arrays are one row per point, in the models' sign convention (compression positive): stresses and strain
    increments (n, 6) in Voigt order xx, yy, zz, xy, xz, yz with engineering shear strains, states (n, m),
    stiffnesses (n, 6, 6). A point whose model raises stops the call: the model's exception is raised with the
    index of the point in its attribute ``point`` (the lowest index among the points that failed). Ctrl-C stops the
    call within milliseconds.
    
    Examples
    --------
    Trial solves of two points from the same converged state, one elastic (q = 3 G Delta_eps_q) and one
    plastic (q at sigma_y):
    
    >>> import numpy as np, abstract_models
    >>> batch = abstract_models.MaterialPointBatch([abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
    ...                                             for _ in range(2)], threads=1)
    >>> sigma_old, state_old = np.zeros((2, 6)), np.full((2, 1), 250.0)
    >>> d_eps = np.array([[1e-4, -5e-5, -5e-5, 0, 0, 0], [5e-3, -2.5e-3, -2.5e-3, 0, 0, 0]])
    >>> sigma_new, state_new, plastic, D_e, path = batch.solve(sigma_old, state_old, d_eps)
    >>> print(plastic, (sigma_new[:, 0] - sigma_new[:, 1]).round(6), round(3 * 2e5 / 2.6 * 1e-4, 6))
    [False  True] [ 23.076923 250.      ] 23.076923
    """
    def __init__(self, models: collections.abc.Sequence[abstract.Elastoplastic], *, threads: int | None = None) -> None:
        """
        One distinct model per point (all with the same number of state variables) and the most threads a call uses (None: one per CPU the process may run on); see the class documentation.
        """
    def solve(self, sigma_old: numpy.typing.ArrayLike, state_old: numpy.typing.ArrayLike, d_eps: numpy.typing.ArrayLike, *, out: tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.bool_], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int32]] | None = None) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.bool_], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int32]]:
        """
        Solves every point from its converged stress and state with its strain increment.
        
        Parameters
        ----------
        sigma_old : array_like, shape (n, 6)
            Converged stresses.
        state_old : array_like, shape (n, m)
            Converged state variables.
        d_eps : array_like, shape (n, 6)
            Strain increments.
        out : tuple of 5 ndarray, optional
            Arrays the results are written to and returned, in the order and with the dtypes and shapes below
            (C-contiguous, writable, sharing no memory with the inputs or each other). A caller that solves the same
            points again and again (a finite-element material) passes the same arrays every time: no fresh result is
            allocated and mapped. Default None: new arrays.
        
        Returns
        -------
        sigma_new : ndarray, shape (n, 6)
        state_new : ndarray, shape (n, m)
        plastic : ndarray of bool, shape (n,)
            True where the result differs from the elastic trial sigma_old + D_e d_eps (1e-10 relative) or the state
            changed.
        D_e : ndarray, shape (n, 6, 6)
            The elastic stiffness of each increment, compute_D_e(sigma_old, d_eps).
        path : ndarray of int32, shape (n, 3)
            How each solve went: unload-reload (0 or 1), accepted and rejected substeps.
        
        Raises
        ------
        TypeError
            ``out`` is not a tuple of 5 arrays, or one of them has the wrong dtype or is not C-contiguous.
        ValueError
            An argument of the wrong shape or with a non-finite entry, an output array of the wrong shape, read-only or
            overlapping another array (nothing is solved).
        Exception
            The exception of a point that failed, with the point's index in its attribute ``point``; the output arrays
            then hold partial results.
        """
    def tangent(self, kind: typing.Literal["consistent", "continuum", "elastic", "returned"], perturbation: typing.SupportsFloat | typing.SupportsIndex, active: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], sigma_old: numpy.typing.ArrayLike, state_old: numpy.typing.ArrayLike, d_eps: numpy.typing.ArrayLike, sigma_new: numpy.typing.ArrayLike, state_new: numpy.typing.ArrayLike, plastic: numpy.typing.ArrayLike, D_e: numpy.typing.ArrayLike, path: numpy.typing.ArrayLike | None, was_yielding: numpy.typing.ArrayLike, last: numpy.typing.ArrayLike, *, out: numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
        """
        The tangent stiffness of every point after :meth:`solve` with the same inputs.
        
        Parameters
        ----------
        kind : {"consistent", "continuum", "elastic"}
            ``consistent``: the derivative of the integrated increment by forward differences, one extra solve per
            active component with the increment perturbed by h = perturbation (max(abs(d_eps)) + 1e-7); ``continuum``:
            D_e - D_e b a^T D_e / (a^T D_e b + H) at the new stress and state; ``elastic``: D_e. Points whose increment
            was elastic get D_e. A point whose model's settings name the implicit solver gets, for ``consistent``, the
            exact tangent that its solve computed (Elastoplastic.consistent_tangent, every column, elastic or plastic)
            with no perturbed solves. ``returned``: the tangent the model's own solve returns (library models, and
            models with the implicit solver), every point.
        perturbation : float
            Relative size of the perturbation of the consistent tangent.
        active : sequence of int
            The strain components perturbed (0..5); the other columns of a consistent tangent come from D_e (in plane
            strain: [0, 1, 3]).
        sigma_old, state_old, d_eps : array_like
            The inputs of :meth:`solve`.
        sigma_new, state_new, plastic, D_e, path : array_like
            Its results (``path`` may be None: the paths are then not compared).
        was_yielding : array_like of bool, shape (n,)
            Points whose last converged increment was plastic. Such a point at rest (d_eps zero, the first iteration
            of a step) gets the tangent of repeating ``last`` (consistent) or the continuum tangent at sigma_old.
        last : array_like, shape (n, 6)
            The last converged strain increment of each point.
        out : ndarray of float64, shape (n, 6, 6), optional
            The array the tangents are written to and returned (C-contiguous, writable, sharing no memory with the
            inputs), reused by a caller that asks again and again. Default None: a new array.
        
        Returns
        -------
        ndarray, shape (n, 6, 6)
        
        Raises
        ------
        TypeError
            ``out`` is not a C-contiguous float64 array.
        ValueError
            An argument of the wrong shape, a non-finite entry, an unknown kind or bad components, ``out`` of the wrong
            shape, read-only or overlapping an input (nothing is solved).
        Exception
            The exception of a point that failed, with the point's index in its attribute ``point``.
        """
    @property
    def backward_columns(self) -> int:
        """
        Columns of consistent tangents taken backwards (-h) so far: the forward perturbation changed the path of the solve.
        """
    @property
    def native(self) -> bool:
        """
        True when the points are solved without the interpreter lock, on threads.
        """
    @property
    def rough_columns(self) -> int:
        """
        Columns of consistent tangents whose perturbation changed the path of the solve both ways so far (kept forwards; they hold a jump of the error control).
        """
    @property
    def size(self) -> int:
        """
        Number of points.
        """
    @property
    def solves(self) -> int:
        """
        Solves done so far, tangent perturbations included.
        """
    @property
    def state_size(self) -> int:
        """
        Number of state variables of each point.
        """
    @property
    def threads(self) -> int:
        """
        The most threads a call uses (1 when the models need the interpreter).
        """
class LoadingProgram:
    """
    A mixed-control loading program for run_element_test: a list of stages (LoadingProgram(stages)) or increments given row by row (LoadingProgram.from_rows). Checked when made; each run works on its own copy.
    
    Examples
    --------
    Row by row: a triaxial compression (the axial strain prescribed, the other stresses held), checked
    when made:
    
    >>> import numpy as np, abstract_models
    >>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (20, 1))
    >>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (20, 1)))
    >>> program.n_increments
    20
    >>> abstract_models.LoadingProgram.from_rows(rows, np.ones((19, 6), dtype=bool))
    Traceback (most recent call last):
    ValueError: stress_controlled must have shape (20, 6).
    """
    @staticmethod
    def from_rows(increments: numpy.typing.ArrayLike, stress_controlled: numpy.typing.ArrayLike) -> LoadingProgram:
        """
        Row n of increments (N x 6) holds the strain increment of each strain-controlled component and the stress increment of each stress-controlled one (stress_controlled, N x 6 booleans). Prescribed stresses are tracked as absolute values; a component that switches to stress control starts from its stress.
        """
    def __init__(self, stages: collections.abc.Sequence[typing.Any]) -> None:
        """
        stages: a sequence of objects with the attributes n_steps (int >= 1); directions ((6, k) strain directions of the k <= 6 unknowns); constraints ((k, 6): the stress combinations prescribed); start ((k,) their values at the start of the stage, NaN for the value the stress has reached there); end ((k,) their values at its end, reached on a straight line in equal steps); strain_increment ((6,) known strain per step, or None for zero); strain_component (-1, or 0..5 to drive that strain component to strain_target along strain_direction (6,), scaled so that the component gets there and not zero at it, in equal steps, in place of strain_increment). At most 10,000,000 increments in all.
        """
    @property
    def n_increments(self) -> int:
        """
        Number of increments.
        """
class ElementTestResult:
    """
    What run_element_test gives: the rows of the path (row 0 the start, row n the end of increment n) and, for a failed test, where and why.
    
    Examples
    --------
    A stress-controlled test past the strength of a perfectly plastic model stops at the increment that
    cannot be reached (q = 250 at most):
    
    >>> import numpy as np, abstract_models
    >>> rows = np.tile([50.0, 0.0, 0.0, 0.0, 0.0, 0.0], (8, 1))               # axial stress up by 50 a step
    >>> program = abstract_models.LoadingProgram.from_rows(rows, np.ones((8, 6), dtype=bool))
    >>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
    >>> result = abstract_models.run_element_test(model, program)
    >>> result
    ElementTestResult(increments=5, failed at increment 6)
    >>> print(result.failed_increment, result.beyond_strength, result.stress[-1, 0], result.error)
    6 True 250.0 None
    >>> print(result.reason)
    the target lies beyond the model's strength: along this path the prescribed stresses stop growing before they reach it
    """
    def __repr__(self) -> str:
        """
        ElementTestResult(increments done, the failed increment).
        """
    @property
    def beyond_strength(self) -> bool:
        """
        True when the failed increment's target lies beyond what the model can carry.
        """
    @property
    def diagnostics(self) -> dict[str, numpy.typing.NDArray[typing.Any]]:
        """
        Per row (row 0: alpha NaN, counts 0, flags false), what the accepted solves of the increment did: alpha (elastic fraction of its first solve), plastic, unload_reload, pegasus_iterations, substeps_accepted, substeps_rejected, drift_iterations. Empty when the model does not report its solves.
        """
    @property
    def error(self) -> BaseException | None:
        """
        The exception the model raised in the failed increment, or None.
        """
    @property
    def failed_increment(self) -> int:
        """
        The increment that failed (1-based), or 0 when the test completed.
        """
    @property
    def iterations(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        Per increment: the model solves it took.
        """
    @property
    def reason(self) -> str:
        """
        Why the failed increment could not be followed (empty when the model raised).
        """
    @property
    def stage(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        Per row: the stage of the increment that ended there (-1 for row 0).
        """
    @property
    def state(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        State variables, rows x m.
        """
    @property
    def strain(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Accumulated strain, rows x 6 (engineering shear strains).
        """
    @property
    def stress(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Effective stress, rows x 6.
        """
    @property
    def subincrements(self) -> numpy.typing.NDArray[numpy.int32]:
        """
        Per increment: the accepted sub-increments.
        """
def integrate_batch(models: collections.abc.Sequence[abstract.Model], strain_increments: numpy.typing.ArrayLike, threads: typing.SupportsInt | typing.SupportsIndex | None = None) -> BatchResult:
    """
    Integrates many material points at once: models is a sequence of distinct models (one per point, all with the same number m of state variables) and strain_increments either one N x 6 path shared by every point or a points x N x 6 array, rows being Voigt strain increments (engineering shear strains). Returns a BatchResult with the stresses (points x N x 6) and states (points x N x m) after each increment.
    
    Native models (abstract_models.ModifiedCamClay, VonMises, CompiledModel) are spread over `threads` worker threads (default: one per CPU the process may run on) with the interpreter lock released. Models whose functions are Python methods (Python subclasses of abstract.Elastoplastic) need the lock: they run one at a time on the calling thread, next to the native points. A point that raises stops nothing else: result.failures says which point failed, at which increment and with which exception, and the other points are complete. KeyboardInterrupt (Ctrl-C) stops the whole batch between increments; a compiled function that never returns cannot be interrupted (native code is not preempted), and the call waits for it. Each model is left in its final state (a failed one in the state before the increment that failed). The numbers do not depend on the number of threads.
    
    Examples
    --------
    Three perfectly plastic points on one path: each ends with q at its own yield stress:
    
    >>> import numpy as np, abstract_models
    >>> models = [abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=s, H=0.0) for s in (100.0, 200.0, 300.0)]
    >>> path = np.tile([1e-3, -5e-4, -5e-4, 0.0, 0.0, 0.0], (5, 1))
    >>> result = abstract_models.integrate_batch(models, path, threads=2)
    >>> result
    BatchResult(points=3, increments=5, state_variables=1, failed=[])
    >>> print((result.stresses[:, -1, 0] - result.stresses[:, -1, 1]).round(6), result.ok)
    [100. 200. 300.] True
    """
def integrate_path(model: abstract.Model, strain_increments: numpy.typing.ArrayLike) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
    """
    Integrates the rows of strain_increments (N x 6 Voigt strain increments, engineering shear strains) one after the other on model and returns (stresses, states): the stress (N x 6) and the state variables (N x m) after each increment. The model is left in the final state. A model whose Python class redefines solve or set_Delta_epsilon_tilde is driven through those methods.
    
    When row i fails, the exception of that row is raised (ValueError, KeyboardInterrupt on Ctrl-C, an override's own exception, ...) with its message prefixed by "integrate_path failed at row i" and the stress and state at the start of that row, and with three attributes: rows_completed (= i), stresses (i x 6) and states (i x m), the rows computed before it. The model stays as the last completed row left it.
    
    Examples
    --------
    >>> import numpy as np, abstract_models
    >>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
    >>> model.set_sigma_prime_tilde([0.0, 0.0, 0.0, 0.0, 0.0, 0.0])
    >>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-4, -5e-5, -5e-5, 0, 0, 0], (30, 1)))
    >>> stresses.shape, states.shape
    ((30, 6), (30, 1))
    >>> print(round(float(stresses[-1, 0] - stresses[-1, 1]), 6))   # q, at the yield stress
    250.0
    """
def integration_counts(model: abstract.Elastoplastic) -> dict[str, int]:
    """
    Accepted substeps and drift-correction iterations of every plastic integration of model so far, as a dict with keys 'substeps' and 'corrections'.
    
    Examples
    --------
    >>> import numpy as np, abstract_models
    >>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=1e4)
    >>> stresses, states = abstract_models.integrate_path(model, np.tile([1e-3, -5e-4, -5e-4, 0, 0, 0], (4, 1)))
    >>> abstract_models.integration_counts(model)
    {'substeps': 3, 'corrections': 0}
    """
def run_element_test(model: abstract.Model, program: LoadingProgram, *, rtol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, max_iterations: typing.SupportsInt | typing.SupportsIndex = 30, subincrement_tolerance: typing.SupportsFloat | typing.SupportsIndex | None = 1e-05, progress: collections.abc.Callable[[int], object] | None = None) -> ElementTestResult:
    """
    Drives model along program (a LoadingProgram) from its current stress and state, each increment strain- or stress-controlled: the unknown strains by Newton's method on the tangent of the integrated increment until the prescribed stresses hold to rtol times the largest stress component (at most max_iterations per increment), mixed-control increments split into sub-increments to subincrement_tolerance (None: never split). Returns an ElementTestResult. An increment that cannot be followed or in which the model raises ValueError, RuntimeError or ArithmeticError ends the test: the result says which and why, with the rows before it. The model is left in the last converged state. Native and compiled models run with the interpreter lock released; progress(done) is called now and then with the increments done. Ctrl-C raises KeyboardInterrupt between model solves; a compiled function that never returns cannot be interrupted (native code is not preempted): the call waits for it.
    
    Examples
    --------
    A triaxial compression: the axial stress grows by E eps_a, then q stays at sigma_y:
    
    >>> import numpy as np, abstract_models
    >>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (20, 1))          # axial strain; lateral stresses held
    >>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (20, 1)))
    >>> model = abstract_models.VonMises(E=2e5, nu=0.3, sigma_y=250.0, H=0.0)
    >>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    >>> result = abstract_models.run_element_test(model, program)
    >>> print(result.stress.shape, round(result.stress[5, 0], 6), 100.0 + 2e5 * 5e-4)
    (21, 6) 200.0 200.0
    >>> print(round(result.stress[-1, 0] - result.stress[-1, 1], 6), len(result.iterations))
    250.0 20
    """
def run_element_tests(models: collections.abc.Sequence[abstract.Model], programs: collections.abc.Sequence[LoadingProgram], *, rtol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, max_iterations: typing.SupportsInt | typing.SupportsIndex = 30, subincrement_tolerance: typing.SupportsFloat | typing.SupportsIndex | None = 1e-05, threads: typing.SupportsInt | typing.SupportsIndex | None = None, progress: collections.abc.Callable[[int], object] | None = None) -> list[ElementTestResult]:
    """
    run_element_test on many (model, program) pairs at once: models a sequence of distinct models, programs as many LoadingPrograms. Tests of native and compiled models are spread over `threads` worker threads (default: one per CPU the process may run on, its affinity) with the interpreter lock released; tests of Python-class models run one at a time on the calling thread. A failing test is recorded in its own result (failed_increment, reason, error) while the others complete; the results do not depend on the number of threads. Returns the list of ElementTestResult in the order of the input; progress(done) is called now and then with the number of tests done. Ctrl-C stops every test between its model solves and raises KeyboardInterrupt; a compiled function that never returns cannot be interrupted, and the call waits for it.
    
    Examples
    --------
    Two stiffnesses on one program, elastic: the axial stress is E eps_a:
    
    >>> import numpy as np, abstract_models
    >>> rows = np.tile([1e-4, 0.0, 0.0, 0.0, 0.0, 0.0], (5, 1))
    >>> program = abstract_models.LoadingProgram.from_rows(rows, np.tile([False] + [True] * 5, (5, 1)))
    >>> models = [abstract_models.VonMises(E=E, nu=0.3, sigma_y=1e3, H=0.0) for E in (1e5, 2e5)]
    >>> results = abstract_models.run_element_tests(models, [program, program], threads=2)
    >>> print([round(float(r.stress[-1, 0]), 6) for r in results], [E * 5e-4 for E in (1e5, 2e5)])
    [50.0, 100.0] [50.0, 100.0]
    """
