// Tasks never wait behind one another, and nothing queued is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "shell/app.h"
#include "shell/worker_pool.h"

TEST(WorkerPool, BlockedJobsDoNotHoldBackNewOnes) {
  shell::WorkerPool pool("test");
  std::latch release(1);
  std::latch blocked(8);
  for (int i = 0; i < 8; ++i)
    pool.run([&] {
      blocked.count_down();
      release.wait();
    });
  blocked.wait();  // eight jobs hold eight workers
  std::promise<void> ran;
  pool.run([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.count_down();
}

TEST(WorkerPool, EveryJobRunsOnceAndIdleWorkersAreReused) {
  shell::WorkerPool pool("test");
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    std::latch done(50);
    for (int i = 0; i < 50; ++i)
      pool.run([&] {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        ++runs;
        done.count_down();
      });
    done.wait();
  }
  EXPECT_EQ(runs.load(), 1000);
  EXPECT_LT(threads.size(), 1000u);
  EXPECT_EQ(shell::thread_name(), "<unnamed>");
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(WorkerPool, IdleWorkersEnd) {
  const size_t before = thread_count();
  {
    shell::WorkerPool pool("test", std::chrono::milliseconds(20));
    std::latch started(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i)
      pool.run([&] {
        started.count_down();
        release.wait();
      });
    started.wait();
    EXPECT_EQ(thread_count(), before + 4);
    release.count_down();
    for (int i = 0; i < 100 && thread_count() > before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(thread_count(), before);
}
