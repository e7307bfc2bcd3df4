"""Fixtures shared by the Python tests of the abstract and abstract_records modules."""

import signal

import pytest

import abstract

from support.log import parse_log


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "sigint: the test interrupts itself with a SIGINT (a Ctrl-C); skipped when the process ignores SIGINT",
    )


def pytest_runtest_setup(item):
    # Started with SIGINT ignored (under nohup, or in the background of a shell without job
    # control), Python installs no handler for it: a Ctrl-C raises nothing in this process.
    if item.get_closest_marker("sigint") and signal.getsignal(signal.SIGINT) in (signal.SIG_IGN, signal.SIG_DFL, None):
        pytest.skip(
            "this process ignores SIGINT (started under nohup or in the background), so a Ctrl-C cannot interrupt it"
        )


@pytest.fixture(autouse=True)
def log_off():
    """The console log is process-wide: every test starts and ends with it switched off."""
    abstract.Model().initialise_log("none")
    yield
    abstract.Model().initialise_log("none")


@pytest.fixture
def log_records(capfd):
    """Return a reader of the console log as a list of (severity, tag, message) tuples.

    Called with no argument it reads what the process wrote to its standard output (file
    descriptor 1) since the previous read; called with a string it parses that text. Any line
    that is not a whole log record fails the test.
    """

    def read(text=None):
        if text is None:
            text = capfd.readouterr().out
        return parse_log(text)

    return read
