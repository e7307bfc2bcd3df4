#pragma once
// The worker threads of the batches (the FE material's points, element tests, strain paths):
// started once, parked between jobs, and given their tasks either in fixed shares (block c of
// `chunk` consecutive tasks always to share c % shares, so that a task stays on one thread from
// call to call, with its model and its rows of the arrays) or one at a time to the next free
// thread (long tasks of uneven length). The calling thread works too, or runs its own tasks
// (those that need the interpreter), and asks for interrupts now and then.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
 public:
  using Task = std::function<void(std::size_t task)>;

  struct Job {
    std::size_t count = 0;  // tasks 0 .. count - 1
    const Task* task = nullptr;
    // Fixed shares of blocks of `chunk` tasks; otherwise the next task to the next free thread.
    bool fixed = true;
    std::size_t chunk = 1;
    // Threads that take tasks, the calling one included when caller_takes_tasks (then it runs
    // share 0, the worker w share w + 1); at most 1 + the pool's workers.
    unsigned threads = 1;
    bool caller_takes_tasks = true;
    // Run on the calling thread before it takes tasks (or, when it takes none, before it waits):
    // the tasks that must run there. It should return soon after stopping() becomes true.
    std::function<void()> on_caller;
    // A task that throws: called under a lock with the task and its exception; returns true
    // to stop the job (no task is started after it).
    std::function<bool(std::size_t task, std::exception_ptr error)> failed;
    // Called on the calling thread between its tasks and while it waits, every ~20 ms: an
    // exception it throws stops the job and is rethrown once every thread has finished.
    std::function<void()> check_interrupt;
    // Called by every thread when it has finished its part of the job (to add its counts).
    std::function<void()> on_thread_done;
  };

  // At most `workers` worker threads, started when a job first needs them.
  explicit ThreadPool(unsigned workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the job and returns when every thread has finished it. One job at a time.
  void run(const Job& job);

  // True once the running job stops (a failure that asked for it, an interrupt).
  const std::atomic<bool>& stopping() const { return stop; }
  // Stops the running job: no task is started after this.
  void request_stop() { stop = true; }

 private:
  void work(unsigned share);
  void worker_loop(unsigned share, std::uint64_t seen);
  // Waits until every worker has finished the job, asking for interrupts every ~20 ms.
  void wait_for_workers(const Job& j);
  // The job's interrupt check, unless the job stops already; what it throws stops the job.
  void ask(const Job& j);
  // Stops the job, keeping `error` (the first one) to rethrow at its end.
  void stop_with(std::exception_ptr error);

  unsigned max_workers;
  const Job* job = nullptr;
  std::exception_ptr interrupt;  // what check_interrupt or on_caller threw
  unsigned shares = 1;
  // Read by every thread before every task: a cache line of its own.
  alignas(64) std::atomic<bool> stop{false};
  alignas(64) std::atomic<std::size_t> next{0};  // the next task of a job without fixed shares

  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable wake, done;
  // Atomic so that a worker may watch them spinning, before it sleeps; changed under `mutex`.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<unsigned> busy{0};
  std::atomic<bool> closing{false};
};
