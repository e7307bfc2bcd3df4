#pragma once
// The process-wide logger: a maximum severity and one console appender. It does not
// exist until init() is first called, and lives until the process exits. A sink, when set,
// receives the records in place of the console appender (the Python module's option that
// hands them to Python's logging).

#include <atomic>
#include <string>

#include "ConsoleAppender.hpp"
#include "Severity.hpp"

namespace logging {

class Logger {
 public:
  // The logger, or nullptr before the first init().
  static Logger* get() { return instance_; }
  // Creates the logger on the first call; later calls only return it.
  static Logger& init(Severity max_severity, ConsoleAppender* appender);

  // A disabled statement costs this test and nothing else.
  static bool enabled(Severity severity) {
    return instance_ != nullptr && static_cast<int>(severity) <= instance_->max_severity_;
  }

  // Receives every enabled record instead of the console appender; nullptr (the default)
  // restores the console. Process-wide, kept across init(); it must not throw.
  using Sink = void (*)(Severity severity, const char* tag, int line, const std::string& message);
  static void set_sink(Sink sink) { sink_ = sink; }
  static Sink get_sink() { return sink_; }

  Severity get_max_severity() const { return static_cast<Severity>(max_severity_); }
  void set_max_severity(Severity severity) { max_severity_ = static_cast<int>(severity); }
  void write(Severity severity, const char* tag, int line, const std::string& message);

 private:
  Logger(Severity max_severity, ConsoleAppender* appender);

  static Logger* instance_;
  static std::atomic<Sink> sink_;
  int max_severity_;
  ConsoleAppender* appender_;
};

}  // namespace logging
