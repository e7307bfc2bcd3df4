#pragma once
// The one reader of the log records the console appender writes to standard output, for every
// C++ test: parse_log checks the layout of each line, capture_log records what an action wrote,
// LogCapture captures at a given threshold while it is alive and finds records by tag, message
// and severity.
//
// The threshold is process-wide and every model constructor resets it to "none", so a
// LogCapture must be started after the models of a test have been built.

#include <functional>
#include <string>
#include <vector>

#include "Severity.hpp"

namespace test_support {

// One log record: "YYYY-MM-DD HH:MM:SS.mmm SEVER [tid] [Tag@line] message".
struct LogLine {
  std::string severity;  // as printed, padded to five characters: FATAL, ERROR, WARN , INFO , DEBUG, VERB
  long thread_id = 0;
  std::string tag;       // Class::method
  int line = 0;
  std::string message;
  std::string timestamp;
};

// Splits captured output into records; a line that is not a whole record fails the calling test.
// Colour sequences are removed when standard output is a terminal (the console appender adds
// them only then, which happens when the suite runs interactively).
std::vector<LogLine> parse_log(const std::string& captured);

// Runs action with standard output captured and returns the records it wrote.
std::vector<LogLine> capture_log(const std::function<void()>& action);

class LogCapture {
 public:
  explicit LogCapture(logging::Severity threshold = logging::Severity::debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture, restores the threshold and returns the records written meanwhile.
  const std::vector<LogLine>& stop();
  const std::vector<LogLine>& lines() { return stop(); }

  // Records with this tag whose message starts with the given text, of the given severity
  // (as printed without the padding, e.g. "WARN"; any when empty).
  std::vector<LogLine> find(const std::string& tag, const std::string& message_prefix,
                            const std::string& severity = "");
  std::size_t count(const std::string& tag, const std::string& message_prefix, const std::string& severity = "") {
    return find(tag, message_prefix, severity).size();
  }

 private:
  logging::Severity previous_ = logging::Severity::none;
  bool active_ = false;
  std::vector<LogLine> lines_;
};

}  // namespace test_support

using test_support::capture_log;
using test_support::LogCapture;
using test_support::LogLine;
using test_support::parse_log;
