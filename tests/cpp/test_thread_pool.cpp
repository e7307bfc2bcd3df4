// The batches' thread pool: every task run once, fixed shares keep a task on its thread from
// job to job, the calling thread's own work, failures that stop a job or not, interrupts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ThreadPool.hpp"

namespace {

// One slot per task, sized before the job starts, so threads running different tasks write to
// different elements and need no lock. A count of 0 shows a skipped task, and one above 1 a
// repeated task.
struct Recorded {
  std::vector<std::thread::id> thread;
  std::vector<int> runs;
  explicit Recorded(std::size_t n) : thread(n), runs(n, 0) {}
};

// The job keeps a pointer to the task, not a copy, so the task must outlive the run. Pass a named
// Task when the job is stored in a variable first.
ThreadPool::Job job_of(const ThreadPool::Task& task, std::size_t count, unsigned threads, bool fixed) {
  ThreadPool::Job job;
  job.count = count;
  job.task = &task;
  job.fixed = fixed;
  job.chunk = 8;
  job.threads = threads;
  // Returning true stops the job at the first task that throws; a test that wants the rest to run
  // replaces this callback.
  job.failed = [](std::size_t, const std::exception_ptr&) { return true; };
  return job;
}

}  // namespace

TEST(ThreadPool, FixedSharesRunEveryTaskOnceAndOnTheSameThreadInEveryJob) {
  const std::size_t n = 1000;
  ThreadPool pool(3);
  std::vector<Recorded> jobs(3, Recorded(n));
  // Each job gets a new task and record, but the pool is the same, so thread ids can be compared
  // between jobs.
  for (Recorded& r : jobs) {
    const ThreadPool::Task task = [&r](std::size_t k) {
      r.thread[k] = std::this_thread::get_id();
      ++r.runs[k];
    };
    pool.run(job_of(task, n, 4, true));
  }
  std::vector<std::thread::id> distinct;
  for (std::size_t k = 0; k < n; ++k) {
    for (const Recorded& r : jobs) EXPECT_EQ(r.runs[k], 1) << k;
    EXPECT_EQ(jobs[1].thread[k], jobs[0].thread[k]) << k;
    EXPECT_EQ(jobs[2].thread[k], jobs[0].thread[k]) << k;
    if (std::find(distinct.begin(), distinct.end(), jobs[0].thread[k]) == distinct.end()) {
      distinct.push_back(jobs[0].thread[k]);
    }
  }
  EXPECT_EQ(distinct.size(), 4u);  // the calling thread and the three workers
  // Block 0 is the calling thread's share.
  EXPECT_EQ(jobs[0].thread[0], std::this_thread::get_id());
}

TEST(ThreadPool, WithoutFixedSharesTheWorkersTakeTheTasksWhileTheCallerRunsItsOwn) {
  const std::size_t n = 200;
  ThreadPool pool(2);
  Recorded r(n);
  std::mutex mutex;
  const ThreadPool::Task task = [&](std::size_t k) {
    std::lock_guard<std::mutex> lock(mutex);
    r.thread[k] = std::this_thread::get_id();
    ++r.runs[k];
  };
  ThreadPool::Job job = job_of(task, n, 2, false);
  job.caller_takes_tasks = false;
  // Read only after run has returned, like the records of the tasks.
  bool caller_ran = false;
  job.on_caller = [&] { caller_ran = true; };
  pool.run(job);
  EXPECT_TRUE(caller_ran);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_EQ(r.runs[k], 1) << k;
    EXPECT_NE(r.thread[k], std::this_thread::get_id()) << k;
  }
}

TEST(ThreadPool, AFailureThatStopsTheJobStartsNoFurtherTaskAndOneThatDoesNotLetsTheRestRun) {
  for (const bool stop : {true, false}) {
    ThreadPool pool(0);  // the calling thread alone: the order of the tasks is known
    std::vector<int> runs(50, 0);
    std::vector<std::size_t> failed;
    const ThreadPool::Task task = [&](std::size_t k) {
      ++runs[k];
      // Two failing tasks tell the modes apart: stopping reports 20 alone, going on reports 20 and
      // then 30.
      if (k == 20 || k == 30) throw std::invalid_argument("task failed");
    };
    ThreadPool::Job job = job_of(task, runs.size(), 1, true);
    job.failed = [&](std::size_t k, const std::exception_ptr& error) {
      // Rethrowing checks that the callback receives the exception with its original type.
      EXPECT_THROW(std::rethrow_exception(error), std::invalid_argument);
      failed.push_back(k);
      return stop;
    };
    pool.run(job);
    const std::vector<std::size_t> expected = stop ? std::vector<std::size_t>{20} : std::vector<std::size_t>{20, 30};
    EXPECT_EQ(failed, expected);
    // Task 20 counts as run even when it stops the job, since the counter is raised before the
    // throw. Task 21 is the first expected to stay at 0 when stopping.
    for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], stop && k > 20 ? 0 : 1) << k;
  }
}

TEST(ThreadPool, AnInterruptStopsEveryThreadAndIsRethrownAndThePoolRunsTheNextJob) {
  ThreadPool pool(2);
  // Atomic because several threads raise it at the same time.
  std::atomic<std::size_t> done{0};
  const ThreadPool::Task slow = [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++done;
  };
  ThreadPool::Job job = job_of(slow, 100000, 3, true);
  // Throws whenever it is called, so the first check already ends the job.
  job.check_interrupt = [] { throw std::runtime_error("interrupted"); };
  EXPECT_THROW(pool.run(job), std::runtime_error);
  EXPECT_LT(done.load(), 1000u);  // stopped within tens of milliseconds, not after 100 s
  // Resetting here relies on run having waited for its workers before it threw: a slow task still
  // running would add to the new count and break the exact 30 below.
  done = 0;
  // This job sets no interrupt check, so it must run to its end on the same pool.
  pool.run(job_of(slow, 30, 3, true));
  EXPECT_EQ(done.load(), 30u);
}
