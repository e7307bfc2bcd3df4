#pragma once
// Writes log records to standard output, one whole line per record, coloured by
// severity when standard output is a terminal.

#include <mutex>
#include <string>

#include "Severity.hpp"

namespace logging {

class ConsoleAppender {
 public:
  ConsoleAppender();
  // Formats "YYYY-MM-DD HH:MM:SS.mmm SEVER [tid] [tag@line] message" and writes it under the lock.
  void write(Severity severity, const char* tag, int line, const std::string& message);

 private:
  std::mutex mutex_;
  bool colour_;
};

}  // namespace logging
