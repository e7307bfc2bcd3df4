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
MODULES = [
    ("abstract_lab.paths", None),
    ("abstract_lab.programs", None),
    ("abstract_lab.plot", "matplotlib"),
    ("abstract_lab.models", None),
    ("abstract_fe.material", "felupe"),
    ("abstract_fe.output", "felupe"),
    ("abstract_fe.closed_forms", "felupe"),
    ("abstract_lab.elementtests.standard", None),
    ("abstract_lab.elementtests.staged", None),
    ("abstract_lab.elementtests.batches", None),
    ("abstract_lab.elementtests.element_test", None),
    ("abstract_lab.elementtests.results", None),
    ("abstract_lab.derivatives", None),
    ("abstract_lab.testing", None),
    ("abstract_lab.verifier.report", None),
    ("abstract_lab.verifier.run", None),
    ("abstract_lab.labtests", None),
    ("abstract_lab.scaleout", None),
    ("abstract_lab.calibrate", None),
    ("abstract_lab.study", None),
]


def documented(module):
    for name, value in vars(module).items():
        if getattr(value, "__module__", None) != module.__name__:
            continue
        yield name, value
        if inspect.isclass(value):
            yield from (
                (f"{name}.{member}", attribute)
                for member, attribute in vars(value).items()
                if inspect.isfunction(attribute)
            )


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
    for lines in (
        ["    axial_strain : float", "        Axial strain at the end (compression positive)."],
        [
            "    rtol : float, optional",
            "        Newton tolerance on the stress-controlled components, relative to the largest stress",
            "        component (default 1e-10).",
        ],
        ['    driver : {"native", "python"}, optional'],
        [
            "    ~abstract_lab.elementtests.results.PathError",
            "        An increment that cannot be followed; its ``result`` holds the steps computed so far.",
        ],
    ):
        assert "\n".join(lines) in text


@pytest.mark.parametrize(
    "where, name, setup",
    [
        ("abstract_lab", "oedometer", "clay"),
        ("abstract_lab.elementtests.results", "PathResult", "clay"),
        ("abstract_lab.models", "ModifiedCamClay", "clay"),
        ("abstract_lab.verifier.run", "verify", "clay"),
        ("abstract_lab.labtests", "LabTest", "lab_test"),
        ("abstract_lab.study", "study", "lab_test"),
    ],
)
def test_help_shows_a_shared_example_set_up_whole_in_the_examples(where, name, setup):
    from abstract_lab._docstrings import EXAMPLES

    obj = getattr(importlib.import_module(where), name)
    text = inspect.getdoc(obj)
    examples = text[text.index("Examples\n--------") :]
    # The set-up at the indentation of the rest of the example, so that the doctest runs it.
    assert inspect.cleandoc(EXAMPLES[setup]) in examples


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
        "x : int",
        "    The x.",
        "y : {'a', 'b'}",
        "    The y.",
        'z : {"a", "b"}',
        "    Not a placeholder: {x} within a line.",
    ]
    with pytest.raises(KeyError, match=r"g'.*\{missing\}"):

        @fill(x="")
        def g():
            """{missing}"""

    def stripped():
        pass

    assert fill(x="")(stripped) is stripped and stripped.__doc__ is None
