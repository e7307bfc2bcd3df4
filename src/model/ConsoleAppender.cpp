/*
 * Formats each log record into one string, then writes and flushes it to standard output under a
 * mutex. Formatting happens before the lock, on local data, so threads wait for each other only
 * during output.
 */
#include "ConsoleAppender.hpp"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace logging {

namespace {

// ANSI escape sequences; info and none stay uncoloured.
const char* colour_of(Severity severity) {
  switch (severity) {
    case Severity::fatal: return "\x1b[97m\x1b[41m";  // bright white on red
    case Severity::error: return "\x1b[91m";          // red
    case Severity::warning: return "\x1b[93m";        // yellow
    case Severity::debug:
    case Severity::verbose: return "\x1b[96m";        // cyan
    default: return nullptr;
  }
}

}  // namespace

// Checked once, so redirecting standard output later does not change the colouring.
ConsoleAppender::ConsoleAppender() : colour_(isatty(fileno(stdout)) != 0) {}

void ConsoleAppender::write(Severity severity, const char* tag, int line, const std::string& message) {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);

  std::ostringstream out;
  // setw covers only the next item but setfill persists, hence the reset to blanks before the
  // severity. With tv_usec 45678 the division gives 45, printed as 045.
  out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setfill('0') << std::setw(3)
      << static_cast<int>(now.tv_usec / 1000) << std::setfill(' ') << ' ' << std::setw(5) << std::left
      << severity_to_string(severity) << ' ' << '[' << static_cast<long>(syscall(SYS_gettid)) << "] [" << tag << '@'
      << line << "] " << message;
  std::string text = out.str();

  const char* colour = colour_ ? colour_of(severity) : nullptr;
  if (colour) text = colour + text + "\x1b[0m";
  // Added after the colour reset, so the newline itself is uncoloured.
  text += '\n';

  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace logging
