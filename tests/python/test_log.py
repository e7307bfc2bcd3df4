"""The process-wide console log as seen from Python: record layout, thresholds, check_inputs records."""

import datetime
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import abstract

INFO_LINE = re.compile(
    r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO |DEBUG|WARN |ERROR|FATAL|VERB ) \[\d+\] "
    r"\[Model::check_inputs@\d+\] TestModel model instantiated with 5 parameters and 2 state variables\.$"
)


class ElasticPoint(abstract.Elastoplastic):
    """Never yields, so every solve is a fully elastic increment."""

    def compute_f(self, sigma_prime, state):
        return -1.0

    def compute_D_e(self, sigma_prime, Delta_epsilon):
        return np.eye(6)

    def get_state_variables(self):
        return np.zeros(0)

    def set_state_variables(self, state):
        pass


class Probe:
    """Models that write one record of each severity reachable from Python.

    fatal and info come from check_inputs, debug from an elastoplastic solve, verbose from
    compute_K_Butterfield. Constructing a model switches the log off, so the models are built
    here, before the threshold under test is set.
    """

    def __init__(self):
        self.model = abstract.Model()
        self.elastic = abstract.Elastic()
        self.point = ElasticPoint()

    def emit(self):
        self.model.check_inputs("Probe", 0, 0, 0, 0)
        try:
            self.model.check_inputs("Probe", 1, 0, 0, 0)
        except ValueError:
            pass
        else:
            raise AssertionError("check_inputs accepted mismatching counts")
        self.elastic.compute_K_Butterfield(1.0, 0.0, 0.1, 1e-10)
        self.point.set_Delta_epsilon_tilde([1e-3, 0.0, 0.0, 0.0, 0.0, 0.0])
        self.point.solve()


# Severities the probe shows at each threshold; warning and error records are not reachable.
VISIBLE = {
    "none": set(),
    "fatal": {"FATAL"},
    "error": {"FATAL"},
    "warning": {"FATAL"},
    "info": {"FATAL", "INFO"},
    "debug": {"FATAL", "INFO", "DEBUG"},
    "verbose": {"FATAL", "INFO", "DEBUG", "VERB"},
}


def test_info_record_line(capfd):
    m = abstract.Model()
    m.initialise_log("info")
    before = datetime.datetime.now()
    assert m.check_inputs("TestModel", 5, 2, 5, 2) is True
    lines = capfd.readouterr().out.splitlines()
    assert len(lines) == 1
    match = INFO_LINE.match(lines[0])
    assert match, lines[0]
    assert match[1] == "INFO "
    assert f"[{threading.get_native_id()}]" in lines[0]
    stamp = datetime.datetime.strptime(lines[0][:23], "%Y-%m-%d %H:%M:%S.%f")
    assert before - datetime.timedelta(seconds=1) <= stamp <= datetime.datetime.now()


@pytest.mark.parametrize("threshold", list(VISIBLE))
def test_threshold_filters_records(threshold, log_records):
    probe = Probe()
    probe.model.initialise_log(threshold)
    probe.emit()
    assert {severity for severity, _, _ in log_records()} == VISIBLE[threshold]


@pytest.mark.parametrize(
    "name, level",
    [
        ("xyz", "none"),
        ("", "none"),
        ("everything", "error"),
        ("Debug", "debug"),
        ("DEBUG", "debug"),
        ("d", "debug"),
        ("Info", "info"),
        ("Fatal", "fatal"),
        ("VERB", "verbose"),
        (" info", "none"),
    ],
)
def test_later_initialise_log_uses_first_letter(name, level, log_records):
    probe = Probe()
    probe.model.initialise_log(name)
    assert log_records() == []  # setting the threshold writes nothing
    probe.emit()
    assert {severity for severity, _, _ in log_records()} == VISIBLE[level]


def test_threshold_is_shared_and_reset_by_every_new_model(log_records):
    first, second = abstract.Model(), abstract.Model()
    first.initialise_log("info")
    second.check_inputs("TestModel", 5, 2, 5, 2)
    assert [tag for _, tag, _ in log_records()] == ["Model::check_inputs"]
    abstract.Elastic()  # every constructor runs with the log at "none"
    second.check_inputs("TestModel", 5, 2, 5, 2)
    assert log_records() == []


@pytest.mark.parametrize(
    "counts, messages",
    [
        ((4, 3, 5, 2), ["4 parameters supplied when 5 expected.", "3 state variables supplied when 2 expected."]),
        ((5, 3, 5, 2), ["3 state variables supplied when 2 expected."]),
        ((4, 2, 5, 2), ["4 parameters supplied when 5 expected."]),
        ((-1, 12, 0, 0), ["-1 parameters supplied when 0 expected.", "12 state variables supplied when 0 expected."]),
    ],
)
@pytest.mark.parametrize("threshold", ["fatal", "info", "none"])
def test_check_inputs_fatal_records(counts, messages, threshold, log_records):
    m = abstract.Model()
    m.initialise_log(threshold)
    with pytest.raises(ValueError, match="^Incorrect number of parameters or state variables supplied.$"):
        m.check_inputs("TestModel", *counts)
    expected = [] if threshold == "none" else [("FATAL", "Model::check_inputs", text) for text in messages]
    assert log_records() == expected


def test_first_initialise_log_from_python_is_not_the_first_call(log_records):
    # Every constructor calls initialise_log("none") first, so the logger already exists when a
    # script calls initialise_log("Debug"): no warning, and the first letter selects debug.
    script = (
        "import test_log\n"
        "probe = test_log.Probe()\n"
        "probe.emit()\n"
        "print('--', flush=True)\n"
        "probe.model.initialise_log('Debug')\n"
        "probe.emit()\n"
    )
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")])))
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    silent, after = run.stdout.split("--\n")
    assert silent == ""  # the first model starts with logging off
    records = log_records(after)
    assert {severity for severity, _, _ in records} == VISIBLE["debug"]
    assert not any(tag == "Model::initialise_log" for _, tag, _ in records)
