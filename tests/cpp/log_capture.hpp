#pragma once
// Captures the log records written to standard output while a LogCapture is alive, so a
// test can look for a record by severity, tag and message.
//
// The threshold is process-wide and every model constructor resets it to "none", so a
// capture must be started after the models of a test have been built.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Logger.hpp"
#include "Model.hpp"
#include "Severity.hpp"

struct LogLine {
  std::string severity;  // as printed: FATAL, ERROR, WARN, INFO, DEBUG, VERB
  std::string tag;       // Class::method
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(logging::Severity threshold = logging::Severity::debug) {
    ensure_logger();
    previous_ = logging::Logger::get()->get_max_severity();
    logging::Logger::get()->set_max_severity(threshold);
    testing::internal::CaptureStdout();
    active_ = true;
  }
  ~LogCapture() {
    if (active_) stop();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Ends the capture, restores the threshold and returns the records written meanwhile.
  const std::vector<LogLine>& stop() {
    if (active_) {
      const std::string text = testing::internal::GetCapturedStdout();
      logging::Logger::get()->set_max_severity(previous_);
      active_ = false;
      parse(text);
    }
    return lines_;
  }

  const std::vector<LogLine>& lines() { return stop(); }

  // Records with this tag whose message starts with the given text (any severity when empty).
  std::vector<LogLine> find(const std::string& tag, const std::string& message_prefix,
                            const std::string& severity = "") {
    std::vector<LogLine> found;
    for (const LogLine& line : stop()) {
      if (line.tag == tag && line.message.compare(0, message_prefix.size(), message_prefix) == 0 &&
          (severity.empty() || line.severity == severity)) {
        found.push_back(line);
      }
    }
    return found;
  }

  std::size_t count(const std::string& tag, const std::string& message_prefix, const std::string& severity = "") {
    return find(tag, message_prefix, severity).size();
  }

 private:
  // A concrete Model only to create the process-wide logger on first use.
  struct LoggerOwner : Model {
    VectorXd get_state_variables() override { return VectorXd(); }
    void set_state_variables(VectorXd) override {}
  };

  static void ensure_logger() {
    if (logging::Logger::get() == nullptr) LoggerOwner().initialise_log("none");
  }

  // A record reads "date time SEVER [tid] [tag@line] message", possibly wrapped in colour codes.
  void parse(const std::string& text) {
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
      const std::size_t reset = raw.rfind("\x1b[0m");
      if (reset != std::string::npos && reset + 4 == raw.size()) raw.erase(reset);
      const std::size_t tag_start = raw.find("] [");
      if (tag_start == std::string::npos) continue;
      const std::size_t at = raw.find('@', tag_start);
      const std::size_t tag_end = raw.find("] ", tag_start + 3);
      if (at == std::string::npos || tag_end == std::string::npos || at > tag_end) continue;
      LogLine line;
      std::istringstream head(raw.substr(0, tag_start));
      std::string date, time;
      head >> date >> time >> line.severity;
      line.tag = raw.substr(tag_start + 3, at - tag_start - 3);
      line.message = raw.substr(tag_end + 2);
      lines_.push_back(line);
    }
  }

  logging::Severity previous_ = logging::Severity::none;
  bool active_ = false;
  std::vector<LogLine> lines_;
};
