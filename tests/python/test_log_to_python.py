"""The option that sends the native log's records to Python's logging (logger "abstract")."""

import logging

import pytest
from test_log import Probe

import abstract

VERBOSE = 5


@pytest.fixture
def to_python():
    """Records go to Python's logging for the test; the console afterwards, as by default."""
    assert abstract.log_to_python() is False  # the default is the console
    yield
    assert abstract.log_to_python(False) is True


def native(caplog):
    return [(r.name, r.levelno, r.funcName, r.getMessage()) for r in caplog.records]


def test_records_reach_logging_with_mapped_levels_and_not_stdout(to_python, caplog, capfd):
    probe = Probe()
    caplog.set_level(VERBOSE, logger="abstract")
    probe.model.initialise_log("verbose")
    probe.emit()
    records = native(caplog)
    assert capfd.readouterr().out == ""
    assert {name for name, _, _, _ in records} == {"abstract"}
    levels = {level for _, level, _, _ in records}
    assert levels == {logging.CRITICAL, logging.INFO, logging.DEBUG, VERBOSE}
    assert (
        "abstract",
        logging.INFO,
        "Model::check_inputs",
        "Probe model instantiated with 0 parameters and 0 state variables.",
    ) in records
    assert ("abstract", logging.CRITICAL, "Model::check_inputs", "1 parameters supplied when 0 expected.") in records
    assert any(func == "Elastic::compute_K_Butterfield" and level == VERBOSE for _, level, func, _ in records)
    assert logging.getLevelName(VERBOSE) == "VERBOSE"
    assert all(r.lineno > 0 for r in caplog.records)


def test_logger_level_filters_after_the_native_threshold(to_python, caplog):
    probe = Probe()
    caplog.set_level(logging.INFO, logger="abstract")
    probe.model.initialise_log("verbose")
    probe.emit()
    assert {level for _, level, _, _ in native(caplog)} == {logging.CRITICAL, logging.INFO}
    caplog.clear()
    probe.model.initialise_log("fatal")  # the native threshold still decides what is made
    probe.emit()
    assert {level for _, level, _, _ in native(caplog)} == {logging.CRITICAL}


def test_switching_back_restores_the_console(caplog, log_records):
    probe = Probe()
    caplog.set_level(VERBOSE, logger="abstract")
    probe.model.initialise_log("info")
    abstract.log_to_python(True)
    abstract.log_to_python(False)
    probe.model.check_inputs("Probe", 0, 0, 0, 0)
    assert native(caplog) == []
    assert log_records() == [
        ("INFO", "Model::check_inputs", "Probe model instantiated with 0 parameters and 0 state variables.")
    ]


def test_a_failing_handler_does_not_break_the_model(to_python, monkeypatch):
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler failed")

    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", unraisable.append)
    logger = logging.getLogger("abstract")
    handler = Broken()
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    try:
        model = abstract.Model()
        model.initialise_log("info")
        assert model.check_inputs("Probe", 1, 1, 1, 1) is True
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert [type(u.exc_value) for u in unraisable] == [RuntimeError]


@pytest.mark.sigint  # the interrupt is re-raised through the SIGINT handler
def test_ctrl_c_in_a_handler_is_not_lost(to_python):
    class Interrupting(logging.Handler):
        def emit(self, record):
            raise KeyboardInterrupt

    logger = logging.getLogger("abstract")
    handler = Interrupting()
    logger.addHandler(handler)
    logger.setLevel(logging.INFO)
    model = abstract.Model()
    model.initialise_log("info")
    try:
        with pytest.raises(KeyboardInterrupt):
            model.check_inputs("Probe", 1, 1, 1, 1)
            for _ in range(10000):  # the interpreter raises it at its next signal check
                pass
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
