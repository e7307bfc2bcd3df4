"""The figures of the gallery's pages: the PNG files an example writes while it runs.

The examples save their figures with matplotlib's ``savefig`` (many of them on figures made
without pyplot, which sphinx-gallery's own scraper would not see), so the figures shown are the
files the script wrote under examples/, in the order it wrote them.  Named in conf.py as
``gallery_figures.reset_clock`` and ``gallery_figures.written_png_scraper``.
"""

from __future__ import annotations

import shutil
import time
from pathlib import Path
from typing import Any

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
_since = [time.time_ns()]


def reset_clock(gallery_conf: dict[str, Any], fname: str) -> None:
    """Marks the start of an example: only the files written after it are its figures."""
    _since[0] = time.time_ns()


def written_png_scraper(block: Any, block_vars: dict[str, Any], gallery_conf: dict[str, Any]) -> str:
    """The reST of the figures a code block wrote, copied to the gallery's image paths."""
    from sphinx_gallery.scrapers import figure_rst

    since, _since[0] = _since[0], time.time_ns()
    written = sorted(
        (path for path in EXAMPLES.rglob("*.png") if path.stat().st_mtime_ns >= since),
        key=lambda path: path.stat().st_mtime_ns,
    )
    images = []
    for path, image_path in zip(written, block_vars["image_path_iterator"]):
        shutil.copyfile(path, image_path)
        images.append(image_path)
    return figure_rst(images, gallery_conf["src_dir"])


#: The command-line arguments of the examples run smaller on the site than from a shell.
SMALLER = {"strip_footing.py": ["--quick"]}  # the two coarser meshes of the refinement


def example_arguments(gallery_conf: dict[str, Any], script_vars: dict[str, Any]) -> list[str]:
    """The arguments an example runs with at build time: none, or those of :data:`SMALLER`."""
    return SMALLER.get(Path(script_vars["src_file"]).name, [])
