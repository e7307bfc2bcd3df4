#include "InterruptHook.hpp"

#include <atomic>

#include "Interrupted.hpp"

namespace {
std::atomic<InterruptHook::Function> hook{nullptr};
}

thread_local std::uint32_t InterruptHook::counter = 0;

void InterruptHook::set(Function function) { hook.store(function); }

InterruptHook::Function InterruptHook::get() { return hook.load(); }

void InterruptHook::check() {
  const Function function = hook.load(std::memory_order_relaxed);
  if (function != nullptr && function()) throw Interrupted();
}
