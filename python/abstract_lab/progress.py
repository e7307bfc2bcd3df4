"""The one progress bar of the workbench: tqdm's when tqdm is installed, a plain text bar otherwise.

Shown on stderr; ``enabled=None`` shows it only when stderr is a terminal.  Element tests,
batches, calibrations and studies all use :func:`progress_bar`.
"""

from __future__ import annotations

import sys
from typing import Any, TextIO

from ._optional import optional_module
from .checks import check_flag

__all__ = ["progress_bar"]


class _NoBar:
    """Stands in for a bar when none is shown."""

    enabled = False

    def __enter__(self) -> _NoBar:
        return self

    def __exit__(self, *exc: object) -> None:
        return None

    def update(self, n: int = 1) -> None:
        return None

    def set(self, done: int) -> None:
        return None

    def close(self) -> None:
        return None


class _TextBar:
    """``name [#####.....] done/total`` redrawn in place, for when tqdm is not installed."""

    enabled = True

    def __init__(self, total: int, description: str, stream: TextIO, leave: bool) -> None:
        self.total, self.description, self.stream, self.leave = max(int(total), 1), description, stream, leave
        self.done, self.shown = 0, -1

    def __enter__(self) -> _TextBar:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def update(self, n: int = 1) -> None:
        self.set(self.done + n)

    def set(self, done: int) -> None:
        self.done = min(int(done), self.total)
        percent = 100 * self.done // self.total
        if percent == self.shown:
            return
        self.shown = percent
        filled = 30 * self.done // self.total
        self.stream.write(f"\r{self.description} [{'#' * filled}{'.' * (30 - filled)}] {self.done}/{self.total}")
        self.stream.flush()

    def close(self) -> None:
        if self.shown >= 0:
            self.stream.write("\n" if self.leave else "\r")
            self.stream.flush()
            self.shown = -1


class _Tqdm:
    """A tqdm bar with ``set`` (jump to a count) and a last refresh on close, so that the final
    count shows even when the work took less than tqdm's refresh interval."""

    enabled = True

    def __init__(self, bar: Any) -> None:
        self.bar = bar

    def __enter__(self) -> _Tqdm:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def update(self, n: int = 1) -> None:
        self.bar.update(n)

    def set(self, done: int) -> None:
        if done > self.bar.n:
            self.bar.update(done - self.bar.n)

    def close(self) -> None:
        if not self.bar.disable:
            self.bar.refresh()
        self.bar.close()


def progress_bar(
    total: int, description: str, enabled: bool | None = None, *, unit: str = "it", leave: bool = False
) -> Any:
    """A progress bar of ``total`` steps on stderr, a context manager with ``update(n)`` and
    ``set(done)``.  ``enabled=None`` shows it only when stderr is a terminal; True forces it,
    False hides it.  tqdm draws it when installed (the ``dask`` and ``fe`` extras bring it),
    else a plain text bar; ``leave`` keeps the finished bar on screen.  TypeError for an
    ``enabled`` that is not True, False or None (named ``progress``, the option that gives it)."""
    check_flag(enabled, "progress", none=True)
    stream = sys.stderr
    if enabled is None:
        enabled = bool(getattr(stream, "isatty", lambda: False)())
    if not enabled:
        return _NoBar()
    try:
        tqdm = optional_module("tqdm.auto").tqdm
    except ImportError:
        return _TextBar(total, description, stream, leave)
    return _Tqdm(tqdm(total=total, desc=description, unit=unit, leave=leave, file=stream))
