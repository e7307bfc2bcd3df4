#pragma once
// Many element tests at once: test k drives stepper k along program k with the mixed-control
// driver. Tests whose models run natively are spread over worker threads (the next test to the
// next free thread); the others run one after another on the calling thread. A failing test is
// recorded in its own result while the others complete; an interrupt ends the whole batch.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "LoadingProgram.hpp"
#include "MixedControlDriver.hpp"
#include "ModelStepper.hpp"

class ElementTestBatch {
 public:
  // Runs a test that needs the calling thread (a binding takes its interpreter's lock there).
  using CallingThread = std::function<void(const std::function<void()>& test)>;
  // Called on the calling thread every ~20 ms while the tests run; an exception it throws (an
  // interrupt) stops every test and is rethrown.
  using InterruptCheck = std::function<void()>;

  // One stepper of a distinct model and one program per test (std::invalid_argument otherwise);
  // each test runs its own copy of its program. The settings are checked here.
  ElementTestBatch(std::vector<ModelStepper*> steppers, const std::vector<const LoadingProgram*>& programs,
                   const MixedControlSettings& settings);

  // Runs every test on up to `threads` worker threads and the calling thread.
  void run(unsigned threads, const CallingThread& on_calling_thread, const InterruptCheck& check_interrupt = {});

  std::size_t size() const { return steppers.size(); }
  // Tests finished so far (for a progress report while run() runs).
  std::size_t finished() const { return finished_count.load(); }
  const std::vector<PathRecord>& records() const { return test_records; }
  std::vector<PathFailure>& failures() { return test_failures; }

 private:
  void run_test(std::size_t k, const MixedControlDriver::Check& check, const std::atomic<bool>* stop);

  std::vector<ModelStepper*> steppers;
  std::vector<std::unique_ptr<LoadingProgram>> programs;
  MixedControlSettings settings;
  std::vector<PathRecord> test_records;
  std::vector<PathFailure> test_failures;
  std::atomic<std::size_t> finished_count{0};
};
