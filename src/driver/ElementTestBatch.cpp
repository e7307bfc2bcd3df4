/*
 * Runs a set of element tests through BatchDriver::run, keeping each test's record and failure in
 * a slot of its own. The constructor checks the input, copies the programs and sizes the slots;
 * run then sends each test to a worker or to the calling thread, and both ways end in run_test.
 * Errors of a test stay in its slot, so only interrupts reach BatchDriver.
 */
#include "ElementTestBatch.hpp"

#include <stdexcept>
#include <string>

#include "BatchDriver.hpp"
#include "InterruptHook.hpp"
#include "Interrupted.hpp"

ElementTestBatch::ElementTestBatch(std::vector<ModelStepper*> steppers_,
                                   const std::vector<const LoadingProgram*>& programs_,
                                   const MixedControlSettings& settings_)
    : steppers(std::move(steppers_)), settings(settings_) {
  if (programs_.size() != steppers.size()) {
    throw std::invalid_argument("models and programs must have the same length; got " +
                                std::to_string(steppers.size()) + " models and " + std::to_string(programs_.size()) +
                                " programs.");
  }
  settings.check();
  const auto [first, again] = ModelStepper::repeated_model(steppers);
  if (again > 0) {
    throw std::invalid_argument("models[" + std::to_string(first) + "] and models[" + std::to_string(again) +
                                "] are the same object; every test needs a model of its own.");
  }
  // Programs track their progress along a run, so tests given the same program still need separate
  // copies.
  for (const LoadingProgram* program : programs_) programs.push_back(program->clone());
  // Sized before any thread starts: a test writes only to element k and nothing reallocates, so no
  // lock is needed.
  test_records.resize(steppers.size());
  test_failures.resize(steppers.size());
}

void ElementTestBatch::run_test(std::size_t k, const MixedControlDriver::Check& check, const std::atomic<bool>* stop) {
  const PointDriver::Hook hook = [stop](Eigen::Index) {
    return stop == nullptr || !stop->load(std::memory_order_relaxed);
  };
  MixedControlDriver driver(*steppers[k], settings, check);
  // A test that raises something other than a model error is recorded too (the error in its
  // failure); an interrupt ends the whole batch.
  try {
    driver.run(*programs[k], test_records[k], test_failures[k], hook);
  } catch (...) {
    // An interrupted test leaves here, without its point number being set and without counting as
    // finished.
    if (steppers[k]->is_interrupt(std::current_exception())) throw;
  }
  test_failures[k].point = k;
  // Failed tests count as well, so the count reaches size() unless the batch is interrupted.
  ++finished_count;
}

void ElementTestBatch::run(unsigned threads, const CallingThread& on_calling_thread,
                           const InterruptCheck& check_interrupt) {
  std::vector<bool> parallel(steppers.size());
  for (std::size_t k = 0; k < steppers.size(); ++k) parallel[k] = steppers[k]->runs_natively();
  const BatchDriver::Work work = [&](std::size_t k, Eigen::Index&, const std::atomic<bool>& stop) {
    // A stop request reaches the test between its model solves and inside the model's own loops.
    const std::function<void()> check = [&stop] {
      if (stop.load(std::memory_order_relaxed)) throw Interrupted();
    };
    const InterruptHook::ThreadCheck thread_check(check);
    run_test(k, check, &stop);
  };
  const BatchDriver::SerialRunner serial = [&](std::size_t k, Eigen::Index&) {
    // On the calling thread the test gets an empty check and no stop flag, so its hook always lets
    // it go on.
    on_calling_thread([&] { run_test(k, {}, nullptr); });
  };
  // Only interrupts get out of a test.
  const BatchDriver::FatalTest is_fatal = [](const std::exception_ptr&) { return true; };
  // The returned list is ignored: with every escaping error fatal, it can only be empty.
  BatchDriver::run(parallel, threads, work, serial, is_fatal, check_interrupt);
}
