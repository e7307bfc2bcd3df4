#pragma once
// Process-wide hook through which long native loops (bound refinement, Pegasus, substeps,
// drift correction, path drivers) learn of a pending signal. The Python module installs a
// function that asks the interpreter; without one nothing is ever interrupted.

#include <cstdint>

class InterruptHook {
 public:
  // Returns true when a signal is pending; it may leave the interpreter's error set.
  using Function = bool (*)();

  static void set(Function function);
  static Function get();

  // Called once per loop iteration: asks the hook every kPeriod-th call of this thread, so
  // the cost on the hot path is an increment and a test.
  static void poll() {
    if ((++counter & (kPeriod - 1)) == 0) check();
  }
  // Asks the hook now; throws Interrupted when it reports a pending signal.
  static void check();

  static constexpr std::uint32_t kPeriod = 1024;  // a power of two

 private:
  static thread_local std::uint32_t counter;
};
