"""The reader of the console log the tests capture."""

import re

# One console record: date, time with milliseconds, severity padded to five characters,
# thread id, Class::method@line tag, message.
_RECORD = re.compile(
    r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (INFO |DEBUG|WARN |ERROR|FATAL|VERB ) \[\d+\] "
    r"\[(\w+::\w+)@\d+\] (.*)"
)
# Colour sequences, present only when standard output was a terminal when the log started.
_COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def parse_log(text):
    """(severity, tag, message) of every record in captured standard output.

    Every line must be a whole log record (colours stripped): any other line fails the test.
    """
    records = []
    for line in text.splitlines():
        match = _RECORD.fullmatch(_COLOUR.sub("", line))
        assert match, f"not a log record: {line!r}"
        records.append((match[1].rstrip(), match[2], match[3]))
    return records
