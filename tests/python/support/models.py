"""Small elastoplastic models and helpers shared by the end-to-end tests.

The models are deliberately simple so that their answers have closed forms:

- VonMises: perfectly plastic von Mises, f = q - q_y, linear isotropic elasticity;
- MeanStressCap: f = p' - p_y, linear in the normal stresses, no hardening.

Modified Cam Clay in Python is abstract_lab.reference.ModifiedCamClay.

Every model records the calls that the native integration makes into it (Recording), and can
be told to raise from any of its hooks, to check that model errors reach the caller unchanged.
"""

import functools

import numpy as np

import abstract
from abstract_lab.reference import voigt_to_tensor
from abstract_records import Derivatives

# The operations a Python subclass of abstract.Elastoplastic supplies.
HOOKS = (
    "get_state_variables",
    "set_state_variables",
    "compute_D_e",
    "compute_f",
    "compute_derivatives",
    "compute_elastic_state_variable_increment",
)


def _recorded(name, method):
    if getattr(method, "is_recorded_hook", False):
        return method

    @functools.wraps(method)
    def hook(self, *args):
        self.calls.append((name, args))
        error = self.fail.get(name)
        if error is not None:
            raise error
        return method(self, *args)

    hook.is_recorded_hook = True
    return hook


class Recording:
    """Mixin that records every call of a hook the class defines.

    calls: list of (hook name, arguments), in call order.
    fail:  hook name -> exception instance that the hook raises instead of computing.
    """

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name in HOOKS:
            if name in cls.__dict__:
                setattr(cls, name, _recorded(name, cls.__dict__[name]))

    def __init__(self):
        super().__init__()
        self.calls = []
        self.fail = {}

    def calls_to(self, name):
        """Arguments of every call of one hook."""
        return [args for hook, args in self.calls if hook == name]


def isotropic_D_e(K, G):
    """6x6 isotropic linear elastic matrix (engineering shear strains), built independently."""
    D = np.zeros((6, 6))
    D[:3, :3] = K - 2.0 * G / 3.0
    D[:3, :3] += np.eye(3) * 2.0 * G
    D[3:, 3:] = np.eye(3) * G
    return D


def with_settings(model, **changes):
    """The model with the named settings changed (settings is a copy: change it, assign it back)."""
    settings = model.settings
    for name, value in changes.items():
        setattr(settings, name, value)
    model.settings = settings
    return model


def tensor(voigt):
    """3x3 tensor of a Voigt vector (xx, yy, zz, xy, xz, yz), shear components copied."""
    return voigt_to_tensor(voigt)


def p_q(sigma_tilde):
    """Mean stress p' and deviator stress q of a Voigt stress vector."""
    sigma = tensor(sigma_tilde)
    p = np.trace(sigma) / 3.0
    s = sigma - p * np.eye(3)
    return p, np.sqrt(1.5 * np.sum(s * s))


class VonMisesBase(Recording, abstract.Elastoplastic):
    """Parameters and state storage of VonMises, without any model operation.

    The attributes B_s and nan_stiffness_from_call let a test turn VonMises into a faulty model.
    """

    B_s = (0.0,)
    nan_stiffness_from_call = None  # compute_D_e returns NaN from this call number on

    def __init__(self, K=1.0e4, G=5.0e3, q_y=60.0):
        super().__init__()
        self.K, self.G = K, G
        self.state = np.array([q_y])


class VonMises(VonMisesBase):
    """Perfectly plastic von Mises model with associated flow.

    f = q - q_y with the yield stress q_y as the only state variable, kept constant
    (B_s = [0]); linear isotropic elasticity with bulk modulus K and shear modulus G.
    """

    def get_state_variables(self):
        return self.state.copy()

    def set_state_variables(self, state):
        self.state = np.array(state, dtype=float)

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        if self.nan_stiffness_from_call is not None:
            if len(self.calls_to("compute_D_e")) >= self.nan_stiffness_from_call:
                return np.full((6, 6), np.nan)
        return isotropic_D_e(self.K, self.G)

    def compute_f(self, sigma_prime, state):
        return self.compute_q(sigma_prime) - state[0]

    def compute_derivatives(self, sigma_prime, state):
        p_prime = self.compute_p_prime(sigma_prime)
        q = self.compute_q(sigma_prime)
        dq = self.compute_dq_dsigma_prime(sigma_prime, self.compute_s(sigma_prime, p_prime), q)
        return Derivatives(df_dsigma_prime=dq, dg_dsigma_prime=dq, H_s=[0.0], B_s=list(self.B_s))


class VonMisesWithElasticHook(VonMises):
    """VonMises that also defines compute_elastic_state_variable_increment.

    The hook returns elastic_increment whatever it is given; zero unless a test changes it.
    """

    elastic_increment = (0.0,)

    def compute_elastic_state_variable_increment(self, sigma_prime, state, Delta_epsilon_tilde):
        return np.array(self.elastic_increment, dtype=float)


class MeanStressCap(Recording, abstract.Elastoplastic):
    """f = p' - p_y: linear in the normal stresses, independent of shear and of the state.

    No state variables and no hardening (empty H_s and B_s). With gradient="exact" the
    derivatives are those of f (I/3); with gradient="deviatoric" they point along a
    deviatoric direction, as in a model whose derivatives do not belong to its yield function.
    """

    def __init__(self, p_y=100.0, K=1.0e4, G=5.0e3, gradient="exact"):
        super().__init__()
        self.p_y, self.K, self.G = p_y, K, G
        self.gradient = gradient

    state = np.zeros(0)

    def get_state_variables(self):
        return self.state.copy()

    def set_state_variables(self, state):
        assert len(state) == 0

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return isotropic_D_e(self.K, self.G)

    def compute_f(self, sigma_prime, state):
        return np.trace(sigma_prime) / 3.0 - self.p_y

    def compute_derivatives(self, sigma_prime, state):
        if self.gradient == "exact":
            a = np.eye(3) / 3.0
        else:
            a = np.diag([1.0, -0.5, -0.5])
        return Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=[], B_s=[])
