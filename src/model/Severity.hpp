#pragma once
// Severities of the diagnostic log, from none (nothing is written) to verbose (everything).

namespace logging {

enum class Severity : int { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// Name used in a record's line: NONE, FATAL, ERROR, WARN, INFO, DEBUG, VERB.
const char* severity_to_string(Severity severity);

// Severity from the first character of a name, case-insensitive ('F' fatal, 'E' error,
// 'W' warning, 'I' info, 'D' debug, 'V' verbose); anything else, an empty name included, is none.
Severity severity_from_string(const char* name);

}  // namespace logging
