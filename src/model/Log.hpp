#pragma once
// Log statement: LOG(debug, "Class::method") << "text " << value;
// When the severity is disabled nothing after the macro is evaluated or formatted.

#include "LogRecord.hpp"
#include "Logger.hpp"

#define LOG(severity, tag) \
  if (!::logging::Logger::enabled(::logging::Severity::severity)) { \
  } else ::logging::LogRecord(::logging::Severity::severity, tag, __LINE__)
