// Tasks never wait behind one another, nothing queued is lost, a task that cannot have a
// thread is refused, ordered lanes keep their order within a limit and start side by side beyond
// the number of cores, and naming threads leaves the process its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "shell/app.h"
#include "shell/worker_pool.h"
#include "threads_refused.h"

TEST(WorkerPool, BlockedJobsDoNotHoldBackNewOnes) {
  shell::WorkerPool pool("test");
  // Shared with the jobs: the workers outlive this test, and may still be leaving `wait`
  // when it returns.
  const auto release = std::make_shared<std::latch>(1);
  const auto blocked = std::make_shared<std::latch>(8);
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(pool.run([release, blocked] {
      blocked->count_down();
      release->wait();
    }));
  blocked->wait();  // eight jobs hold eight workers
  const auto ran = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(pool.run([ran] { ran->set_value(); }));
  EXPECT_EQ(ran->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release->count_down();
}

TEST(WorkerPool, EveryJobRunsOnceAndIdleWorkersAreReused) {
  shell::WorkerPool pool("test");
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    std::latch done(50);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(pool.run([&] {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        ++runs;
        done.count_down();
      }));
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
  // The first thread started has the runtime start helpers of its own (ThreadSanitizer's, say):
  // they are not the pool's.
  std::thread([] {}).join();
  const size_t before = thread_count();
  {
    shell::WorkerPool pool("test", std::chrono::milliseconds(20));
    std::latch started(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(pool.run([&] {
        started.count_down();
        release.wait();
      }));
    started.wait();
    EXPECT_EQ(thread_count(), before + 4);
    release.count_down();
    for (int i = 0; i < 100 && thread_count() > before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(thread_count(), before);
}

// Jobs of one lane run one at a time in the order given; other lanes go ahead beside a lane
// that waits, but never more at once than the limit.
TEST(OrderedLanes, EachLaneInOrderOthersBesideItUpToTheLimit) {
  shell::OrderedLanes lanes("test", 2);
  std::mutex mutex;
  std::vector<std::string> ran;
  int running = 0;
  int most = 0;
  std::latch a_started(1), b_started(1), release_a(1), release_b(1), c_done(1), a2_done(1);
  const auto job = [&](std::string name, std::latch* started, std::latch* release, std::latch* done) {
    return [&, name, started, release, done] {
      {
        std::lock_guard lock(mutex);
        ran.push_back(name);
        most = std::max(most, ++running);
      }
      if (started) started->count_down();
      if (release) release->wait();
      {
        std::lock_guard lock(mutex);
        --running;
      }
      if (done) done->count_down();
    };
  };
  ASSERT_TRUE(lanes.run("a", job("a1", &a_started, &release_a, nullptr)));
  a_started.wait();
  ASSERT_TRUE(lanes.run("a", job("a2", nullptr, nullptr, &a2_done)));
  ASSERT_TRUE(lanes.run("b", job("b1", &b_started, &release_b, nullptr)));
  ASSERT_TRUE(lanes.run("c", job("c1", nullptr, nullptr, &c_done)));
  b_started.wait();
  // Both threads are held: c1 (and a2, behind a1) wait, however long this looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1"}));
  }
  release_b.count_down();
  c_done.wait();
  release_a.count_down();
  a2_done.wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "c1", "a2"}));
  EXPECT_EQ(most, 2);
}

// Camera starts mostly wait on the network and a child process: more lanes than cores start at
// once, each keeps its own order, and a lane whose job blocks holds no other back.
TEST(OrderedLanes, MoreLanesThanCoresStartAtOnceEachInOrder) {
  shell::App app(std::make_unique<testing_support::FakePlatform>(
                     std::make_shared<testing_support::FakePlatform::Shared>()),
                 "", "");
  const int lanes = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency())) + 2;
  // Shared with the jobs: the lanes' threads outlive this test.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool gave_up = false;  // the starts were not all under way at once
    bool release = false;
    std::map<std::string, std::vector<std::string>> ran;
  };
  const auto seen = std::make_shared<Seen>();
  const auto note = [seen](const std::string& lane, const std::string& what) {
    std::lock_guard lock(seen->mutex);
    seen->ran[lane].push_back(what);
    seen->changed.notify_all();
  };
  // A lane whose start does not return until the end; its stop waits behind it.
  ASSERT_TRUE(app.run_in_order("blocked", [seen, note] {
    note("blocked", "start");
    std::unique_lock lock(seen->mutex);
    seen->changed.wait(lock, [&] { return seen->release; });
  }));
  ASSERT_TRUE(app.run_in_order("blocked", [note] { note("blocked", "stop"); }));
  for (int i = 0; i < lanes; ++i) {
    const std::string lane = "camera-" + std::to_string(i);
    // Each start ends only once every start is under way (or another has given up on that).
    ASSERT_TRUE(app.run_in_order(lane, [seen, note, lane, lanes] {
      {
        std::unique_lock lock(seen->mutex);
        ++seen->started;
        seen->changed.notify_all();
        if (!seen->changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return seen->started == lanes || seen->gave_up; }))
          seen->gave_up = true;
        seen->changed.notify_all();
      }
      note(lane, "start");
    }));
    ASSERT_TRUE(app.run_in_order(lane, [note, lane] { note(lane, "stop"); }));
  }
  const auto all_ran = [&](size_t lane_jobs, size_t blocked_jobs) {
    std::unique_lock lock(seen->mutex);
    return seen->changed.wait_for(lock, std::chrono::seconds(60), [&] {
      if (seen->ran["blocked"].size() != blocked_jobs) return false;
      for (int i = 0; i < lanes; ++i)
        if (seen->ran["camera-" + std::to_string(i)].size() != lane_jobs) return false;
      return true;
    });
  };
  EXPECT_TRUE(all_ran(2, 1));
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->gave_up);
    EXPECT_EQ(seen->started, lanes);
    for (int i = 0; i < lanes; ++i)
      EXPECT_EQ(seen->ran["camera-" + std::to_string(i)], (std::vector<std::string>{"start", "stop"})) << i;
    EXPECT_EQ(seen->ran["blocked"], (std::vector<std::string>{"start"}));
    seen->release = true;
    seen->changed.notify_all();
  }
  EXPECT_TRUE(all_ran(2, 2));
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->ran["blocked"], (std::vector<std::string>{"start", "stop"}));
}

// Runs one job while the system refuses another thread, then one after; exits 0 when the
// first was refused (its captures released) and the second ran.
[[noreturn]] void refuse_then_recover() {
  shell::WorkerPool pool("test");
  auto held = std::make_shared<int>(0);
  bool taken = true;
  {
    const testing_support::ThreadsRefused refused;
    taken = pool.run([held] {});
  }
  const bool released = held.use_count() == 1;
  std::promise<void> ran;
  const bool later = pool.run([&] { ran.set_value(); });
  if (later) ran.get_future().wait();
  std::_Exit(!taken && released && later ? 0 : 1);
}

// When the system refuses another thread, the job is refused instead of ending the process,
// and the pool works again once threads can be had.
TEST(WorkerPoolDeathTest, AJobWithoutAThreadIsRefusedNotFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refuse_then_recover(), ::testing::ExitedWithCode(0), "");
}

// The main thread's name is the process's: naming it must not rename the process.
TEST(ThreadNames, TheMainThreadKeepsTheProcessName) {
  const auto comm = [](const std::string& path) {
    std::ifstream in(path);
    std::string name;
    std::getline(in, name);
    return name;
  };
  const std::string process = comm("/proc/self/comm");
  shell::set_thread_name("main");
  EXPECT_EQ(shell::thread_name(), "main");
  EXPECT_EQ(comm("/proc/self/comm"), process);
  std::string worker;
  std::thread([&] {
    shell::set_thread_name("media-endpoint-loop");
    worker = comm("/proc/thread-self/comm");
  }).join();
  EXPECT_EQ(worker, "media-endpoint-");
}
