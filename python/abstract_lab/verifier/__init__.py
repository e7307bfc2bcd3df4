"""The verification of a model (:func:`abstract_lab.verify`, gathered in
:mod:`abstract_lab.verification`), module by module.

* :mod:`~abstract_lab.verifier.sampling`: the model under test and its copies, the states drawn
  on and inside its yield surface and along plastic paths, the model calls the checks share;
* one module per check, in the order of the report: ``check_derivatives``, ``check_hardening``,
  ``check_elasticity``, ``check_yield_surface``, ``check_integration``, ``check_determinism``,
  ``check_isotropy`` (each a function ``check(sampler)`` that records its outcome);
* :mod:`~abstract_lab.verifier.report`: the report and its parts; :mod:`~abstract_lab.verifier.limits`:
  the names of the checks and the limits they judge by; :mod:`~abstract_lab.verifier.rotations`:
  rotations of Voigt stresses and strains;
* :mod:`~abstract_lab.verifier.run`: :func:`~abstract_lab.verifier.run.verify`, which draws the
  states and runs the checks.

The modules import one another downwards only: limits, report, rotations, sampling, the checks,
run.
"""
