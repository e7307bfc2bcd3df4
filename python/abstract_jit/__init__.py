"""Models written in Python that run at native speed.

:func:`compile_model` compiles a model's yield function, derivatives, elastic stiffness and
optional elastic state change (plain Python that numba can compile) into C entry points, and
returns a :class:`ModelDefinition`; calling it with parameter values and initial state variables
gives an ``abstract_models.CompiledModel``, an ``abstract.Elastoplastic`` whose solves never
enter the interpreter. :mod:`abstract_jit.formulas` holds compiled helpers (stress components,
isotropic stiffness) matching the C++ models, and J_3, the Lode angle, their gradients and the
principal stresses as :class:`abstract.Model` computes them; :mod:`abstract_jit.models`, Modified
Cam Clay and von Mises compiled with the native models' formulas. Needs numba: ``pip install abstract[jit]``.
Batches of material points on every core: ``abstract_models.integrate_batch``.
"""

try:
    import numba  # noqa: F401
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(
        "abstract_jit needs numba: install it with `pip install abstract[jit]` (or `pip install numba`)."
    ) from error

from .compile import CacheWarning, CompilationError, ModelDefinition, cache_directory, compile_model
from .formulas import (
    J_3,
    dJ_3_dsigma_prime,
    dlode_angle_dsigma_prime,
    isotropic_stiffness,
    lode_angle,
    principal_stresses,
    stress_components,
)

__all__ = [
    "CacheWarning",
    "CompilationError",
    "J_3",
    "ModelDefinition",
    "cache_directory",
    "compile_model",
    "dJ_3_dsigma_prime",
    "dlode_angle_dsigma_prime",
    "isotropic_stiffness",
    "lode_angle",
    "principal_stresses",
    "stress_components",
]
