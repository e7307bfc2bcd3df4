"""The determinism check of a verification (``determinism``)."""

from __future__ import annotations

import copy
import pickle

import numpy as np

import abstract_models

from .limits import FAILED, NOT_APPLICABLE, PASSED
from .report import CheckResult, _message, _vector
from .sampling import Sampler


def check(v: Sampler) -> None:
    """A path repeated on a fresh copy, on the model the checks used, after a pickle round trip and on
    threads at once gives the same result; records ``determinism``."""
    path = next((p for p in v.paths if p["complete"]), None)
    if path is None:
        v.checks["determinism"] = CheckResult("determinism", NOT_APPLICABLE, "no plastic path to repeat")
        return
    sigma, k = v.state_record(path["start"])
    # Unloading by a third of the sampling increment, reloading to the surface, then the plastic
    # path: a stiffness that hidden state changes at the first yield shows in the unloading rows.
    increments = np.vstack([np.tile(-path["increment"] / 6, (2, 1)), np.tile(path["increment"] / 6, (8, 1))])
    parts, notes, failures = [], [], []
    hidden = (
        "the model keeps hidden state between calls: an attribute that compute_* or solve change but "
        "get_state_variables does not return"
    )
    # The path twice on a model that has not run yet (hidden state that the first run leaves
    # behind, such as a flag set at first yield, shows in the second run), then on the model
    # the other checks have used.
    try:
        unused = v.models.fresh()
    except Exception as error:
        unused = None
        notes.append(
            f"no unused copy of the model could be made ({_message(error)}): the path was repeated on "
            "the model the other checks used"
        )
    if unused is None:
        unused = v.model
    try:
        try:
            first = v.path(sigma, k, increments, model=unused)
        except Exception as error:  # the unloading may leave the model's domain: the plastic path alone
            increments = np.tile(path["increment"] / 6, (6, 1))
            first = v.path(sigma, k, increments, model=unused)
            notes.append(f"the path was repeated without its unloading stretch, which raised {_message(error)}")
        second = v.path(sigma, k, increments, model=unused)
        used = v.path(sigma, k, increments) if unused is not v.model else second
    except Exception as error:
        v.checks["determinism"] = CheckResult(
            "determinism", NOT_APPLICABLE, f"the plastic path raised: {_message(error)}", notes=notes
        )
        return
    parts.append("repeated on one object")
    if not (np.array_equal(first[0], second[0]) and np.array_equal(first[1], second[1])):
        failures.append(("the same path repeated on one object", first, second, hidden))
    if used is not second:
        parts.append("on the object the other checks used")
        if not (np.array_equal(first[0], used[0]) and np.array_equal(first[1], used[1])):
            failures.append(("the path on the object the other checks used", first, used, hidden))
    # pickle round trip
    try:
        v.at(sigma, k)
        twin = pickle.loads(pickle.dumps(v.model, protocol=pickle.HIGHEST_PROTOCOL))
    except Exception as error:
        notes.append(f"pickle round trip not checked: the model does not pickle ({_message(error)})")
    else:
        twin.settings = copy.copy(v.settings)
        again = v.path(sigma, k, increments, model=twin)
        parts.append("after a pickle round trip")
        if not (np.array_equal(first[0], again[0]) and np.array_equal(first[1], again[1])):
            failures.append(
                (
                    "the pickled copy",
                    first,
                    again,
                    "the pickled model behaves differently: __getstate__/__setstate__ miss part of "
                    "its state (a parameter or a cached value)",
                )
            )
    # several threads at once
    twins = []
    for _ in range(3):
        twin = v.models.fresh()
        if twin is None:
            break
        twin.settings = copy.copy(v.settings)
        twin.set_sigma_prime_tilde(sigma)
        twin.set_state_variables(k)
        twins.append(twin)
    if len(twins) == 3:
        try:
            batch = abstract_models.integrate_batch(twins, increments, threads=2)
        except Exception as error:
            notes.append(f"threads not checked: integrate_batch raised {_message(error)}")
        else:
            native = tuple(
                getattr(abstract_models, name)
                for name in ("VonMises", "ModifiedCamClay", "CompiledModel")
                if hasattr(abstract_models, name)
            )
            parts.append(
                "on 2 threads" if type(v.model) in native else "in a batch (its Python functions run one at a time)"
            )
            for p in range(3):
                if batch.failures and p in batch.failed:
                    failures.append(
                        (
                            f"point {p} of a batch",
                            first,
                            first,
                            f"it failed in a batch: {_message(batch.failures[0].error)}",
                        )
                    )
                    continue
                result = (np.asarray(batch.stresses[p]), np.asarray(batch.states[p]))
                if not (np.array_equal(first[0], result[0]) and np.array_equal(first[1], result[1])):
                    failures.append(
                        (
                            f"point {p} of a batch on 2 threads",
                            first,
                            result,
                            "the model gives other results when several copies run at once: it "
                            "shares mutable data between copies (a class attribute, a global)",
                        )
                    )
                    break
    else:
        notes.append(
            "threads not checked: the model could not be copied"
            + (f" ({v.models.copy_error})" if v.models.copy_error else "")
        )
    if failures:
        what, a, b, hint = failures[0]
        differences = [v.error(a[0][row], a[1][row], b[0][row], b[1][row]) for row in range(len(a[0]))]
        row = int(np.argmax(differences))
        v.checks["determinism"] = CheckResult(
            "determinism",
            FAILED,
            f"{what} gave another result",
            worst=v.worst_at(
                path["start"],
                differences[row],
                0.0,
                f"relative difference at increment {row + 1} of {len(a[0])} of the path",
                f"{_vector(a[0][row])} against {_vector(b[0][row])}",
            ),
            hint=hint,
            failing=[path["start"]],
            cases=len(parts),
            notes=notes,
        )
    else:
        v.checks["determinism"] = CheckResult(
            "determinism",
            PASSED,
            "a plastic path gives identical results " + ", ".join(parts),
            cases=len(parts),
            notes=notes,
        )
