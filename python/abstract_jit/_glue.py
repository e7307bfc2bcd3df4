"""Compile-time adapters used by the generated entry points: they turn what a model function
returns into a value and an int32 status, whatever the function's return type."""

from __future__ import annotations

from typing import Any

from numba import types
from numba.core import errors
from numba.extending import overload


def value_and_status(result: Any) -> Any:
    """(value, status) of a yield function's result: a number, or a (number, status) pair."""
    raise NotImplementedError("only called from compiled code")


def status_of(result: Any) -> Any:
    """Status of an output-filling function's result: None (success), or an integer status."""
    raise NotImplementedError("only called from compiled code")


@overload(value_and_status)
def _value_and_status(result):  # type: ignore[no-untyped-def]
    if isinstance(result, (types.Float, types.Integer)):
        return lambda result: (float(result), 0)
    if (
        isinstance(result, types.BaseTuple)
        and len(result) == 2
        and isinstance(result[0], (types.Float, types.Integer))
        and isinstance(result[1], types.Integer)
    ):
        return lambda result: (float(result[0]), result[1])
    raise errors.TypingError(f"a yield function must return a number or a (number, status) pair; it returns {result}")


@overload(status_of)
def _status_of(result):  # type: ignore[no-untyped-def]
    if isinstance(result, (types.NoneType, types.Omitted)) or result is types.none:
        return lambda result: 0
    if isinstance(result, types.Integer) or isinstance(result, types.Boolean):
        return lambda result: int(result)
    if isinstance(result, types.Optional) and isinstance(result.type, (types.Integer, types.Boolean)):

        def impl(result):  # type: ignore[no-untyped-def]
            if result is None:
                return 0
            return int(result)

        return impl
    raise errors.TypingError(
        f"this function must return None or an integer status (0 for success); it returns {result}"
    )
