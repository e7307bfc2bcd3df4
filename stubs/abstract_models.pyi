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
    """
    @staticmethod
    def definition() -> dict[str, typing.Any]:
        """
        What every version of the model shares (abstract_lab.definitions.MODIFIED_CAM_CLAY wraps it): "parameters" (keywords in the constructor's order), "aliases", "defaults", "unset" (numbers standing for parameters not given), "alternatives", "state_variables" and "state_variable_units" by layout, "yield_function"; a new dict at each call.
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
    def G(self) -> float:
        """
        Constant shear modulus (0 when it follows K through nu).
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
    def nu(self) -> float:
        """
        Poisson's ratio (0 when a constant G is given).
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
    """
    @staticmethod
    def definition() -> dict[str, typing.Any]:
        """
        What every version of the model shares (abstract_lab.definitions.VON_MISES wraps it): "parameters" (keywords in the constructor's order), "aliases", "defaults", "unset", "alternatives", "state_variables" and "state_variable_units" by layout, "yield_function"; a new dict at each call.
        """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, E: typing.SupportsFloat | typing.SupportsIndex, nu: typing.SupportsFloat | typing.SupportsIndex, sigma_y: typing.SupportsFloat | typing.SupportsIndex, H: typing.SupportsFloat | typing.SupportsIndex = 0.0, log_severity: str = 'none') -> None:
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
    def state_variable_names(self) -> tuple[str, ...]:
        """
        Names of the state variables: ("sigma_y",).
        """
    @property
    def state_variable_units(self) -> tuple[str, ...]:
        """
        Units of the state variables: ("stress",), the unit of the stresses.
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
    """
class LibraryModel(abstract.Elastoplastic):
    """
    A model integrated by a compiled library loaded at run time.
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
    """
    def __init__(self, models: collections.abc.Sequence[abstract.Elastoplastic], *, threads: int | None = None) -> None:
        """
        One distinct model per point (all with the same number of state variables) and the most threads a call uses (None: one per CPU the process may run on); see the class documentation.
        """
    def solve(self, sigma_old: numpy.typing.ArrayLike, state_old: numpy.typing.ArrayLike, d_eps: numpy.typing.ArrayLike, *, out: tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.bool_], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int32]] | None = None) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.bool_], numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int32]]:
        """
        Solves every point from its converged stress and state with its strain increment.
        """
    def tangent(self, kind: typing.Literal["consistent", "continuum", "elastic", "returned"], perturbation: typing.SupportsFloat | typing.SupportsIndex, active: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], sigma_old: numpy.typing.ArrayLike, state_old: numpy.typing.ArrayLike, d_eps: numpy.typing.ArrayLike, sigma_new: numpy.typing.ArrayLike, state_new: numpy.typing.ArrayLike, plastic: numpy.typing.ArrayLike, D_e: numpy.typing.ArrayLike, path: numpy.typing.ArrayLike | None, was_yielding: numpy.typing.ArrayLike, last: numpy.typing.ArrayLike, *, out: numpy.typing.NDArray[numpy.float64] | None = None) -> numpy.typing.NDArray[numpy.float64]:
        """
        The tangent stiffness of every point after :meth:`solve` with the same inputs.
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
    """
def integrate_path(model: abstract.Model, strain_increments: numpy.typing.ArrayLike) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]:
    """
    Integrates the rows of strain_increments (N x 6 Voigt strain increments, engineering shear strains) one after the other on model and returns (stresses, states): the stress (N x 6) and the state variables (N x m) after each increment. The model is left in the final state. A model whose Python class redefines solve or set_Delta_epsilon_tilde is driven through those methods.
    """
def integration_counts(model: abstract.Elastoplastic) -> dict[str, int]:
    """
    Accepted substeps and drift-correction iterations of every plastic integration of model so far, as a dict with keys 'substeps' and 'corrections'.
    """
def run_element_test(model: abstract.Model, program: LoadingProgram, *, rtol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, max_iterations: typing.SupportsInt | typing.SupportsIndex = 30, subincrement_tolerance: typing.SupportsFloat | typing.SupportsIndex | None = 1e-05, progress: collections.abc.Callable[[int], object] | None = None) -> ElementTestResult:
    """
    Drives model along program (a LoadingProgram) from its current stress and state, each increment strain- or stress-controlled: the unknown strains by Newton's method on the tangent of the integrated increment until the prescribed stresses hold to rtol times the largest stress component (at most max_iterations per increment), mixed-control increments split into sub-increments to subincrement_tolerance (None: never split). Returns an ElementTestResult. An increment that cannot be followed or in which the model raises ValueError, RuntimeError or ArithmeticError ends the test: the result says which and why, with the rows before it. The model is left in the last converged state. Native and compiled models run with the interpreter lock released; progress(done) is called now and then with the increments done. Ctrl-C raises KeyboardInterrupt between model solves; a compiled function that never returns cannot be interrupted (native code is not preempted): the call waits for it.
    """
def run_element_tests(models: collections.abc.Sequence[abstract.Model], programs: collections.abc.Sequence[LoadingProgram], *, rtol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, max_iterations: typing.SupportsInt | typing.SupportsIndex = 30, subincrement_tolerance: typing.SupportsFloat | typing.SupportsIndex | None = 1e-05, threads: typing.SupportsInt | typing.SupportsIndex | None = None, progress: collections.abc.Callable[[int], object] | None = None) -> list[ElementTestResult]:
    """
    run_element_test on many (model, program) pairs at once: models a sequence of distinct models, programs as many LoadingPrograms. Tests of native and compiled models are spread over `threads` worker threads (default: one per CPU the process may run on, its affinity) with the interpreter lock released; tests of Python-class models run one at a time on the calling thread. A failing test is recorded in its own result (failed_increment, reason, error) while the others complete; the results do not depend on the number of threads. Returns the list of ElementTestResult in the order of the input; progress(done) is called now and then with the number of tests done. Ctrl-C stops every test between its model solves and raises KeyboardInterrupt; a compiled function that never returns cannot be interrupted, and the call waits for it.
    """
