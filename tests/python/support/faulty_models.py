"""Models with one seeded fault each, the mistakes model authors make; abstract_lab.verify must
name every one with the check that finds it.  Each is a small subclass of a reference model of
abstract_lab.models that breaks one thing and keeps the rest right."""

import numpy as np

import abstract
import abstract_records
from abstract_lab import DruckerPrager, ModifiedCamClay, VonMises


def _derivatives(d, **changes):
    values = dict(df_dsigma_prime=d.df_dsigma_prime, dg_dsigma_prime=d.dg_dsigma_prime, H_s=d.H_s, B_s=d.B_s)
    values.update(changes)
    return abstract_records.Derivatives(**values)


SHEAR = ~np.eye(3, dtype=bool)


class WrongSignBs(VonMises):
    """B_s of the wrong sign: the yield stress falls while H says it rises."""

    def compute_derivatives(self, sigma_prime, state):
        d = super().compute_derivatives(sigma_prime, state)
        return _derivatives(d, B_s=-d.B_s)


class HalvedShear(VonMises):
    """Shear entries of df/dsigma' halved: the tensor derivative instead of the derivative with
    respect to the shear stress counted once."""

    def compute_derivatives(self, sigma_prime, state):
        d = super().compute_derivatives(sigma_prime, state)
        a = d.df_dsigma_prime
        a[SHEAR] *= 0.5
        return _derivatives(d, df_dsigma_prime=a)


class ShearDoubledTwice(ModifiedCamClay):
    """Shear entries of df/dsigma' doubled on top of a gradient that already has the factor."""

    def compute_derivatives(self, sigma_prime, state):
        d = super().compute_derivatives(sigma_prime, state)
        a = d.df_dsigma_prime
        a[SHEAR] *= 2.0
        return _derivatives(d, df_dsigma_prime=a, dg_dsigma_prime=a)


class AssociatedFlow(DruckerPrager):
    """Non-associated Drucker-Prager whose dg/dsigma' is df/dsigma' (its compute_g is right)."""

    def compute_derivatives(self, sigma_prime, state):
        d = super().compute_derivatives(sigma_prime, state)
        return _derivatives(d, dg_dsigma_prime=d.df_dsigma_prime)


class DoubledH(ModifiedCamClay):
    """H off by a factor of 2."""

    def compute_derivatives(self, sigma_prime, state):
        d = super().compute_derivatives(sigma_prime, state)
        return _derivatives(d, H_s=2.0 * d.H_s)


class AsymmetricStiffness(VonMises):
    """A coupling term put into one triangle of D_e only."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        D = np.array(super().compute_D_e(sigma_prime, Delta_epsilon))
        D[0, 1] *= 1.5
        return D


class IndefiniteStiffness(VonMises):
    """A shear modulus that falls with q and turns negative before the yield surface."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        q = self.compute_q(np.asarray(sigma_prime, dtype=float).reshape(3, 3))
        G = self.G * (1.0 - 1.5 * q / self.state[0])
        D = np.zeros((6, 6))
        D[:3, :3] = self.K - 2.0 * G / 3.0
        D[:3, :3] += 2.0 * G * np.eye(3)
        D[3:, 3:] = G * np.eye(3)
        return D


class HiddenState(VonMises):
    """A stiffness that drifts with the number of solves, an attribute outside the state variables."""

    solves = 0

    def solve(self):
        self.solves += 1
        super().solve()

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return np.asarray(super().compute_D_e(sigma_prime, Delta_epsilon)) * (1.0 + 1e-6 * self.solves)


class StiffensAfterYield(VonMises):
    """A flag outside the state variables, set the first time the model yields, that doubles D_e
    from then on."""

    def __init__(self, **parameters):
        super().__init__(**parameters)
        self.yielded = False

    def compute_f(self, sigma_prime, state):
        f = super().compute_f(sigma_prime, state)
        self.yielded = self.yielded or f > 0.0
        return f

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        D = np.asarray(super().compute_D_e(sigma_prime, Delta_epsilon))
        return 2.0 * D if self.yielded else D


class IncrementSizeStiffness(VonMises):
    """A shear modulus that falls with the size of the strain increment: the same elastic strain
    gives another stress in one increment than in many."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        size = float(np.linalg.norm(np.asarray(Delta_epsilon, dtype=float)))
        G = self.G / (1.0 + size / 1e-3)
        return self.compute_isotropic_linear_elastic_matrix(self.K, G)


class EngineeringShearTwice(VonMises):
    """2G on the shear diagonal of D_e: the tensor shear modulus applied to engineering shear
    strains."""

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        D = np.array(super().compute_D_e(sigma_prime, Delta_epsilon))
        D[3:, 3:] *= 2.0
        return D


class SinglePrecisionState(VonMises):
    """State variables kept in single precision: the stress the integration returns is on the
    surface of a yield stress that the model then rounds."""

    def set_state_variables(self, state):
        self.state = np.asarray(state, dtype=np.float32).reshape(-1).astype(float)


class ScaledAfterSolve(VonMises):
    """A solve override that scales the integrated stress by a factor near 1 (a unit conversion
    in the wrong place): the stress ends off the surface."""

    def solve(self):
        super().solve()
        self.set_sigma_prime_tilde(np.asarray(self.get_sigma_prime_tilde()) * (1.0 + 1e-6))


class NeedsTinySubsteps(VonMises):
    """Stands for a model whose increments need substeps below 1 % of an increment (a steep
    hardening law): whenever the minimum substep is that large, its integration stops with the
    error of the substepping at its minimum step size."""

    def solve(self):
        if self.settings.DT_MIN >= 1e-2:
            raise ValueError("Minimum step size reached.")
        super().solve()


class CurvedEnvelope(abstract.Elastoplastic):
    """Perfect plasticity on f = q - k - c p'^2, an envelope that curves upwards: the elastic
    region q <= k + c p'^2 is not convex. Derivatives and stiffness are right."""

    state_variable_names = ()

    def __init__(self, *, K=1e4, G=6e3, k=10.0, c=0.04):
        super().__init__()
        self.set_model_name("CurvedEnvelope")
        self.set_model_type("Elastoplastic")
        self.K, self.G, self.k, self.c = K, G, k, c
        self.state = np.zeros(0)

    def get_state_variables(self):
        return self.state.copy()

    def set_state_variables(self, state):
        self.state = np.asarray(state, dtype=float).reshape(-1).copy()

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return self.compute_isotropic_linear_elastic_matrix(self.K, self.G)

    def compute_f(self, sigma_prime, state):
        sigma = np.asarray(sigma_prime, dtype=float).reshape(3, 3)
        p = self.compute_p_prime(sigma)
        return self.compute_q(sigma) - self.k - self.c * p * p

    def compute_derivatives(self, sigma_prime, state):
        sigma = np.asarray(sigma_prime, dtype=float).reshape(3, 3)
        p, q = self.compute_p_prime(sigma), self.compute_q(sigma)
        dq = self.compute_dq_dsigma_prime(sigma, self.compute_s(sigma, p), q)
        a = dq - 2.0 * self.c * p * np.eye(3) / 3.0
        return abstract_records.Derivatives(df_dsigma_prime=a, dg_dsigma_prime=a, H_s=np.zeros(0), B_s=np.zeros(0))


def von_mises(cls=VonMises):
    return cls(E=2e4, nu=0.3, sigma_y=50.0, H=800.0)


def cam_clay(cls=ModifiedCamClay, **options):
    model = cls(M=1.2, lam=0.2, kappa=0.04, nu=0.25, e0=1.0, pc0=130.0, **options)
    model.set_sigma_prime_tilde([100.0, 100.0, 100.0, 0.0, 0.0, 0.0])
    return model


def drucker_prager(cls=DruckerPrager):
    model = cls(E=2e4, nu=0.3, phi=32.0, psi=8.0, c=4.0)
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


def curved_envelope():
    model = CurvedEnvelope()
    model.set_sigma_prime_tilde([50.0, 50.0, 50.0, 0.0, 0.0, 0.0])
    return model


#: (factory, the check that must fail, words its hint must contain)
FAULTS = {
    "B_s of the wrong sign": (lambda: von_mises(WrongSignBs), "hardening", "wrong sign"),
    "shear entries of df halved": (lambda: von_mises(HalvedShear), "derivatives", "halved"),
    "shear entries doubled twice": (lambda: cam_clay(ShearDoubledTwice), "derivatives", "doubled twice"),
    "dg equal to df, non-associated": (lambda: drucker_prager(AssociatedFlow), "derivatives", "associated"),
    "H off by a factor of 2": (lambda: cam_clay(DoubledH), "hardening", "doubled"),
    "non-symmetric D_e": (lambda: von_mises(AsymmetricStiffness), "elasticity", "not symmetric"),
    "D_e not positive definite": (lambda: von_mises(IndefiniteStiffness), "elasticity", "not positive definite"),
    "non-convex yield function": (curved_envelope, "yield_surface", "not convex"),
    "hidden state": (lambda: von_mises(HiddenState), "determinism", "hidden state"),
    "D_e doubled after the first yield": (lambda: von_mises(StiffensAfterYield), "determinism", "hidden state"),
    "D_e depends on the increment size": (
        lambda: von_mises(IncrementSizeStiffness),
        "integration",
        "size of the increment",
    ),
    "2G on the shear diagonal": (lambda: von_mises(EngineeringShearTwice), "isotropy", "not 2G"),
    "state in single precision": (lambda: von_mises(SinglePrecisionState), "integration", "does not override solve"),
    "solve override moves the stress": (lambda: von_mises(ScaledAfterSolve), "integration", "Python override of solve"),
    "most sampling paths fail": (lambda: von_mises(NeedsTinySubsteps), "integration", "stopped with an error"),
}
