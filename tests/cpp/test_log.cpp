// Diagnostic log: severities, thresholds, the record layout on standard output, value
// formatting, and the records of Model::check_inputs.
//
// The logger is process-wide. Every test here builds a model first (so the logger exists,
// created with "none" if this is the first model of the process), sets the threshold it
// needs, and the fixture switches logging off again afterwards.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Log.hpp"
#include "concrete_models.hpp"

using namespace core_test;

// Local to this file: the test executable links other suites with helpers of their own.
namespace {

using logging::Severity;

namespace {

// Reads the level back through the process-wide logger and dereferences the pointer that get()
// returns, so a model must have been constructed before the first call.
Severity current_threshold() { return logging::Logger::get()->get_max_severity(); }

// Shared base of the suites that change the threshold. The model is a member, so GoogleTest
// constructs it, and with it the logger, before the test body starts, and destroys it only after
// TearDown has run.
class LogTest : public testing::Test {
 protected:
  // GoogleTest runs this even when an ASSERT has ended the test body early, so a failed test
  // doesn't leave its threshold behind for the next one.
  void TearDown() override { model.initialise_log("none"); }
  PlainModel model;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Severities

struct SeverityName {
  const char* name;
  Severity severity;
};
// The case as CTest lists it (GoogleTest would print the bytes of the struct, pointer included).
void PrintTo(const SeverityName& c, std::ostream* os) { *os << "name='" << c.name << "'"; }

// Derives from the plain parameter fixture instead of LogTest because the conversion is a free
// function that touches no threshold, so there is nothing to restore afterwards.
class SeverityFromStringTest : public testing::TestWithParam<SeverityName> {};

TEST_P(SeverityFromStringTest, FirstLetterCaseInsensitive) {
  // The quotes in the failure text make the empty name and the one with a leading blank visible.
  EXPECT_EQ(logging::severity_from_string(GetParam().name), GetParam().severity) << '"' << GetParam().name << '"';
}

// Only the first character counts: "Everything" gives error through its E. An unknown letter, a
// leading blank (which is not trimmed) and an empty string give none, so a mistyped name switches
// logging off and is not refused.
INSTANTIATE_TEST_SUITE_P(
    Names, SeverityFromStringTest,
    testing::Values(SeverityName{"fatal", Severity::fatal}, SeverityName{"F", Severity::fatal},
                    SeverityName{"error", Severity::error}, SeverityName{"Everything", Severity::error},
                    SeverityName{"warning", Severity::warning}, SeverityName{"w", Severity::warning},
                    SeverityName{"info", Severity::info}, SeverityName{"INFO", Severity::info},
                    SeverityName{"debug", Severity::debug}, SeverityName{"Debug", Severity::debug},
                    SeverityName{"verbose", Severity::verbose}, SeverityName{"v", Severity::verbose},
                    SeverityName{"none", Severity::none}, SeverityName{"xyz", Severity::none},
                    SeverityName{" fatal", Severity::none}, SeverityName{"", Severity::none}));

// The names here are unpadded, whereas the severity field of a parsed record is five characters
// wide ("WARN" against "WARN "). FilteringTest feeds these names back into initialise_log, so
// their first letters must also select the same severity there.
TEST(SeverityNames, RecordNames) {
  EXPECT_STREQ(logging::severity_to_string(Severity::none), "NONE");
  EXPECT_STREQ(logging::severity_to_string(Severity::fatal), "FATAL");
  EXPECT_STREQ(logging::severity_to_string(Severity::error), "ERROR");
  EXPECT_STREQ(logging::severity_to_string(Severity::warning), "WARN");
  EXPECT_STREQ(logging::severity_to_string(Severity::info), "INFO");
  EXPECT_STREQ(logging::severity_to_string(Severity::debug), "DEBUG");
  EXPECT_STREQ(logging::severity_to_string(Severity::verbose), "VERB");
}

// ---------------------------------------------------------------------------------------
// Thresholds set on an existing logger

class ExistingLoggerTest : public LogTest, public testing::WithParamInterface<SeverityName> {};

TEST_P(ExistingLoggerTest, InitialiseLogSetsThresholdSilently) {
  // Start from a threshold that would show any record initialise_log might write.
  model.initialise_log("verbose");
  // Only this call is inside the capture. The threshold is still verbose when it starts, so a
  // record written before the new level takes effect would show up as well.
  const auto lines = capture_log([&] { model.initialise_log(GetParam().name); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(current_threshold(), GetParam().severity);
}

INSTANTIATE_TEST_SUITE_P(Names, ExistingLoggerTest,
                         testing::Values(SeverityName{"xyz", Severity::none},
                                         SeverityName{"everything", Severity::error}, SeverityName{"", Severity::none},
                                         SeverityName{"Debug", Severity::debug},
                                         SeverityName{"warning", Severity::warning},
                                         SeverityName{"none", Severity::none}));

// The last call wins, whichever model makes it: info set through one model is replaced by the
// stricter fatal set through another. The level is neither kept per model nor merged to the most
// verbose request.
TEST_F(LogTest, ThresholdIsSharedByAllModels) {
  PlainModel other;
  other.initialise_log("info");
  EXPECT_EQ(current_threshold(), Severity::info);
  model.initialise_log("fatal");
  EXPECT_EQ(current_threshold(), Severity::fatal);
  // A later model built with a threshold sets it for everyone.
  PlainModel third("debug");
  EXPECT_EQ(current_threshold(), Severity::debug);
}

// ---------------------------------------------------------------------------------------
// Filtering: a disabled statement evaluates none of its streamed values

class FilteringTest : public LogTest, public testing::WithParamInterface<Severity> {};

TEST_P(FilteringTest, OnlyStatementsAtOrBelowThresholdAreWrittenOrEvaluated) {
  const Severity threshold = GetParam();
  model.initialise_log(logging::severity_to_string(threshold));
  // A fatal assertion, because the expected number of records and the indices below are derived
  // from the threshold.
  ASSERT_EQ(current_threshold(), threshold);

  // One counter per severity, indexed by the enumerator's value from 0 (none) to 6 (verbose). Slot
  // 0 stays unused because no statement is logged at none.
  std::vector<int> evaluated(7, 0);
  // Returns the incremented count, so the value lands in the message too: "info 1" shows that the
  // operand was evaluated once, and a second evaluation would change both the text and the
  // counter.
  auto mark = [&](Severity s) { return ++evaluated[static_cast<int>(s)]; };
  const auto lines = capture_log([&] {
    LOG(fatal, "Test::filter") << "fatal " << mark(Severity::fatal);
    LOG(error, "Test::filter") << "error " << mark(Severity::error);
    LOG(warning, "Test::filter") << "warning " << mark(Severity::warning);
    LOG(info, "Test::filter") << "info " << mark(Severity::info);
    LOG(debug, "Test::filter") << "debug " << mark(Severity::debug);
    LOG(verbose, "Test::filter") << "verbose " << mark(Severity::verbose);
  });

  // Ordered by rising enumerator value, so the first n entries are the ones a threshold of value n
  // lets through. The severity field is padded with a blank to five characters.
  const std::vector<std::pair<std::string, std::string>> all{{"FATAL", "fatal 1"},   {"ERROR", "error 1"},
                                                             {"WARN ", "warning 1"}, {"INFO ", "info 1"},
                                                             {"DEBUG", "debug 1"},   {"VERB ", "verbose 1"}};
  // The enumerator's value doubles as the number of records expected: warning is 3, so fatal,
  // error and warning are written and the other three are not. Renumbering or reordering the
  // enumeration breaks this test.
  const int n = static_cast<int>(threshold);
  ASSERT_EQ(lines.size(), static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(lines[k].severity, all[k].first);
    EXPECT_EQ(lines[k].message, all[k].second);
    EXPECT_EQ(lines[k].tag, "Test::filter");
  }
  // The counters are checked separately from the output, since a statement could be suppressed and
  // still have evaluated its operands.
  for (int s = 1; s <= 6; ++s) EXPECT_EQ(evaluated[s], s <= n ? 1 : 0) << "severity " << s;
}

INSTANTIATE_TEST_SUITE_P(Thresholds, FilteringTest,
                         testing::Values(Severity::none, Severity::fatal, Severity::error, Severity::warning,
                                         Severity::info, Severity::debug, Severity::verbose),
                         [](const testing::TestParamInfo<Severity>& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, which the severity names satisfy.
                           return std::string(logging::severity_to_string(info.param));
                         });

TEST(LogMacro, DisabledStatementDoesNotCaptureCallersElse) {
  // The macro is an if/else; it must not capture a following else of the caller's code.
  PlainModel model;
  // This test has no fixture to reset the level, and none is also the state the other tests leave
  // behind.
  model.initialise_log("none");
  bool else_taken = false;
  // Were the macro a bare if, the else below would bind to it; the outer condition is false, so
  // neither branch would run and else_taken would stay false. Braces around the statement would
  // defeat the test.
  if (false) LOG(fatal, "Test::dangling") << "never";
  else else_taken = true;
  EXPECT_TRUE(else_taken);
}

// ---------------------------------------------------------------------------------------
// Record layout and value formatting

TEST_F(LogTest, RecordCarriesTimestampThreadTagAndLine) {
  model.initialise_log("info");
  const std::time_t before = std::time(nullptr);
  int line = 0;
  const auto lines = capture_log([&] {
    // Must stay directly above the LOG statement: the record carries the line of the macro's use,
    // and the + 1 refers to the very next line.
    line = __LINE__ + 1;
    LOG(info, "Test::layout") << "value " << 42 << " and " << -7;
  });
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, "INFO ");
  EXPECT_EQ(lines[0].tag, "Test::layout");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[0].message, "value 42 and -7");
  // The field holds the kernel's thread id, obtained by a raw system call, and not the pthread
  // handle.
  EXPECT_EQ(lines[0].thread_id, static_cast<long>(syscall(SYS_gettid)));

  // Local time, to the second, within the capture window.
  std::tm stamp{};
  // The first 19 characters span the date and the time down to the seconds; whatever follows them
  // in the field is left out of the comparison.
  ASSERT_NE(strptime(lines[0].timestamp.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &stamp), nullptr);
  // strptime does not determine daylight saving, and the zero from the initialisation would mean
  // standard time, putting the result an hour off in summer. With -1, mktime works it out for the
  // date.
  stamp.tm_isdst = -1;
  const std::time_t written = std::mktime(&stamp);
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, after + 1);
}

struct FormatCase {
  std::string name;
  // Stored as a callable so that the LOG statement runs inside capture_log, after the threshold is
  // set, and not when the parameter list is built.
  std::function<void()> emit;
  std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormattingTest : public LogTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormattingTest, MessageText) {
  // The cases log at debug, so a stricter level would leave no record to compare.
  model.initialise_log("debug");
  const auto lines = capture_log(GetParam().emit);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormattingTest,
    testing::Values(
        FormatCase{"small_doubles", [] { LOG(debug, "Test::format") << 0.0001 << " " << 1e-08; }, "0.0001 1e-08"},
        FormatCase{"six_significant_digits",
                   [] { LOG(debug, "Test::format") << 1.0 / 3.0 << " " << 123456789.0 << " " << 2.5; },
                   "0.333333 1.23457e+08 2.5"},
        FormatCase{"non_finite",
                   [] {
                     LOG(debug, "Test::format")
                         << std::numeric_limits<double>::quiet_NaN() << " " << std::numeric_limits<double>::infinity();
                   },
                   "nan inf"},
        FormatCase{"dynamic_vector",
                   [] {
                     VectorXd v(3);
                     v << 1, 2.5, 1e-08;
                     LOG(debug, "Test::format") << v;
                   },
                   "[1, 2.5, 1e-08]"},
        FormatCase{"empty_vector", [] { LOG(debug, "Test::format") << "state " << VectorXd() << "."; }, "state []."},
        FormatCase{"voigt_vector",
                   [] {
                     Vector6d v;
                     v << 1, -2, 3, 0.5, 0, 0.0001;
                     LOG(debug, "Test::format") << "sigma = " << v;
                   },
                   "sigma = [1, -2, 3, 0.5, 0, 0.0001]"},
        FormatCase{"tensor_as_voigt",
                   [] {
                     Matrix3d M;
                     // Filled row by row with a symmetric tensor whose entries name their Voigt
                     // position: the diagonal gives 1, 2, 3, then (0,1) = 4, (0,2) = 5 and (1,2) =
                     // 6. Swapping xz and yz would print 6 before 5.
                     M << 1, 4, 5, 4, 2, 6, 5, 6, 3;
                     LOG(debug, "Test::format") << tensor_to_voigt(M);
                   },
                   "[1, 2, 3, 4, 5, 6]"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(LogTest, NoColourCodesWhenStdoutIsNotATerminal) {
  // Has to be asked before the capture starts, because capturing redirects the descriptor to a
  // file and the answer would then be no in every case.
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
  model.initialise_log("verbose");
  // Captures the raw text directly, since the search for escape bytes needs the output before it
  // is parsed into fields.
  testing::internal::CaptureStdout();
  LOG(fatal, "Test::colour") << "f";
  LOG(error, "Test::colour") << "e";
  LOG(warning, "Test::colour") << "w";
  LOG(debug, "Test::colour") << "d";
  LOG(verbose, "Test::colour") << "v";
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // Shows that the five records were really written, so the missing escape character is not just
  // the result of empty output.
  EXPECT_EQ(parse_log(out).size(), 5u);
}

// ---------------------------------------------------------------------------------------
// Model::check_inputs

struct CheckInputsCase {
  std::string name;
  std::string threshold;
  // The cases fill these by position, both supplied counts before both expected ones: 4, 3, 5, 2
  // means 4 parameters where 5 are expected and 3 state variables where 2 are expected.
  int parameters_supplied, state_variables_supplied, parameters_expected, state_variables_expected;
  bool throws;
  std::vector<std::pair<std::string, std::string>> records;  // severity field, message
};

void PrintTo(const CheckInputsCase& c, std::ostream* os) { *os << c.name; }

class CheckInputsTest : public LogTest, public testing::WithParamInterface<CheckInputsCase> {};

TEST_P(CheckInputsTest, RecordsAndOutcome) {
  const CheckInputsCase& c = GetParam();
  model.initialise_log(c.threshold);
  bool returned = false;
  std::string error;
  // The exception is caught inside the captured callable, so capture_log finishes normally and the
  // records written before the throw can still be compared. On a throw the assignment to returned
  // never happens and it keeps its false.
  const auto lines = capture_log([&] {
    try {
      returned = model.check_inputs("TestModel", c.parameters_supplied, c.state_variables_supplied,
                                    c.parameters_expected, c.state_variables_expected);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
  });

  if (c.throws) {
    EXPECT_FALSE(returned);
    EXPECT_EQ(error, "Incorrect number of parameters or state variables supplied.");
  } else {
    EXPECT_TRUE(returned);
    EXPECT_EQ(error, "");
  }
  // Fatal on a mismatch, because the loop indexes both lists with the same k.
  ASSERT_EQ(lines.size(), c.records.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].severity, c.records[k].first);
    EXPECT_EQ(lines[k].tag, "Model::check_inputs");
    EXPECT_EQ(lines[k].message, c.records[k].second);
  }
  // Nothing of the model changes.
  EXPECT_EQ(model.get_model_name(), "");
  EXPECT_EQ(model.get_model_type(), "None");
}

// The success record is an info one, so it is absent at warning. With both counts wrong, both
// records precede the single exception, so the check doesn't stop at the first mismatch. With
// logging off the exception is still thrown: the outcome doesn't depend on the threshold.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInputsTest,
    testing::Values(
        CheckInputsCase{"match_at_info",
                        "info",
                        5,
                        2,
                        5,
                        2,
                        false,
                        {{"INFO ", "TestModel model instantiated with 5 parameters and 2 state variables."}}},
        CheckInputsCase{"match_at_verbose",
                        "verbose",
                        0,
                        0,
                        0,
                        0,
                        false,
                        {{"INFO ", "TestModel model instantiated with 0 parameters and 0 state variables."}}},
        CheckInputsCase{"match_at_warning", "warning", 5, 2, 5, 2, false, {}},
        CheckInputsCase{"both_wrong",
                        "fatal",
                        4,
                        3,
                        5,
                        2,
                        true,
                        {{"FATAL", "4 parameters supplied when 5 expected."},
                         {"FATAL", "3 state variables supplied when 2 expected."}}},
        CheckInputsCase{"both_wrong_logging_off", "none", 4, 3, 5, 2, true, {}},
        CheckInputsCase{"state_variables_wrong",
                        "info",
                        5,
                        3,
                        5,
                        2,
                        true,
                        {{"FATAL", "3 state variables supplied when 2 expected."}}},
        CheckInputsCase{
            "parameters_wrong", "debug", 12, 2, 10, 2, true, {{"FATAL", "12 parameters supplied when 10 expected."}}},
        CheckInputsCase{
            "negative_counts", "fatal", -1, 2, 1, 2, true, {{"FATAL", "-1 parameters supplied when 1 expected."}}}),
    [](const testing::TestParamInfo<CheckInputsCase>& info) { return info.param.name; });

}  // namespace
