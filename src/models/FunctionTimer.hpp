#pragma once
// Counts the calls of a reference model's functions and, when timing is on, adds their
// wall time (steady_clock around the body). A benchmark uses it to split a solve into time
// spent in the model functions and time spent in the integration around them.

#include <chrono>
#include <cstdint>

struct FunctionCounters {
  bool timing = false;
  std::int64_t calls = 0;
  std::int64_t ns = 0;
};

class FunctionTimer {
 public:
  explicit FunctionTimer(FunctionCounters& counters) : counters(counters) {
    ++counters.calls;
    if (counters.timing) start = std::chrono::steady_clock::now();
  }
  ~FunctionTimer() {
    if (counters.timing) {
      counters.ns +=
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
  }
  FunctionTimer(const FunctionTimer&) = delete;
  FunctionTimer& operator=(const FunctionTimer&) = delete;

 private:
  FunctionCounters& counters;
  std::chrono::steady_clock::time_point start;
};
