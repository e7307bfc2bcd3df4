# Generated from the built module by tools/generate_stubs.py (make stubs): edit the bindings, not this file.
"""
Abstract base classes.
"""
from __future__ import annotations
import abstract_records
import numpy
import numpy.typing
import typing
class Model:
    """
    Stress state of one material point; the base of every model.
    """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self) -> None:
        """
        A model at zero stress, with the log switched off.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def check_inputs(self, name: str, parameters_supplied: typing.SupportsInt | typing.SupportsIndex, state_variables_supplied: typing.SupportsInt | typing.SupportsIndex, parameters_expected: typing.SupportsInt | typing.SupportsIndex, state_variables_expected: typing.SupportsInt | typing.SupportsIndex, /) -> bool:
        """
        Check the parameter and state-variable counts a model received: True when both match,
        ValueError otherwise (with fatal log records naming the counts).
        """
    def compute_J_3(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> float:
        """
        Third invariant of the deviator of a 3x3 stress (diagonal and upper triangle read).
        """
    def compute_dJ_3_dsigma_prime(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Gradient of J_3 as a symmetric 3x3 array, with respect to the six independent stress
        components like compute_dq_dsigma_prime: a shear entry is twice the tensor derivative.
        """
    def compute_dlode_angle_dsigma_prime(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Gradient of the Lode angle as a symmetric 3x3 array, in the convention of
        compute_dq_dsigma_prime. Zero where the angle has no derivative: J_2 = 0 and the
        corners theta = +-pi/6, where the angle folds back.
        """
    def compute_dq_dsigma_prime(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], s: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], q: typing.SupportsFloat | typing.SupportsIndex, /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Gradient of q as a symmetric 3x3 array, with respect to the six independent stress
        components: diagonal 3 s_ii / (2q), shear entries 3 sigma_ij / q (twice the tensor
        derivative, since a shear stress appears twice in the tensor). Zero for q = 0.
        """
    def compute_lode_angle(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> float:
        """
        Lode angle theta of a 3x3 stress in radians, in [-pi/6, pi/6]:
        sin(3 theta) = (3 sqrt(3) / 2) J_3 / J_2^(3/2); +pi/6 where the two smaller principal
        stresses are equal, -pi/6 where the two larger are, 0 for J_2 = 0.
        """
    def compute_p_prime(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> float:
        """
        Mean stress (trace / 3) of a 3x3 stress.
        """
    def compute_principal_stresses(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 1]"]:
        """
        Principal stresses of a 3x3 stress, largest first.
        """
    def compute_q(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> float:
        """
        Deviator stress q = sqrt(3 J_2) of a 3x3 stress (diagonal and upper triangle read).
        """
    def compute_s(self, sigma_prime: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], p_prime: typing.SupportsFloat | typing.SupportsIndex, /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[3, 3]"]:
        """
        Deviator sigma_prime - p_prime * I of a 3x3 stress.
        """
    def get_model_name(self) -> str:
        """
        The model name (empty by default).
        """
    def get_model_type(self) -> str:
        """
        The model type ("None" by default).
        """
    def get_p_prime(self) -> float:
        """
        Mean effective stress p' of the current stress.
        """
    def get_q(self) -> float:
        """
        Deviator stress q of the current stress.
        """
    def get_sigma_prime_tilde(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 1]"]:
        """
        The effective stress as a Voigt 6-vector (a copy).
        """
    def initialise_log(self, log_severity: str, /) -> None:
        """
        Set the threshold of the process-wide log, for every model: "verbose", "debug", "info",
        "warning", "error", "fatal" or "none". Records go to standard output, or to Python's
        logging after abstract.log_to_python().
        """
    def set_Delta_epsilon_tilde(self, Delta_epsilon_tilde: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[6, 1]"], /) -> None:
        """
        Set the strain increment the next solve() applies (6 Voigt components, engineering shear
        strains) and arm that solve.
        """
    def set_model_name(self, name: str, /) -> None:
        """
        Set the free-text model name.
        """
    def set_model_type(self, type: str, /) -> None:
        """
        Set the free-text model type.
        """
    def set_sigma_prime_tilde(self, sigma_prime_tilde: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[6, 1]"], /) -> None:
        """
        Set the effective stress (6 Voigt components, tensor shear stresses) and recompute its
        invariants, p', q and principal stresses.
        """
    def solve(self) -> None:
        """
        Apply the strain increment set with set_Delta_epsilon_tilde to the current stress.
        """
    @property
    def I_1(self) -> float:
        """
        First stress invariant, as of the last set_sigma_prime_tilde.
        """
    @property
    def I_2(self) -> float:
        """
        Second stress invariant, as of the last set_sigma_prime_tilde.
        """
    @property
    def I_3(self) -> float:
        """
        Third stress invariant, as of the last set_sigma_prime_tilde.
        """
    @property
    def J_1(self) -> float:
        """
        First deviator invariant (zero up to rounding).
        """
    @property
    def J_2(self) -> float:
        """
        Second deviator invariant, as of the last set_sigma_prime_tilde.
        """
    @property
    def J_3(self) -> float:
        """
        Third deviator invariant, as of the last set_sigma_prime_tilde.
        """
    @property
    def p_prime(self) -> float:
        """
        Mean effective stress p' of the current stress.
        """
    @property
    def q(self) -> float:
        """
        Deviator stress q of the current stress.
        """
    @property
    def sigma_prime_tilde(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 1]"]:
        """
        The effective stress as a Voigt 6-vector (a copy).
        """
class Elastic(Model):
    """
    Elastic model: solve() applies the strain increment with the stiffness of
    compute_D_e. A subclass defines compute_D_e(sigma_prime, Delta_epsilon) -> 6x6 array (the
    off-diagonal entries of Delta_epsilon are engineering shear strains), get_state_variables()
    and set_state_variables(state).
    """
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self) -> None:
        """
        An elastic model at zero stress, with the log switched off.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_Delta_epsilon_vol(self, Delta_epsilon: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[3, 3]"], /) -> float:
        """
        Volumetric strain increment: the trace of a 3x3 strain increment.
        """
    def compute_G_given_K_nu(self, K: typing.SupportsFloat | typing.SupportsIndex, nu: typing.SupportsFloat | typing.SupportsIndex, /) -> float:
        """
        Shear modulus G = 3 K (1 - 2 nu) / (2 (1 + nu)).
        """
    def compute_K_Butterfield(self, p_prime: typing.SupportsFloat | typing.SupportsIndex, Delta_epsilon_vol: typing.SupportsFloat | typing.SupportsIndex, kappa: typing.SupportsFloat | typing.SupportsIndex, tolerance: typing.SupportsFloat | typing.SupportsIndex, /) -> float:
        """
        Secant bulk modulus of the log-log (Butterfield) compression law over a volumetric strain
        increment, (exp(Delta_epsilon_vol / kappa) - 1) p_prime / Delta_epsilon_vol, compression
        positive; the tangent p_prime / kappa when abs(Delta_epsilon_vol) <= tolerance.
        """
    def compute_isotropic_linear_elastic_matrix(self, K: typing.SupportsFloat | typing.SupportsIndex, G: typing.SupportsFloat | typing.SupportsIndex, /) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[6, 6]"]:
        """
        6x6 isotropic elastic matrix in Voigt order: K + 4G/3 and K - 2G/3 in the normal block,
        G on the shear diagonal (strains with engineering shear strains). ValueError for
        invalid moduli.
        """
    def get_state_variables(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The state variables, as the subclass defines them.
        """
    def set_state_variables(self, state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> None:
        """
        Store the state variables, as the subclass defines it.
        """
    def compute_D_e(self, sigma_prime: numpy.typing.NDArray[numpy.float64], Delta_epsilon: numpy.typing.NDArray[numpy.float64], /) -> numpy.typing.ArrayLike:
        """
        Defined by a subclass: the 6x6 elastic stiffness at sigma_prime (3x3) for the strain increment Delta_epsilon (3x3, engineering shear strains off the diagonal).
        """
class Elastoplastic(Elastic):
    """
    Base of elastoplastic models: a subclass supplies compute_f, compute_derivatives, compute_D_e and the state variables; solve() integrates the strain increment set by set_Delta_epsilon_tilde.
    """
    default_state_scale: typing.ClassVar[float] = 0.01
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self) -> None:
        """
        An elastoplastic model at zero stress with the default settings.
        """
    def __setstate__(self, state: tuple[typing.Any, ...], /) -> None:
        ...
    def compute_total_strain_state(self, start: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], Delta_epsilon_tilde: numpy.typing.NDArray[numpy.float64], fraction: float, /) -> numpy.typing.ArrayLike:
        """
        For state variables that follow the total strain increment, elastic part included, rather than the plastic multiplier (the void ratio: de = -(1 + e) deps_vol). A subclass that defines it returns state with those variables set to their values after fraction of Delta_epsilon_tilde counted from their values in start, the other entries unchanged. solve() then integrates with their values at the middle of the increment (fraction 0.5, set through set_state_variables while it runs) and stores their values at its end (fraction 1) with the integrated state. This base returns state unchanged.
        """
    def get_state_scale(self) -> numpy.typing.ArrayLike:
        """
        What the substep error of each state variable is measured against near zero: one positive value per state variable, or an empty array for the default (default_state_scale for every variable). A variable whose magnitude is below its scale has its error taken relative to the scale, one at or above it relative to its own magnitude, so that a state that starts at zero or is negative (a plastic strain, a back stress) is controlled like any other. A subclass whose state variables are that small in their normal use returns the size below which a value counts as zero; anything but an empty array or one positive finite value per state variable makes a plastic solve raise ValueError. This base returns an empty array.
        """
    def get_state_variables(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The state variables, as the subclass defines them.
        """
    def set_state_variables(self, state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], /) -> None:
        """
        Store the state variables, as the subclass defines it.
        """
    @property
    def consistent_tangent(self) -> numpy.typing.NDArray[numpy.float64] | None:
        """
        The exact consistent tangent d sigma_prime_tilde / d Delta_epsilon_tilde of the last solve, a fresh 6x6 array (Voigt order, engineering shear strains), or None when the last solve used the explicit solver or failed. Settings.solver = "Implicit" computes it with the stress, through every sub-increment: the derivative of the backward-Euler update (not of the rate equations), unsymmetric for non-associated flow and returned as it is; for an elastic increment the derivative of the elastic increment.
        """
    @property
    def diagnostics(self) -> abstract_records.SolveDiagnostics:
        """
        What the last solve did, as a fresh abstract_records.SolveDiagnostics: the elastic fraction alpha, whether it unloaded and reloaded, Pegasus iterations, accepted and rejected substeps and drift-correction iterations.
        """
    @property
    def settings(self) -> abstract_records.Settings:
        """
        Integration settings (abstract_records.Settings). Reading returns a copy: change a field of the copy and assign it back, e.g. s = model.settings; s.FTOL = 1e-9; model.settings = s. Values are checked when a solve first uses them.
        """
    @settings.setter
    def settings(self, arg1: abstract_records.Settings) -> None:
        ...
    def compute_f(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], /) -> float:
        """
        Defined by a subclass: the yield function at sigma_prime (3x3) and state, negative inside the surface.
        """
    def compute_derivatives(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], /) -> abstract_records.Derivatives:
        """
        Defined by a subclass: the gradients of the yield function and plastic potential, H_s and B_s.
        """
    def compute_elastic_state_variable_increment(self, sigma_prime: numpy.typing.NDArray[numpy.float64], state: numpy.typing.NDArray[numpy.float64], Delta_epsilon_tilde: numpy.typing.NDArray[numpy.float64], /) -> numpy.typing.ArrayLike:
        """
        Optionally defined by a subclass: the change of the state variables during elastic straining (zeros without it).
        """
def log_to_python(enable: bool = True) -> bool:
    """
    Send the log's records to Python's ``logging`` (logger ``"abstract"``) or back to standard output.
    """
