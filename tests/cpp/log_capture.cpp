/*
 * Turns the console log written during a test into LogLine records that assertions can inspect.
 * Both capture_log and LogCapture redirect standard output through GoogleTest, end the redirection
 * and hand the text to parse_log. GoogleTest allows one standard output capture at a time, so the
 * two cannot be nested.
 */
#include "log_capture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "Logger.hpp"
#include "Model.hpp"

namespace test_support {

namespace {

std::string strip_colour(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, colour, "");
}

// A concrete Model only to create the process-wide logger on first use.
struct LoggerOwner : Model {
  VectorXd get_state_variables() override { return VectorXd(); }
  void set_state_variables(VectorXd) override {}
};

}  // namespace

std::vector<LogLine> parse_log(const std::string& captured) {
  static const std::regex layout(
      R"(^(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}) )"
      R"((FATAL|ERROR|WARN |INFO |DEBUG|VERB ) \[(\d+)\] \[([^@\]]+)@(\d+)\] (.*)$)");
  std::vector<LogLine> lines;
  // Both callers in this file have ended their capture by now, so isatty asks about the real
  // standard output.
  const std::string text = isatty(STDOUT_FILENO) ? strip_colour(captured) : captured;
  if (text.empty()) return lines;
  EXPECT_EQ(text.back(), '\n') << "log output must end with a complete line";
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::smatch m;
    if (!std::regex_match(raw, m, layout)) {
      ADD_FAILURE() << "log line does not have the expected layout: \"" << raw << "\"";
      continue;
    }
    LogLine line;
    line.timestamp = m[1];
    // Groups 2 to 4 are the month, day and hour nested inside the timestamp, hence the jump from 1
    // to 5.
    line.severity = m[5];
    line.thread_id = std::stol(m[6]);
    line.tag = m[7];
    line.line = std::stoi(m[8]);
    line.message = m[9];
    lines.push_back(line);
  }
  return lines;
}

std::vector<LogLine> capture_log(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    // Ends the redirection before the exception leaves; otherwise later output would stay captured
    // and the next capture would abort.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return parse_log(testing::internal::GetCapturedStdout());
}

LogCapture::LogCapture(logging::Severity threshold) {
  // The logger must exist before its threshold can be read, saved and changed.
  if (logging::Logger::get() == nullptr) LoggerOwner().initialise_log("none");
  previous_ = logging::Logger::get()->get_max_severity();
  logging::Logger::get()->set_max_severity(threshold);
  testing::internal::CaptureStdout();
  active_ = true;
}

LogCapture::~LogCapture() {
  if (active_) stop();
}

const std::vector<LogLine>& LogCapture::stop() {
  // Only the first call ends the capture; later calls, including the destructor's, find active_
  // false and keep the stored records.
  if (active_) {
    const std::string text = testing::internal::GetCapturedStdout();
    logging::Logger::get()->set_max_severity(previous_);
    active_ = false;
    lines_ = parse_log(text);
  }
  return lines_;
}

std::vector<LogLine> LogCapture::find(const std::string& tag, const std::string& message_prefix,
                                      const std::string& severity) {
  std::vector<LogLine> found;
  for (const LogLine& line : stop()) {
    // Strips the padding, so "WARN " is compared as "WARN".
    const std::string printed = line.severity.substr(0, line.severity.find_last_not_of(' ') + 1);
    if (line.tag == tag && line.message.compare(0, message_prefix.size(), message_prefix) == 0 &&
        (severity.empty() || printed == severity)) {
      found.push_back(line);
    }
  }
  return found;
}

}  // namespace test_support
