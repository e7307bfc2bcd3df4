// The first initialise_log of a process creates the logger. This file runs as a process of
// its own, and the whole sequence is one test so that nothing else can create the logger
// before it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Log.hpp"
#include "concrete_models.hpp"

using namespace core_test;

using logging::Severity;

TEST(FirstInitialiseLog, UnrecognisedNameWarnsOnceThenNamesSelectByFirstLetter) {
  ASSERT_EQ(logging::Logger::get(), nullptr) << "the logger must not exist before the first model";

  // "Debug" is not one of the exact names: warning written at warning, threshold left at error.
  PlainModel* first = nullptr;
  auto lines = capture_log([&] { first = new PlainModel("Debug"); });
  std::unique_ptr<PlainModel> model(first);
  ASSERT_NE(logging::Logger::get(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, "WARN ");
  EXPECT_EQ(lines[0].tag, "Model::initialise_log");
  EXPECT_EQ(lines[0].message,
            "Unrecognised log severity set. Possible options include \"verbose\", \"debug\", \"info\", "
            "\"warning\", \"error\", \"fatal\", or \"none\". Defaulting to \"error\".");
  EXPECT_EQ(logging::Logger::get()->get_max_severity(), Severity::error);

  // At error, a warning is dropped and an error written, once: there is a single appender.
  lines = capture_log([] {
    LOG(warning, "Test::first") << "dropped";
    LOG(error, "Test::first") << "kept";
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "kept");

  // From now on the same name selects by its first letter, silently.
  struct Step {
    const char* name;
    Severity expected;
  };
  for (const Step& step : {Step{"Debug", Severity::debug}, Step{"xyz", Severity::none},
                           Step{"everything", Severity::error}, Step{"", Severity::none}}) {
    model->initialise_log("verbose");
    lines = capture_log([&] { model->initialise_log(step.name); });
    EXPECT_TRUE(lines.empty()) << '"' << step.name << '"';
    EXPECT_EQ(logging::Logger::get()->get_max_severity(), step.expected) << '"' << step.name << '"';
  }

  // A second model constructed with the unrecognised name neither warns nor adds an appender.
  std::unique_ptr<PlainModel> second;
  lines = capture_log([&] {
    second = std::make_unique<PlainModel>("Debug");
    LOG(debug, "Test::first") << "once";
  });
  EXPECT_EQ(logging::Logger::get()->get_max_severity(), Severity::debug);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, "DEBUG");
  EXPECT_EQ(lines[0].message, "once");

  model->initialise_log("none");
}
