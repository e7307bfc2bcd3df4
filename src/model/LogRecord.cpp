/*
 * Delivers the composed text on destruction, once streaming has ended.
 */
#include "LogRecord.hpp"

#include "Logger.hpp"

namespace logging {

LogRecord::~LogRecord() {
  if (Logger* logger = Logger::get()) logger->write(severity_, tag_, line_, stream_.str());
}

}  // namespace logging
