/*
 * Maps log severities to fixed upper-case labels and back from the first letter of a name, with no
 * shared state.
 */
#include "Severity.hpp"

#include <cctype>

namespace logging {

const char* severity_to_string(Severity severity) {
  switch (severity) {
    case Severity::fatal: return "FATAL";
    case Severity::error: return "ERROR";
    case Severity::warning: return "WARN";
    case Severity::info: return "INFO";
    case Severity::debug: return "DEBUG";
    case Severity::verbose: return "VERB";
    default: return "NONE";
  }
}

Severity severity_from_string(const char* name) {
  // toupper needs the unsigned cast because a negative char is undefined there; an empty name
  // supplies its terminator and reaches the default.
  switch (std::toupper(static_cast<unsigned char>(name[0]))) {
    case 'F': return Severity::fatal;
    case 'E': return Severity::error;
    case 'W': return Severity::warning;
    case 'I': return Severity::info;
    case 'D': return Severity::debug;
    case 'V': return Severity::verbose;
    default: return Severity::none;
  }
}

}  // namespace logging
