// The fatal-error path: `fatal`, `guard` and uncaught exceptions end the process with a
// "panic" line, a "panic" crash item with a symbolised backtrace, and no "running" marker.
// Each case dies in a forked child; the parent reads what it left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"
#include "diagnostics_support.h"
#include "shell/app.h"
#include "shell/worker_pool.h"

namespace {

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::names_in;
using testing_support::slurp;
using testing_support::TempDir;

// Sets both the soft and the hard core limit to zero, so the deliberate SIGABRT in each death-test
// child leaves no core file; with the hard limit at zero the child cannot raise it again.
void no_core_file() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// `__LINE__ + 1` is the line of the `fatal` call just below; the item's "At:" line and the
// backtrace are compared with it, so the two lines must stay next to each other.
constexpr int kFatalCallLine = __LINE__ + 1;
// noinline keeps this as a frame of its own, whose name the test looks for in the symbolised
// backtrace before the test body's name.
[[gnu::noinline]] void fail_deep_inside(const std::string& message) { diagnostics::fatal(message); }

// noinline so the captured text has this function's own frame, which the Backtrace test searches
// for by name.
[[gnu::noinline]] std::string backtrace_from_here() { return diagnostics::capture_backtrace(0); }

// Three calls deep, then a throw.
constexpr int kThrowLine = __LINE__ + 1;
// The throw statement is on the line `kThrowLine` names; reports must point here even though the
// stack unwinds before the boundary that catches it reports anything.
[[gnu::noinline]] void third_call(const char* what) { throw std::runtime_error(what); }
[[gnu::noinline]] void second_call(const char* what) {
  third_call(what);
  asm volatile("");  // keeps the call from becoming a jump
}
// With the two callers below, each kept as a frame, the backtrace must list third_call,
// second_call and first_call in that order, innermost first.
[[gnu::noinline]] void first_call(const char* what) {
  second_call(what);
  asm volatile("");
}
// The standard library throws from within its own code.
constexpr int kLibraryCallLine = __LINE__ + 1;
// `at(size())` is always one past the end, so `at` throws std::out_of_range from inside the
// library; the report must still name this line, not a library one.
[[gnu::noinline]] int past_the_end(const std::vector<int>& v) { return v.at(v.size()); }

// Each test gets its own TempDir; the record lives in data/diagnostics, and home is a separate
// folder so that paths under it can be shown as "~".
class Fatal : public ::testing::Test {
 protected:
  fs::path data() const { return t.path / "data"; }
  fs::path dir() const { return data() / "diagnostics"; }
  fs::path home() const { return t.path / "home"; }
  // Runs inside the forked child. HOME is set before `init` so that paths under it are written as
  // "~", which the first test checks in the item's activity.
  void start_child() {
    no_core_file();
    setenv("HOME", home().c_str(), 1);
    diagnostics::init(data());
  }
  // The one "panic" item's lines.
  std::vector<std::string> panic_item() {
    const auto names = names_in(dir() / "crashes");
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return {};
    EXPECT_TRUE(names[0].starts_with("panic-")) << names[0];
    return lines_of(slurp(dir() / "crashes" / names[0]));
  }
  TempDir t;
};

TEST_F(Fatal, WritesItemLogsLineRemovesMarkerAndAborts) {
  // ASSERT_EXIT runs the block in a forked child; "boom" must match the child's standard error, so
  // `fatal` has to print the message there before aborting.
  ASSERT_EXIT(
      {
        start_child();
        diagnostics::log("files", "opened " + home().string() + "/x.mp4");
        fail_deep_inside("boom\nsecond line");
      },
      ::testing::KilledBySignal(SIGABRT), "boom");
  // The child's files stay on disk after it dies, so the parent reads the record the child left in
  // the shared temporary folder.
  EXPECT_FALSE(fs::exists(dir() / "running"));
  const auto item = panic_item();
  // Header, panic line, second message line, At, Thread, Time, a blank line and "Backtrace:" make
  // eight lines, before the frames and the activity block.
  ASSERT_GE(item.size(), 12u);
  const std::string file = __FILE__;
  EXPECT_EQ(item[0], "Velmora 0.1.12 on linux x86_64");
  EXPECT_EQ(item[1], "Panic: boom");
  EXPECT_EQ(item[2], "second line");  // the item keeps the message's line breaks
  // The file path is escaped for every regex metacharacter so it is matched literally; only the
  // line number after the colon is captured.
  const std::regex at("At: " + std::regex_replace(file, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      R"(:(\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(item[3], m, at)) << item[3];
  EXPECT_EQ(m[1].str(), std::to_string(kFatalCallLine));
  EXPECT_EQ(item[4], "Thread: main");
  EXPECT_TRUE(std::regex_match(item[5], std::regex(R"(Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ)"))) << item[5];
  EXPECT_EQ(item[6], "");
  EXPECT_EQ(item[7], "Backtrace:");
  // The file is read again as one text to cut out the backtrace: it starts 11 bytes after
  // "Backtrace:\n" (10 characters plus the line feed) and ends where the blank line before "Last
  // activity:" begins.
  const std::string text = slurp(dir() / "crashes" / names_in(dir() / "crashes")[0]);
  const size_t activity = text.find("\n\nLast activity:\n");
  ASSERT_NE(activity, std::string::npos);
  const std::string backtrace =
      text.substr(text.find("Backtrace:\n") + 11, activity - text.find("Backtrace:\n") - 11);
  // Frames are numbered from 0 and indented with spaces.
  EXPECT_TRUE(std::regex_search(backtrace, std::regex(R"(^ +0: )"))) << backtrace;
  EXPECT_NE(backtrace.find("fail_deep_inside"), std::string::npos) << backtrace;
  // The frame of the `fatal` call resolves to this file and the same line as the item's "At:"
  // line.
  EXPECT_NE(backtrace.find("at " + file + ":" + m[1].str()), std::string::npos) << backtrace;
  // Innermost first: the failing function comes before the test body that called it.
  EXPECT_LT(backtrace.find("fail_deep_inside"), backtrace.find("WritesItemLogsLineRemovesMarkerAndAborts"));

  // 17 skips "\n\nLast activity:\n": two line feeds, 14 characters, one line feed.
  const std::string tail = text.substr(activity + 17);
  // The home folder set before `init` is replaced by "~" in the logged path.
  EXPECT_NE(tail.find("[files] opened ~/x.mp4"), std::string::npos) << tail;
  // In the log line the message's line feed is dropped ("boom" and "second line" run together),
  // while the item kept it; location and thread name follow.
  const std::string panic_line = "[panic] boomsecond line at " + file + ":" + m[1].str() + " (thread main)";
  EXPECT_NE(tail.find(panic_line), std::string::npos) << tail;
  // The panic line must be the last line of app.log, so nothing else is written to the log after
  // it.
  const auto log = lines_of(slurp(dir() / "app.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().ends_with(panic_line)) << log.back();

  // The next start finds no marker: the panic is reported once, by its own item.
  ASSERT_EXIT(
      {
        start_child();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Still one item: the second start found no "running" marker, so it added no "unclean" item of
  // its own.
  EXPECT_EQ(names_in(dir() / "crashes").size(), 1u);
  // The summary of the pending items is the panic item's "Panic:" line.
  const auto summary = diagnostics::pending_summary(diagnostics::own_items(dir()));
  EXPECT_EQ(summary["summary"], "Panic: boom");
}

// The guard catches the throw on the thread and ends the process there, so `join` never returns; a
// guard that returned or let the exception escape differently would reach `_Exit(0)` and fail the
// exit check.
TEST_F(Fatal, GuardOnANamedThread) {
  ASSERT_EXIT(
      {
        start_child();
        std::thread([] {
          shell::set_thread_name("worker");
          diagnostics::guard([] { throw std::runtime_error("bad state"); });
        }).join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "bad state");
  const auto item = panic_item();
  ASSERT_GE(item.size(), 5u);
  // The message has one line here, so "At:" and "Thread:" sit one place earlier than in the first
  // test.
  EXPECT_EQ(item[1], "Panic: bad state");
  EXPECT_TRUE(item[2].starts_with("At: " + std::string(__FILE__) + ":")) << item[2];
  EXPECT_EQ(item[3], "Thread: worker");
  EXPECT_FALSE(fs::exists(dir() / "running"));
}

// An exception leaving a plain std::thread ends in std::terminate; the hook turns it into a panic
// item. A std::exception gives its what(), a thrown C string gives its text, and any other value
// gives just "panic".
TEST_F(Fatal, UncaughtExceptionsReachTheHook) {
  struct Case {
    const char* what;
    void (*thrower)();
    const char* message;
  } cases[] = {
      {"std::exception", [] { throw std::logic_error("escaped"); }, "escaped"},
      {"not text", [] { throw 42; }, "panic"},
      {"text", [] { throw "plain text"; }, "plain text"},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    // Swapping in a fresh path points `dir()` at a new folder for each case; swapping back at the
    // end lets each TempDir remove the folder it made.
    std::swap(t.path, fresh.path);  // each case in its own folder
    ASSERT_EXIT(
        {
          start_child();
          std::thread(c.thrower).join();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), c.message);
    const auto item = panic_item();
    ASSERT_GE(item.size(), 4u) << c.what;
    EXPECT_EQ(item[1], std::string("Panic: ") + c.message) << c.what;
    // These threads never set a name, so the item says "unnamed".
    EXPECT_EQ(item[3], "Thread: unnamed") << c.what;
    std::swap(t.path, fresh.path);
  }
}

// Callback boundaries catch what escapes and end the process there, long after the stack has
// unwound: the item still names the place that threw and shows the frames that led to it.
TEST_F(Fatal, ExceptionsAreReportedWhereTheyWereThrown) {
  const std::string file = __FILE__;
  struct Case {
    const char* what;
    void (*body)();
    std::string message;
    std::string thread;
    int line;
    // Matched in this order by the loop below, each found after the previous one.
    std::vector<std::string> frames;  // innermost first
  };
  const Case cases[] = {
      {"on a worker, through the pool's boundary",
       [] {
         // The promise is never set, so only the abort from the pool's boundary can end this
         // child; if `run` reports failure the body returns and the child exits with 0, which
         // fails ASSERT_EXIT.
         shell::WorkerPool pool("worker");
         std::promise<void> never;
         if (pool.run([] {
               shell::set_thread_name("worker");
               first_call("deep on a worker");
             }))
           never.get_future().wait();
       },
       "deep on a worker",
       "worker",
       kThrowLine,
       {"third_call", "second_call", "first_call"}},
      {"on the main thread, through a callback's guard",
       [] { diagnostics::guard([] { first_call("deep on main"); }); },
       "deep on main",
       "main",
       kThrowLine,
       {"third_call", "second_call", "first_call"}},
      {"inside the standard library",
       [] { diagnostics::guard([] {
              // The expected message is libstdc++'s text for this `at` failure: index 2 in a
              // vector of size 2.
              past_the_end(std::vector<int>{1, 2});
            }); },
       "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)",
       "main",
       kLibraryCallLine,
       {"past_the_end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    std::swap(t.path, fresh.path);  // each case in its own folder
    ASSERT_EXIT(
        {
          start_child();
          c.body();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const auto item = panic_item();
    ASSERT_GE(item.size(), 8u);
    EXPECT_EQ(item[1], "Panic: " + c.message);
    // "At:" names the throw site, not the guard or pool boundary that caught the exception after
    // the stack had unwound.
    EXPECT_EQ(item[2], "At: " + file + ":" + std::to_string(c.line));
    EXPECT_EQ(item[3], "Thread: " + c.thread);
    const std::string text = slurp(dir() / "crashes" / names_in(dir() / "crashes")[0]);
    // The backtrace text runs from "Backtrace:" to the end of the item, activity included.
    const std::string backtrace = text.substr(text.find("Backtrace:\n"));
    size_t at = 0;
    for (const auto& frame : c.frames) {
      // Searching from the previous match enforces the order; on a miss the position is kept so
      // the frames after it are still checked.
      const size_t found = backtrace.find(frame, at);
      EXPECT_NE(found, std::string::npos) << frame << " in order in\n" << backtrace;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(backtrace.find("at " + file + ":" + std::to_string(c.line)), std::string::npos) << backtrace;
    std::swap(t.path, fresh.path);
  }
}

// Without `init` there is no record to write to; `fatal` must still print the message to standard
// error and abort.
TEST_F(Fatal, BeforeInitOnlyReportsOnStandardError) {
  ASSERT_EXIT(
      {
        no_core_file();
        diagnostics::fatal("too early");
      },
      ::testing::KilledBySignal(SIGABRT), "too early");
}

// `guard` returns the callable's result unchanged and runs it exactly once when nothing is thrown.
TEST(Guard, PassesResultsThrough) {
  EXPECT_EQ(diagnostics::guard([] { return 7; }), 7);
  int calls = 0;
  diagnostics::guard([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

// Runs in the test process itself: symbolising needs no record, only the binary's own symbols.
TEST(Backtrace, NamesFunctionFileAndLine) {
  const std::string text = backtrace_from_here();
  EXPECT_NE(text.find("backtrace_from_here"), std::string::npos) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(at .*diagnostics_fatal_test\.cpp:\d+)"))) << text;
}

}  // namespace
