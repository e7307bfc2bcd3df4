/*
 * Keeps the single logger instance and routes each record to the sink if one is set, otherwise to
 * the appender, and drops it when there is neither.
 */
#include "Logger.hpp"

namespace logging {

Logger* Logger::instance_ = nullptr;
std::atomic<Logger::Sink> Logger::sink_{nullptr};

Logger::Logger(Severity max_severity, ConsoleAppender* appender)
    : max_severity_(static_cast<int>(max_severity)), appender_(appender) {}

Logger& Logger::init(Severity max_severity, ConsoleAppender* appender) {
  // Function-local static: thread-safe creation, never destroyed before exit.
  static Logger logger(max_severity, appender);
  instance_ = &logger;
  return logger;
}

void Logger::write(Severity severity, const char* tag, int line, const std::string& message) {
  // Loaded once, so a concurrent set_sink cannot null the pointer between test and call.
  if (Sink sink = sink_.load()) {
    sink(severity, tag, line, message);
  } else if (appender_) {
    appender_->write(severity, tag, line, message);
  }
}

}  // namespace logging
