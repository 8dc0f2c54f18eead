// A restart asked for by a task: the task waits until the program either starts again (and
// never hears back) or cannot be started, and then hears why while the program runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_platform.h"

namespace {

using namespace std::chrono_literals;

TEST(Restart, ATaskThatAskedHearsWhyTheProgramCouldNotStartAgain) {
  testing_support::TestApp t;
  for (const char* why : {"Exec format error", "Permission denied"}) {
    std::expected<void, std::string> answer;
    std::atomic<bool> returned{false};
    std::thread task([&] {
      shell::set_thread_name("task");
      answer = t.app->restart();
      returned = true;
    });
    for (int i = 0; i < 500 && !t.app->restart_requested(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(t.app->restart_requested());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned) << "the task waits for the loop to end";
    t.app->restart_failed(why);
    task.join();
    EXPECT_EQ(answer, std::unexpected(std::string(why)));
    EXPECT_FALSE(t.app->restart_requested()) << "the program runs on; its next quit is a plain one";
  }
  // On the main thread the request returns at once: the restart happens when the loop ends.
  shell::set_thread_name("main");
  EXPECT_TRUE(t.app->restart());
  EXPECT_TRUE(t.app->restart_requested());
}

// The event loop ends for a restart; when the program cannot start again, the task that asked
// hears why and the loop runs on until a plain quit.
TEST(Restart, TheLoopRunsOnWhenTheProgramCouldNotStartAgain) {
  testing_support::TestApp t;
  int loops = 0, ended = 0, starts = 0;
  std::expected<void, std::string> answer;
  std::thread task;
  t.app->run_loop(
      [&] {
        if (++loops > 1) return;  // a plain quit
        task = std::thread([&] {
          shell::set_thread_name("task");
          answer = t.app->restart();
        });
        // The loop ends once the restart has asked it to.
        while (!t.app->restart_requested()) std::this_thread::sleep_for(1ms);
      },
      [&] { ++ended; },
      [&] {
        ++starts;
        return std::string("Exec format error");
      });
  task.join();
  EXPECT_EQ(loops, 2);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(answer, std::unexpected(std::string("Exec format error")));
}

}  // namespace
