"""Reference constitutive models written as Python subclasses of the abstract base classes.

Conventions shared by every model here:

* Stresses are effective stresses, compression positive (soil mechanics sign convention),
  in consistent units (the examples use kPa).  Strains are compression positive as well.
* Voigt order xx, yy, zz, xy, xz, yz.  Shear strains are engineering strains
  (gamma_xy = 2 epsilon_xy), so the elastic matrix has G (not 2G) on its shear diagonal.
* Gradients such as ``df_dsigma_prime`` are 3x3 arrays whose entry (i, j) is the derivative
  with respect to the independent stress component sigma_ij: an off-diagonal entry is the
  derivative with respect to the shear stress counted once (the convention of
  ``compute_dq_dsigma_prime``).
* State variables change during a plastic increment by ``Delta_state = -delta_lambda * B_s``,
  and the hardening modulus is ``H = sum(H_s) = sum_i (df/dk_i) * B_s_i`` (see
  :func:`abstract_lab.check_derivatives`).
* p' = tr(sigma')/3 and q = sqrt(3 J_2).

Each model names its state variables in ``state_variable_names``; a state variable called
``"e"`` is the void ratio and is picked up by the element-test drivers.
"""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike, NDArray

import abstract
import abstract_records

from ._docstrings import EXAMPLES, fill
from .definitions import MODIFIED_CAM_CLAY, VON_MISES

__all__ = ["LinearElastic", "VonMises", "DruckerPrager", "ModifiedCamClay"]

_EYE = np.eye(3)


def _finite(model: str, name: str, value: float) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{model}: parameter {name} must be a finite number, got {name}={value!r}.")
    return value


def _positive(model: str, name: str, value: float) -> float:
    value = _finite(model, name, value)
    if value <= 0.0:
        raise ValueError(f"{model}: parameter {name} must be positive, got {name}={value!r}.")
    return value


def _elastic_constants(
    model: str, K: float | None, G: float | None, E: float | None, nu: float | None
) -> tuple[float, float]:
    """Bulk and shear moduli from either (K, G) or (E, nu)."""
    if K is not None and G is not None and E is None and nu is None:
        return _positive(model, "K", K), _positive(model, "G", G)
    if E is not None and nu is not None and K is None and G is None:
        E = _positive(model, "E", E)
        nu = _finite(model, "nu", nu)
        if not -1.0 < nu < 0.5:
            raise ValueError(f"{model}: Poisson's ratio nu must lie in (-1, 0.5), got nu={nu!r}.")
        return E / (3.0 * (1.0 - 2.0 * nu)), E / (2.0 * (1.0 + nu))
    raise ValueError(f"{model}: give the elastic constants as either K and G or E and nu.")


def _as_tensor(sigma_prime: ArrayLike) -> NDArray[np.float64]:
    return np.asarray(sigma_prime, dtype=float).reshape(3, 3)


class LinearElastic(abstract.Elastic):
    """Isotropic linear elasticity; no state variables.

    Parameters
    ----------
    K, G : float, optional
        Bulk and shear moduli (give both, or E and nu).
    E, nu : float, optional
        Young's modulus and Poisson's ratio, -1 < nu < 0.5.

    Raises
    ------
    ValueError
        A modulus that is not positive and finite, nu out of range, or neither or both pairs
        of constants.

    Examples
    --------
    One-dimensional compression of 0.1 %: the axial stress rises by (K + 4G/3) eps_a, the radial
    ones by (K - 2G/3) eps_a.

    >>> from abstract_lab import LinearElastic
    >>> model = LinearElastic(E=1e4, nu=0.25)
    >>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    >>> model.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
    >>> model.solve()
    >>> print(model.sigma_prime_tilde.round(3))
    [112. 104. 104.   0.   0.   0.]
    """

    state_variable_names: tuple[str, ...] = ()

    def __init__(
        self, *, K: float | None = None, G: float | None = None, E: float | None = None, nu: float | None = None
    ) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        self.set_model_name("LinearElastic")
        self.set_model_type("Elastic")
        self.K, self.G = _elastic_constants("LinearElastic", K, G, E, nu)
        self.check_inputs(self.get_model_name(), 2, 0, 2, 0)
        self.state = np.zeros(0)

    def get_state_variables(self) -> NDArray[np.float64]:
        return self.state.copy()

    def set_state_variables(self, state: ArrayLike) -> None:
        self.state = np.asarray(state, dtype=float).reshape(-1)

    def compute_D_e(self, sigma_prime: ArrayLike, Delta_epsilon: ArrayLike) -> NDArray[np.float64]:
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def __repr__(self) -> str:
        return f"LinearElastic(K={self.K:g}, G={self.G:g})"


# The end of the parameter list of the elastoplastic models that take the elastic constants.
_ELASTIC_CONSTANTS_AND_RAISES = """
    E, nu : float, optional
        Young's modulus and Poisson's ratio (give these, or K and G).
    K, G : float, optional
        Bulk and shear moduli.

    Raises
    ------
    ValueError
        A parameter that is not finite or out of range, or neither or both pairs of elastic
        constants.
    """


class _ReferenceElastoplastic(abstract.Elastoplastic):
    """Common plumbing of the reference elastoplastic models: state storage and helpers."""

    state_variable_names: tuple[str, ...] = ()

    def __init__(self) -> None:
        super().__init__()
        self.state = np.zeros(0)

    def get_state_variables(self) -> NDArray[np.float64]:
        return self.state.copy()

    def set_state_variables(self, state: ArrayLike) -> None:
        self.state = np.asarray(state, dtype=float).reshape(-1).copy()

    def _p_q_gradients(
        self, sigma_prime: NDArray[np.float64]
    ) -> tuple[float, float, NDArray[np.float64], NDArray[np.float64]]:
        """p', q and their gradients with respect to the six independent stress components."""
        p_prime = self.compute_p_prime(sigma_prime)
        q = self.compute_q(sigma_prime)
        s = self.compute_s(sigma_prime, p_prime)
        dp_dsigma = _EYE / 3.0  # shear stresses do not enter p'
        dq_dsigma = self.compute_dq_dsigma_prime(sigma_prime, s, q)
        return p_prime, q, dp_dsigma, dq_dsigma

    def yield_locus_q(self, p_prime: ArrayLike, state: ArrayLike) -> NDArray[np.float64]:
        """q on the yield surface at the given p' (triaxial compression); NaN outside it."""
        raise NotImplementedError


@fill(elastic_constants_and_raises=_ELASTIC_CONSTANTS_AND_RAISES)
class VonMises(_ReferenceElastoplastic):
    """Von Mises plasticity with linear isotropic hardening.

    Yield function f = q - sigma_y, associated flow.  The yield stress grows with the
    equivalent plastic strain eps_p_eq = integral of sqrt(2/3 d eps_p : d eps_p):
    d sigma_y = H d eps_p_eq.  With g = q the plastic multiplier equals d eps_p_eq, so
    B_s = [-H] and H_s = [df/dsigma_y * B_s] = [H].

    State variables: [sigma_y], the current yield stress.

    Parameters
    ----------
    sigma_y : float
        Initial yield stress, positive.
    H : float, optional
        Hardening modulus, non-negative (default 0: perfectly plastic).
    {elastic_constants_and_raises}

    Examples
    --------
    Perfect plasticity: q stops at the yield stress.

    >>> from abstract_lab import VonMises, undrained_triaxial
    >>> model = VonMises(sigma_y=100.0, E=1e4, nu=0.3)
    >>> model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    >>> result = undrained_triaxial(model, 0.05, 50)
    >>> print(round(float(result.q.max()), 6), model.state_variable_names)
    100.0 ('sigma_y',)
    """

    state_variable_names = VON_MISES.state_variables["hardening"]
    state_variable_units = VON_MISES.state_variable_units["hardening"]

    def __init__(
        self,
        *,
        sigma_y: float,
        H: float = 0.0,
        E: float | None = None,
        nu: float | None = None,
        K: float | None = None,
        G: float | None = None,
    ) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        self.set_model_name("VonMises")
        self.set_model_type("Elastoplastic")
        self.K, self.G = _elastic_constants("VonMises", K, G, E, nu)
        sigma_y = _positive("VonMises", "sigma_y", sigma_y)
        self.H = _finite("VonMises", "H", H)
        if self.H < 0.0:
            raise ValueError(f"VonMises: hardening modulus H must be non-negative, got H={self.H!r}.")
        self.check_inputs(self.get_model_name(), 4, 1, 4, 1)
        self.state = np.array([sigma_y])

    def compute_D_e(self, sigma_prime: ArrayLike, Delta_epsilon: ArrayLike) -> NDArray[np.float64]:
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        return self.compute_q(_as_tensor(sigma_prime)) - float(np.asarray(state)[0])

    def compute_g(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        """Plastic potential (associated: the yield function)."""
        return self.compute_f(sigma_prime, state)

    def compute_derivatives(self, sigma_prime: ArrayLike, state: ArrayLike) -> abstract_records.Derivatives:
        _, _, _, dq = self._p_q_gradients(_as_tensor(sigma_prime))
        B_s = np.array([-self.H])
        df_dsigma_y = -1.0
        return abstract_records.Derivatives(df_dsigma_prime=dq, dg_dsigma_prime=dq, H_s=df_dsigma_y * B_s, B_s=B_s)

    def yield_locus_q(self, p_prime: ArrayLike, state: ArrayLike) -> NDArray[np.float64]:
        return np.full(np.shape(p_prime), float(np.asarray(state)[0]))

    def __repr__(self) -> str:
        return f"VonMises(K={self.K:g}, G={self.G:g}, sigma_y={self.state[0]:g}, H={self.H:g})"


@fill(elastic_constants_and_raises=_ELASTIC_CONSTANTS_AND_RAISES)
class DruckerPrager(_ReferenceElastoplastic):
    """Drucker-Prager cone, perfectly plastic, with a non-associated flow rule.

    Yield function f = q - eta p' - k, plastic potential g = q - eta_g p', where the cone is
    matched to the Mohr-Coulomb criterion in triaxial compression:
    eta = 6 sin(phi) / (3 - sin(phi)), k = 6 c cos(phi) / (3 - sin(phi)) and
    eta_g = 6 sin(psi) / (3 - sin(psi)).

    No state variables (no hardening).

    Parameters
    ----------
    phi : float
        Friction angle in degrees, 0 < phi < 90.
    c : float, optional
        Cohesion, non-negative (default 0).
    psi : float, optional
        Dilatancy angle in degrees, 0 <= psi <= phi (default 0).
    {elastic_constants_and_raises}

    Examples
    --------
    Drained triaxial compression of a cohesionless material: q/p' tends to the cone's slope,
    6 sin(phi) / (3 - sin(phi)) for phi = 30 degrees.

    >>> import numpy as np
    >>> from abstract_lab import DruckerPrager, drained_triaxial
    >>> model = DruckerPrager(phi=30.0, E=2e4, nu=0.3)
    >>> model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    >>> result = drained_triaxial(model, 0.05, 100)
    >>> ratio = result.q[-1] / result.p[-1]
    >>> print(round(float(ratio), 3), round(6 * np.sin(np.radians(30.0)) / (3 - np.sin(np.radians(30.0))), 3))
    1.2 1.2
    """

    state_variable_names: tuple[str, ...] = ()

    def __init__(
        self,
        *,
        phi: float,
        c: float = 0.0,
        psi: float = 0.0,
        E: float | None = None,
        nu: float | None = None,
        K: float | None = None,
        G: float | None = None,
    ) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        self.set_model_name("DruckerPrager")
        self.set_model_type("Elastoplastic")
        self.K, self.G = _elastic_constants("DruckerPrager", K, G, E, nu)
        self.phi = _finite("DruckerPrager", "phi", phi)
        self.psi = _finite("DruckerPrager", "psi", psi)
        self.c = _finite("DruckerPrager", "c", c)
        if not 0.0 < self.phi < 90.0:
            raise ValueError(f"DruckerPrager: friction angle phi must lie in (0, 90) degrees, got phi={self.phi!r}.")
        if not 0.0 <= self.psi <= self.phi:
            raise ValueError(
                f"DruckerPrager: dilatancy angle psi must lie in [0, phi], got psi={self.psi!r} with phi={self.phi!r}."
            )
        if self.c < 0.0:
            raise ValueError(f"DruckerPrager: cohesion c must be non-negative, got c={self.c!r}.")
        self.check_inputs(self.get_model_name(), 5, 0, 5, 0)
        sin_phi = math.sin(math.radians(self.phi))
        sin_psi = math.sin(math.radians(self.psi))
        self.eta = 6.0 * sin_phi / (3.0 - sin_phi)
        self.k = 6.0 * self.c * math.cos(math.radians(self.phi)) / (3.0 - sin_phi)
        self.eta_g = 6.0 * sin_psi / (3.0 - sin_psi)

    def compute_D_e(self, sigma_prime: ArrayLike, Delta_epsilon: ArrayLike) -> NDArray[np.float64]:
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        sigma = _as_tensor(sigma_prime)
        return self.compute_q(sigma) - self.eta * self.compute_p_prime(sigma) - self.k

    def compute_g(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        """Plastic potential g = q - eta_g p'."""
        sigma = _as_tensor(sigma_prime)
        return self.compute_q(sigma) - self.eta_g * self.compute_p_prime(sigma)

    def compute_derivatives(self, sigma_prime: ArrayLike, state: ArrayLike) -> abstract_records.Derivatives:
        _, _, dp, dq = self._p_q_gradients(_as_tensor(sigma_prime))
        return abstract_records.Derivatives(
            df_dsigma_prime=dq - self.eta * dp, dg_dsigma_prime=dq - self.eta_g * dp, H_s=np.zeros(0), B_s=np.zeros(0)
        )

    def yield_locus_q(self, p_prime: ArrayLike, state: ArrayLike) -> NDArray[np.float64]:
        q = self.eta * np.asarray(p_prime, dtype=float) + self.k
        return np.where(q >= 0.0, q, np.nan)

    def __repr__(self) -> str:
        return f"DruckerPrager(K={self.K:g}, G={self.G:g}, phi={self.phi:g}, c={self.c:g}, psi={self.psi:g})"


@fill(EXAMPLES)
class ModifiedCamClay(_ReferenceElastoplastic):
    """Modified Cam Clay written in Python, with the void ratio updated (default) or fixed.

    Yield function and (associated) plastic potential f = g = q^2 + M^2 p'(p' - pc), the scaling
    of the native model (:data:`abstract_lab.definitions.MODIFIED_CAM_CLAY`).
    Hardening: d pc = pc v / (lambda - kappa) d eps_p_vol with d eps_p_vol = delta_lambda df/dp',
    so B_s(pc) = -pc v M^2 (2p' - pc) / (lambda - kappa) and
    H = (df/dpc) B_s(pc) = M^4 p' pc v (2p' - pc) / (lambda - kappa).
    Elasticity: K = v p' / kappa, integrated over a strain increment with
    ``compute_K_Butterfield`` (secant bulk modulus for the actual increment, tangent at zero
    strain); G either constant or from Poisson's ratio nu, G = 3K(1 - 2nu) / (2(1 + nu)).

    ``void_ratio="updated"`` (default): state variables [pc, e].  The void ratio e follows
    the total volumetric strain, de = -(1 + e) d eps_vol, exactly integrated over each
    increment; within an increment the specific volume v = 1 + e used for K and for the
    hardening is its value at the middle of the increment, which keeps the update
    second-order accurate.

    ``void_ratio="fixed"``: v = 1 + e0 throughout and the state variables are [pc] only.
    This is the formulation of the native ``abstract_models.ModifiedCamClay`` (same
    parameters, same state vector, same yield function, same responses to within the
    integration tolerances), useful to check one against the other.  Under large volume
    changes the two formulations differ (a few kPa of q in a drained triaxial test on normally
    consolidated clay to 20 % axial strain).

    Parameters
    ----------
    M : float
        Slope of the critical state line in p'-q.
    kappa : float
        Slope of the unloading-reloading line, 0 < kappa < lambda.
    e0 : float
        Void ratio at the start.
    lam : float
        Slope lambda of the normal compression line in e-ln p'.
    lambda_ : float
        The same, under its other name (give one of the two).
    pc0, pc : float
        Preconsolidation pressure at the start (give one of the two names; ``pc`` is the name
        the native model uses).
    nu, G : float
        Poisson's ratio or a constant shear modulus (give one of the two).
    void_ratio : {"updated", "fixed"}, optional
        See above (default "updated", where the native and compiled models keep it fixed unless
        told otherwise).

    Raises
    ------
    ValueError
        A parameter that is not finite or out of range (kappa >= lambda included), or not
        exactly one of each pair of alternatives.

    Examples
    --------
    Undrained triaxial compression of lightly overconsolidated clay ends at the critical state,
    q = M p'.

    {clay}
    >>> model = clay()
    >>> print(model.state_variable_names, model.get_state_variables())
    ('pc', 'e') [200.   1.]
    >>> from abstract_lab import undrained_triaxial
    >>> result = undrained_triaxial(clay(), 0.3, 300)
    >>> print(round(float(result.q[-1] / result.p[-1]), 3))
    1.0
    """

    #: Volumetric strain below which the tangent bulk modulus is used.
    K_TOLERANCE = 1e-10

    def __init__(
        self,
        *,
        M: float,
        kappa: float,
        e0: float,
        lam: float | None = None,
        lambda_: float | None = None,
        pc0: float | None = None,
        pc: float | None = None,
        nu: float | None = None,
        G: float | None = None,
        void_ratio: str = "updated",
    ) -> None:
        """Build the model from the parameters of the class docstring, given by keyword."""
        super().__init__()
        name = "ModifiedCamClay"
        self.set_model_name(name)
        self.set_model_type("Elastoplastic")
        if (lam is None) == (lambda_ is None):
            raise ValueError(
                f"{name}: give exactly one of lam and lambda_ (the slope lambda of the normal "
                f"compression line), got lam={lam!r}, lambda_={lambda_!r}."
            )
        if (pc0 is None) == (pc is None):
            raise ValueError(
                f"{name}: give exactly one of pc0 and pc (the preconsolidation pressure at the start), "
                f"got pc0={pc0!r}, pc={pc!r}."
            )
        if void_ratio not in MODIFIED_CAM_CLAY.state_variables:
            raise ValueError(f'{name}: void_ratio must be "updated" or "fixed", got void_ratio={void_ratio!r}.')
        self.void_ratio = void_ratio
        self.M = _positive(name, "M", M)
        self.lam = _positive(name, "lam", lam if lam is not None else lambda_)  # type: ignore[arg-type]
        self.kappa = _positive(name, "kappa", kappa)
        if self.kappa >= self.lam:
            raise ValueError(f"{name}: kappa must be smaller than lambda, got kappa={self.kappa!r}, lam={self.lam!r}.")
        e0 = _positive(name, "e0", e0)
        pc0 = _positive(name, "pc0" if pc is None else "pc", pc0 if pc0 is not None else pc)  # type: ignore[arg-type]
        if (nu is None) == (G is None):
            raise ValueError(f"{name}: give exactly one of nu (Poisson's ratio) or G (shear modulus).")
        self.nu: float | None = None
        self.G_constant: float | None = None
        if nu is not None:
            self.nu = _finite(name, "nu", nu)
            if not -1.0 < self.nu < 0.5:
                raise ValueError(f"{name}: Poisson's ratio nu must lie in (-1, 0.5), got nu={self.nu!r}.")
        else:
            assert G is not None
            self.G_constant = _positive(name, "G", G)
        self.e0 = e0
        fixed = void_ratio == "fixed"
        self.check_inputs(name, 4, 1 if fixed else 2, 4, 1 if fixed else 2)
        self.state = np.array([pc0]) if fixed else np.array([pc0, e0])

    @property
    def lambda_(self) -> float:
        """The slope lambda of the normal compression line, ``lam`` under the native model's name."""
        return self.lam

    @property
    def state_variable_names(self) -> tuple[str, ...]:  # type: ignore[override]
        """("pc", "e") with the void ratio updated, ("pc",) with it fixed."""
        return MODIFIED_CAM_CLAY.state_variables[self.void_ratio]

    @property
    def state_variable_units(self) -> tuple[str, ...]:
        """Units of the state variables: "stress" (the unit of the stresses) and "-"."""
        return MODIFIED_CAM_CLAY.state_variable_units[self.void_ratio]

    def _specific_volume(self, state: ArrayLike) -> float:
        if self.void_ratio == "fixed":
            return 1.0 + self.e0
        return 1.0 + float(np.asarray(state)[1])

    # --- elasticity -------------------------------------------------------------------
    def compute_D_e(self, sigma_prime: ArrayLike, Delta_epsilon: ArrayLike) -> NDArray[np.float64]:
        sigma = _as_tensor(sigma_prime)
        p_prime = self.compute_p_prime(sigma)
        v = self._specific_volume(self.state)
        Delta_epsilon_vol = self.compute_Delta_epsilon_vol(_as_tensor(Delta_epsilon))
        K = self.compute_K_Butterfield(p_prime, Delta_epsilon_vol, self.kappa / v, self.K_TOLERANCE)
        if self.G_constant is not None:
            G = self.G_constant
        else:
            assert self.nu is not None
            G = self.compute_G_given_K_nu(K, self.nu)
        return self.compute_isotropic_linear_elastic_matrix(K, G)

    # --- plasticity -------------------------------------------------------------------
    def compute_f(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        sigma = _as_tensor(sigma_prime)
        p_prime = self.compute_p_prime(sigma)
        q = self.compute_q(sigma)
        pc = float(np.asarray(state)[0])
        return q**2 + self.M**2 * p_prime * (p_prime - pc)

    def compute_g(self, sigma_prime: ArrayLike, state: ArrayLike) -> float:
        """Plastic potential (associated: the yield function)."""
        return self.compute_f(sigma_prime, state)

    def compute_derivatives(self, sigma_prime: ArrayLike, state: ArrayLike) -> abstract_records.Derivatives:
        p_prime, q, dp, dq = self._p_q_gradients(_as_tensor(sigma_prime))
        pc = float(np.asarray(state)[0])
        v = self._specific_volume(state)
        df_dp = self.M**2 * (2.0 * p_prime - pc)
        df_dq = 2.0 * q
        df_dsigma = df_dp * dp + df_dq * dq
        df_dpc = -(self.M**2) * p_prime
        B_pc = -pc * v * df_dp / (self.lam - self.kappa)
        if self.void_ratio == "fixed":
            B_s, H_s = np.array([B_pc]), np.array([df_dpc * B_pc])
        else:  # the void ratio follows the total strain (compute_total_strain_state), not the multiplier
            B_s, H_s = np.array([B_pc, 0.0]), np.array([df_dpc * B_pc, 0.0])
        return abstract_records.Derivatives(df_dsigma_prime=df_dsigma, dg_dsigma_prime=df_dsigma, H_s=H_s, B_s=B_s)

    # --- void ratio -------------------------------------------------------------------
    def compute_total_strain_state(
        self, start: ArrayLike, state: ArrayLike, Delta_epsilon_tilde: ArrayLike, fraction: float
    ) -> NDArray[np.float64]:
        """The void ratio follows the total volumetric strain, dv / v = -d eps_vol: ``state`` with e
        set to its value after ``fraction`` of the increment from ``start``.  The solve integrates
        with e at the middle of the increment and stores e at its end."""
        state = np.array(state, dtype=float)
        if self.void_ratio == "fixed":
            return state
        Delta_epsilon_vol = float(np.sum(np.asarray(Delta_epsilon_tilde, dtype=float)[:3]))
        v = 1.0 + float(np.asarray(start)[1])
        state[1] = v * math.exp(-fraction * Delta_epsilon_vol) - 1.0
        return state

    def yield_locus_q(self, p_prime: ArrayLike, state: ArrayLike) -> NDArray[np.float64]:
        p = np.asarray(p_prime, dtype=float)
        pc = float(np.asarray(state)[0])
        inside = p * (pc - p)
        return np.where(inside >= 0.0, self.M * np.sqrt(np.maximum(inside, 0.0)), np.nan)

    def __repr__(self) -> str:
        elastic = f"nu={self.nu:g}" if self.nu is not None else f"G={self.G_constant:g}"
        if self.void_ratio == "fixed":
            return (
                f"ModifiedCamClay(M={self.M:g}, lam={self.lam:g}, kappa={self.kappa:g}, {elastic}, "
                f"e0={self.e0:g}, pc={self.state[0]:g}, void_ratio='fixed')"
            )
        return (
            f"ModifiedCamClay(M={self.M:g}, lam={self.lam:g}, kappa={self.kappa:g}, {elastic}, "
            f"pc={self.state[0]:g}, e={self.state[1]:g})"
        )
