#pragma once
// Process-wide hook through which long native loops (bound refinement, Pegasus, substeps,
// drift correction, path drivers) learn of a pending signal. The Python module installs a
// function that asks the interpreter; without one nothing is ever interrupted. A thread may
// put a check of its own in its place for a while (ThreadCheck).

#include <cstdint>
#include <functional>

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

  // While one is alive, the polls of the thread that made it ask `check` (which throws to
  // interrupt) in place of the process-wide hook: a driver that runs without the interpreter
  // lock, whose hook cannot see a signal, installs one that can. They nest.
  class ThreadCheck {
   public:
    explicit ThreadCheck(const std::function<void()>& check);
    ~ThreadCheck();
    ThreadCheck(const ThreadCheck&) = delete;
    ThreadCheck& operator=(const ThreadCheck&) = delete;

   private:
    const std::function<void()>* previous;
  };

 private:
  static thread_local std::uint32_t counter;
  static thread_local const std::function<void()>* thread_check;
};
