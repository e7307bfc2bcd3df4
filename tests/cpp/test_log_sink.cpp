// A log sink replaces the console appender for every enabled record, and removing it restores
// the console.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.hpp"
#include "log_capture.hpp"

namespace {

// Routes log records into a file-level vector through a sink callback, so the test can tell what
// the sink received from what reached the console capture. The vector is shared state and is
// cleared before logging.
struct SunkRecord {
  logging::Severity severity;
  std::string tag;
  int line;
  std::string message;
};

std::vector<SunkRecord> sunk;

void collect(logging::Severity severity, const char* tag, int line, const std::string& message) {
  sunk.push_back({severity, tag, line, message});
}

}  // namespace

TEST(LogSink, ReceivesEnabledRecordsInPlaceOfTheConsole) {
  sunk.clear();
  {
    LogCapture capture(logging::Severity::info);
    logging::Logger::set_sink(&collect);
    // The sink must report the line of the LOG call itself, so this statement and the warning
    // below it have to stay on adjacent lines.
    const int line = __LINE__ + 1;
    LOG(warning, "Test::sink") << "value " << 2.5;
    LOG(debug, "Test::sink") << "below the threshold";
    logging::Logger::set_sink(nullptr);
    LOG(info, "Test::sink") << "back on the console";
    const std::vector<LogLine>& console = capture.stop();
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].message, "back on the console");
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0].severity, logging::Severity::warning);
    EXPECT_EQ(sunk[0].tag, "Test::sink");
    EXPECT_EQ(sunk[0].line, line);
    EXPECT_EQ(sunk[0].message, "value 2.5");
  }
}
