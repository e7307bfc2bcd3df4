"""Every link between the pages of the site leads somewhere: after an HTML build, each relative
``href`` and ``src`` of every page must name a file of the build, and each ``#fragment`` an
``id`` of its page.  A broken one is a warning of the build (an error under ``-W``).  Links to
other sites are not followed: the build needs no network."""

from __future__ import annotations

from html.parser import HTMLParser
from pathlib import Path
from typing import Any
from urllib.parse import unquote, urlsplit

from sphinx.util import logging

logger = logging.getLogger(__name__)


class _Page(HTMLParser):
    """The links and the anchors of one HTML page."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.links: list[str] = []
        self.ids: set[str] = set()

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        for name, value in attrs:
            if value is None:
                continue
            if name in ("id", "name") and (name == "id" or tag == "a"):
                self.ids.add(value)
            elif (name == "href" and tag in ("a", "link", "area")) or (
                name == "src" and tag in ("img", "script", "iframe")
            ):
                self.links.append(value)


def _parsed(path: Path, cache: dict[Path, _Page]) -> _Page:
    if path not in cache:
        page = _Page()
        page.feed(path.read_text(encoding="utf-8", errors="replace"))
        cache[path] = page
    return cache[path]


def broken_links(outdir: Path) -> list[str]:
    """Each broken internal link of the HTML pages under ``outdir``, as 'page: link (why)'."""
    outdir = outdir.resolve()
    cache: dict[Path, _Page] = {}
    broken = []
    for path in sorted(outdir.rglob("*.html")):
        if path.relative_to(outdir).parts[0] == "_static":
            continue  # the theme's templates and assets, not pages
        for link in _parsed(path, cache).links:
            parts = urlsplit(link)
            if parts.scheme or parts.netloc or link.startswith("//"):
                continue  # another site (http:, mailto:, data:, javascript:)
            target = (path.parent / unquote(parts.path)).resolve() if parts.path else path
            if target.is_dir():
                target = target / "index.html"
            where = path.relative_to(outdir).as_posix()
            if not target.is_relative_to(outdir) or not target.is_file():
                broken.append(f"{where}: {link} (no such file in the build)")
            elif (
                parts.fragment
                and target.suffix == ".html"
                and unquote(parts.fragment) not in _parsed(target, cache).ids
            ):
                broken.append(f"{where}: {link} (no anchor #{parts.fragment} on that page)")
    return broken


def _check(app: Any, exception: BaseException | None) -> None:
    if exception is None and app.builder.format == "html":
        for problem in broken_links(Path(app.outdir)):
            logger.warning("broken internal link: %s", problem, type="internal_links")


def setup(app: Any) -> dict[str, Any]:
    app.connect("build-finished", _check)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
