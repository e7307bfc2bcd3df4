/*
 * Decides whom a poll asks: the calling thread's own check if one is installed, otherwise the
 * shared atomic hook. Counter and check are per thread, so polling needs no locking.
 */
#include "InterruptHook.hpp"

#include <atomic>

#include "Interrupted.hpp"

namespace {
std::atomic<InterruptHook::Function> hook{nullptr};
}

thread_local std::uint32_t InterruptHook::counter = 0;
thread_local const std::function<void()>* InterruptHook::thread_check = nullptr;

InterruptHook::ThreadCheck::ThreadCheck(const std::function<void()>& check) : previous(thread_check) {
  // Only the address is kept: the callable must outlive this object.
  thread_check = &check;
}

InterruptHook::ThreadCheck::~ThreadCheck() { thread_check = previous; }

void InterruptHook::set(Function function) { hook.store(function); }

InterruptHook::Function InterruptHook::get() { return hook.load(); }

void InterruptHook::check() {
  if (thread_check != nullptr) {
    (*thread_check)();
    return;
  }
  const Function function = hook.load(std::memory_order_relaxed);
  if (function != nullptr && function()) throw Interrupted();
}
