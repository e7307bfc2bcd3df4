#include "ThreadPool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCheckPeriod = std::chrono::milliseconds(20);

// How long a thread spins for the next job (a worker) or for the end of the current one (the
// calling thread) before it sleeps: jobs of a Newton iteration follow each other within tens of
// microseconds (the solve, then the tangent), and waking a sleeping thread costs about as much,
// against a few hundred microseconds of work per thread.
constexpr auto kSpin = std::chrono::microseconds(200);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until ready() or kSpin has passed.
template <typename Ready>
void spin_until(const Ready& ready) {
  const auto end = Clock::now() + kSpin;
  for (unsigned i = 1; !ready(); ++i) {
    if ((i & 63) == 0 && Clock::now() >= end) return;
    pause();
  }
}

}  // namespace

ThreadPool::ThreadPool(unsigned workers_) : max_workers(workers_) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_all();
  for (std::thread& t : workers) t.join();
}

void ThreadPool::work(unsigned share) {
  const Job& j = *job;
  const auto one = [&](std::size_t k) {
    try {
      (*j.task)(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (j.failed(k, std::current_exception())) stop = true;
    }
  };
  // The calling thread asks for interrupts between its tasks (a clock read per task: tens of
  // nanoseconds against microseconds of a solve).
  const bool caller = j.caller_takes_tasks && share == 0;
  auto last_check = Clock::now();
  const auto between = [&] {
    if (!caller || Clock::now() - last_check < kCheckPeriod) return;
    ask(j);
    last_check = Clock::now();
  };
  if (j.fixed) {
    for (std::size_t c = share; c * j.chunk < j.count && !stop.load(std::memory_order_relaxed); c += shares) {
      const std::size_t end = std::min(j.count, (c + 1) * j.chunk);
      for (std::size_t k = c * j.chunk; k < end && !stop.load(std::memory_order_relaxed); ++k) {
        one(k);
        between();
      }
    }
  } else {
    for (std::size_t k = next++; k < j.count && !stop.load(std::memory_order_relaxed); k = next++) {
      one(k);
      between();
    }
  }
  if (j.on_thread_done) j.on_thread_done();
}

void ThreadPool::worker_loop(unsigned index, std::uint64_t seen) {
  const auto published = [&] { return closing.load() || generation.load() != seen; };
  for (;;) {
    spin_until(published);
    unsigned share;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, published);
      if (closing) return;
      seen = generation;
      if (job == nullptr) continue;  // woken late: the job has ended
      share = index + (job->caller_takes_tasks ? 1 : 0);
      if (share >= shares) continue;  // not needed for this job
    }
    work(share);
    if (busy.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex);
      done.notify_all();
    }
  }
}

void ThreadPool::run(const Job& j) {
  stop = false;
  next = 0;
  interrupt = nullptr;
  const unsigned caller = j.caller_takes_tasks ? 1 : 0;
  // Threads beyond the tasks (fixed shares: beyond the blocks) would have nothing to do.
  const std::size_t units = j.fixed ? (j.count + j.chunk - 1) / std::max<std::size_t>(j.chunk, 1) : j.count;
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(std::max(j.threads, 1u), units));
  const unsigned helpers = std::min(wanted > caller ? wanted - caller : 0u, max_workers);
  {
    // A new worker waits for the generation after the current one: this job.
    std::lock_guard<std::mutex> lock(mutex);
    while (workers.size() < helpers) {
      const unsigned index = static_cast<unsigned>(workers.size());
      try {
        workers.emplace_back([this, index, seen = generation.load()] { worker_loop(index, seen); });
      } catch (...) {
        if (workers.empty() && caller == 0) throw;  // not a single thread to take the tasks
        break;  // carry on with the threads that did start: the shares follow their number
      }
    }
    job = &j;
    const unsigned started = std::min(helpers, static_cast<unsigned>(workers.size()));
    shares = std::max(started + caller, 1u);
    busy = started;
    if (started > 0) ++generation;
  }
  if (busy.load() > 0) wake.notify_all();

  try {
    if (j.on_caller) j.on_caller();
  } catch (...) {
    stop_with(std::current_exception());
  }
  if (caller == 1) work(0);
  wait_for_workers(j);
  {
    std::lock_guard<std::mutex> lock(mutex);
    job = nullptr;
  }
  if (interrupt) std::rethrow_exception(std::exchange(interrupt, nullptr));
}

void ThreadPool::stop_with(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!interrupt) interrupt = std::move(error);
  stop = true;
}

void ThreadPool::ask(const Job& j) {
  if (!j.check_interrupt || stop) return;
  try {
    j.check_interrupt();
  } catch (...) {
    stop_with(std::current_exception());
  }
}

void ThreadPool::wait_for_workers(const Job& j) {
  spin_until([&] { return busy.load() == 0; });
  std::unique_lock<std::mutex> lock(mutex);
  while (busy > 0) {
    if (done.wait_for(lock, kCheckPeriod, [&] { return busy == 0; })) break;
    lock.unlock();
    ask(j);
    lock.lock();
  }
}
