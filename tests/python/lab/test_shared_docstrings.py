"""Parameter descriptions written once and filled into many docstrings: every placeholder is
filled, help() shows the whole text at the right indentation, and a misspelt name fails at once."""
import importlib
import inspect
import pydoc
import re

import pytest

from abstract_lab._docstrings import fill

PLACEHOLDER = re.compile(r"^\s*\{\w+\}\s*$", re.MULTILINE)
# With the optional package each module needs beyond the workbench.
MODULES = [("abstract_lab.paths", None), ("abstract_lab.programs", None), ("abstract_lab.plot", "matplotlib"),
           ("abstract_lab.models", None), ("abstract_fe.material", "felupe"), ("abstract_fe.output", "felupe"),
           ("abstract_fe.closed_forms", "felupe")]


def documented(module):
    for name, value in vars(module).items():
        if getattr(value, "__module__", None) != module.__name__:
            continue
        yield name, value
        if inspect.isclass(value):
            yield from ((f"{name}.{member}", attribute) for member, attribute in vars(value).items()
                        if inspect.isfunction(attribute))


@pytest.mark.parametrize("name, needs", MODULES)
def test_no_placeholder_is_left_unfilled(name, needs):
    if needs:
        pytest.importorskip(needs)
    module = importlib.import_module(name)
    for qualified, obj in documented(module):
        assert not PLACEHOLDER.search(obj.__doc__ or ""), f"{name}.{qualified} keeps a placeholder"


def test_help_shows_the_shared_parameters_of_an_element_test_in_full():
    import abstract_lab

    text = pydoc.render_doc(abstract_lab.drained_triaxial, renderer=pydoc.plaintext)
    # The numpydoc layout: a parameter at the section's indentation, its description four deeper.
    for lines in (["    axial_strain : float", "        Axial strain at the end (compression positive)."],
                  ["    rtol : float, optional",
                   "        Newton tolerance on the stress-controlled components, relative to the largest stress",
                   "        component (default 1e-10)."],
                  ['    driver : {"native", "python"}, optional'],
                  ["    ~abstract_lab.elementtests.results.PathError",
                   "        An increment that cannot be followed; its ``result`` holds the steps computed so far."]):
        assert "\n".join(lines) in text


def test_fill_indents_keeps_other_braces_and_refuses_an_unknown_name():
    @fill({"x": "x : int\n    The x.\n"}, y="y : {'a', 'b'}\n    The y.")
    def f():
        """Do.

        Parameters
        ----------
        {x}
        {y}
        z : {"a", "b"}
            Not a placeholder: {x} within a line.
        """

    assert inspect.cleandoc(f.__doc__).splitlines()[4:] == [
        "x : int", "    The x.", "y : {'a', 'b'}", "    The y.", 'z : {"a", "b"}', "    Not a placeholder: {x} within a line."]
    with pytest.raises(KeyError, match=r"g'.*\{missing\}"):
        @fill(x="")
        def g():
            """{missing}"""

    def stripped():
        pass

    assert fill(x="")(stripped) is stripped and stripped.__doc__ is None
