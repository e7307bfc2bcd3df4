#pragma once
// Test support for the model core and elasticity: the smallest concrete Model and Elastic
// classes, and a reader of the log lines written to standard output.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Elastic.hpp"
#include "Model.hpp"

// Everything here lives in its own namespace: other suites linked into the same test
// executable have helpers of their own, some with the same names.
namespace core_test {

// A Model whose state variables are a plain vector.
class PlainModel : public Model {
 public:
  explicit PlainModel(std::string log_severity = "none") : Model(std::move(log_severity)) {}
  VectorXd get_state_variables() override { return state; }
  void set_state_variables(VectorXd new_state) override { state = std::move(new_state); }

  VectorXd state;
};

// Linear isotropic elasticity with constant K and G. Every compute_D_e call records its
// arguments; when fail_next is set the call throws instead.
class ConstantModuliElastic : public Elastic {
 public:
  ConstantModuliElastic(double K, double G, std::string log_severity = "none")
      : Elastic(std::move(log_severity)), K(K), G(G) {}
  VectorXd get_state_variables() override { return VectorXd(); }
  void set_state_variables(VectorXd) override {}

  Matrix6d compute_D_e(Matrix3d sigma, Matrix3d Delta_eps) override {
    seen_sigma_prime.push_back(sigma);
    seen_Delta_epsilon.push_back(Delta_eps);
    if (fail_next) throw std::runtime_error("stiffness not available");
    return compute_isotropic_linear_elastic_matrix(K, G);
  }

  double K, G;
  bool fail_next = false;
  std::vector<Matrix3d> seen_sigma_prime;
  std::vector<Matrix3d> seen_Delta_epsilon;
};

// One parsed log line.
struct LogLine {
  std::string severity;  // as printed, padded to five characters
  long thread_id = 0;
  std::string tag;
  int line = 0;
  std::string message;
  std::string timestamp;
};

// Removes ANSI colour sequences; the console appender adds them only when standard output
// was a terminal at its creation, which happens when the suite runs interactively.
inline std::string strip_colour(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, colour, "");
}

// Splits captured output into lines and parses each as
// "YYYY-MM-DD HH:MM:SS.mmm SEVER [tid] [Tag@line] message"; a line that does not match fails
// the calling test.
inline std::vector<LogLine> parse_log(const std::string& captured) {
  static const std::regex layout(
      R"(^(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}) )"
      R"((FATAL|ERROR|WARN |INFO |DEBUG|VERB ) \[(\d+)\] \[([^@\]]+)@(\d+)\] (.*)$)");
  std::vector<LogLine> lines;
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
    line.severity = m[5];
    line.thread_id = std::stol(m[6]);
    line.tag = m[7];
    line.line = std::stoi(m[8]);
    line.message = m[9];
    lines.push_back(line);
  }
  return lines;
}

// Runs action with standard output captured and returns the parsed log lines it wrote.
inline std::vector<LogLine> capture_log(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return parse_log(testing::internal::GetCapturedStdout());
}

}  // namespace core_test
