// The diagnostics log: line form, rollover, reopening, tail, crash items, page loads and the
// unclean-exit check. Tests that need the process's once-only record run `init` in a forked
// child (ASSERT_EXIT), so this process never fills it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "command_support.h"
#include "core/app_state.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "pipe_in_place.h"

namespace {

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::names_in;
using testing_support::run_command;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

// A log line: a UTC timestamp ending in "Z", a tag in brackets (which cannot hold "]"), then the
// message.
const std::regex kLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[([^\]]*)\] (.*))");

// The tag and message of each line of a log text.
std::vector<std::pair<std::string, std::string>> entries(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& line : lines_of(log)) {
    std::smatch m;
    // Lines in another form, such as a test's filler, are kept with the tag "?" so callers can
    // skip them.
    if (std::regex_match(line, m, kLine))
      out.emplace_back(m[1], m[2]);
    else
      out.emplace_back("?", line);
  }
  return out;
}

// Only the permission bits; if stat fails, st stays zeroed and this returns 0, which fails every
// mode check.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// With the home "/Users/ann", the logged path becomes "~/a.mp4" and the message's line feed is
// dropped, so one call always makes one line.
TEST(Log, LineFormAndPrivateFiles) {
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::string("/Users/ann"));
  diagnostics::log_to(*d, "files", "picked /Users/ann/a.mp4\nnext");
  const std::string log = slurp(d->dir / "app.log");
  EXPECT_TRUE(
      std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[files\] picked ~/a\.mp4next\n)")))
      << log;
  EXPECT_EQ(mode_of(d->dir), 0700u);
  EXPECT_EQ(mode_of(d->dir / "crashes"), 0700u);
  EXPECT_EQ(mode_of(d->dir / "app.log"), 0600u);
  auto item = diagnostics::write_item(*d, "unclean", "x");
  ASSERT_TRUE(item);
  EXPECT_EQ(mode_of(*item), 0600u);
}

// 524,288 bytes is 512 KiB. A file of exactly that size still takes the line; only a larger one is
// moved to app.log.1, replacing the older generation, and the line starts a new app.log.
TEST(Log, RolloverOnlyBeyond512KiB) {
  struct Case {
    size_t size;
    bool rolls;
  } cases[] = {{524'287, false}, {524'288, false}, {524'289, true}, {600'000, true}};
  for (const auto& c : cases) {
    TempDir t;
    auto d = diagnostics::open_record(t.path / "data", std::nullopt);
    const std::string old(c.size, 'x');
    spit(d->dir / "app.log", old);  // the record's open file sees the new size
    // A known older generation shows whether app.log.1 was replaced or left alone.
    spit(d->dir / "app.log.1", "older generation\n");
    diagnostics::log_to(*d, "app", "next");
    const std::string log = slurp(d->dir / "app.log");
    if (c.rolls) {
      EXPECT_EQ(slurp(d->dir / "app.log.1"), old) << c.size;
      EXPECT_EQ(entries(log), (decltype(entries(log)){{"app", "next"}})) << c.size;
      // After a rollover the record writes to the new app.log, not to the renamed file it had
      // open.
      diagnostics::log_to(*d, "app", "after");  // the reopened file takes further lines
      EXPECT_EQ(entries(slurp(d->dir / "app.log")).size(), 2u);
    } else {
      EXPECT_EQ(slurp(d->dir / "app.log.1"), "older generation\n") << c.size;
      ASSERT_GT(log.size(), c.size);
      EXPECT_EQ(log.substr(0, c.size), old) << c.size;
      // Without a rollover the line is appended right after the existing bytes.
      EXPECT_EQ(entries(log.substr(c.size)), (decltype(entries(log)){{"app", "next"}})) << c.size;
    }
  }
}

TEST(Log, FailedOpenIsRetriedOnTheNextLine) {
  TempDir t;
  // A plain file where the diagnostics folder belongs makes the folder, and so the log, impossible
  // to open.
  spit(t.path / "data" / "diagnostics", "a file where the folder belongs");
  auto d = diagnostics::open_record(t.path / "data", std::nullopt);
  EXPECT_EQ(d->log_fd, -1);
  diagnostics::log_to(*d, "app", "lost");  // dropped, nothing thrown
  fs::remove(t.path / "data" / "diagnostics");
  fs::create_directory(t.path / "data" / "diagnostics");
  // Once the folder exists, the next line reopens the log; the line written while it was missing
  // is not kept.
  diagnostics::log_to(*d, "app", "kept");
  EXPECT_EQ(entries(slurp(d->dir / "app.log")), (decltype(entries("")){{"app", "kept"}}));
}

TEST(Log, ConcurrentLinesNeverInterleaveAcrossRollover) {
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::nullopt);
  // 524,001 bytes is 287 under the limit. Each thread's line is about 528 bytes (20 for the time,
  // "[tN]", 500 of filler, the index and a line feed), so the first line is appended and the
  // second one triggers the only rollover.
  spit(d->dir / "app.log", std::string(524'000, 'x') + "\n");
  const std::string filler(500, 'm');
  std::vector<std::thread> threads;
  for (int th = 0; th < 8; ++th) {
    threads.emplace_back([&, th] {
      for (int i = 0; i < 100; ++i)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 misreads "text" + std::string at -O2 and above
        diagnostics::log_to(*d, "t" + std::to_string(th), filler + std::to_string(i));
#pragma GCC diagnostic pop
    });
  }
  for (auto& th : threads) th.join();
  // Every tag and index must appear exactly once over both files and every message must start with
  // the whole filler; a line split or mixed with another thread's fails one of these.
  std::set<std::string> seen;
  for (const char* name : {"app.log.1", "app.log"}) {
    for (const auto& [tag, message] : entries(slurp(d->dir / name))) {
      if (tag == "?") continue;  // the filler line
      ASSERT_EQ(message.substr(0, 500), filler);
      EXPECT_TRUE(seen.insert(tag + "/" + message.substr(500)).second);
    }
  }
  // 800 lines of about 528 bytes stay below 512 KiB in the new file, so there is no second
  // rollover.
  EXPECT_EQ(seen.size(), 800u);  // about 420 KiB after the rollover: no second one
  EXPECT_FALSE(fs::exists(d->dir / "app.log.2"));
}

TEST(Tail, CutsAtALineStart) {
  TempDir t;
  const fs::path file = t.path / "log";
  spit(file, "first line\nsecond line\nthird");  // 28 bytes
  struct Case {
    uint64_t n;
    std::string expected;
  } cases[] = {
      {100, "first line\nsecond line\nthird"},  // whole file, first line included
      {28, "first line\nsecond line\nthird"},
      {27, "second line\nthird"},  // cut inside the first line: it goes
      {18, "second line\nthird"},  // cut just after a line feed: only that line feed goes
      {17, "third"},               // a cut file always loses its first (possibly whole) line
      {4, "hird"},                 // no line feed in the tail: it comes whole
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::tail(file, c.n), c.expected) << c.n;
  // A missing file gives an empty tail, not an error.
  EXPECT_EQ(diagnostics::tail(t.path / "missing", 100), "");
  spit(file, "ok\xff\n");
  // An invalid UTF-8 byte is replaced by U+FFFD, so the tail is always valid text.
  EXPECT_EQ(diagnostics::tail(file, 100), "ok\ufffd\n");
}

// Thirty items of one kind written in a tight loop can share a millisecond; each must still get
// its own "webview-<digits>.txt" file and keep its own text, with the home folder shown as "~".
TEST(CrashItems, SameKindSameMillisecondNeverReplaces) {
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::string("/Users/ann"));
  std::set<fs::path> paths;
  for (int i = 0; i < 30; ++i) {
    auto p = diagnostics::write_item(*d, "webview", "item " + std::to_string(i) + " /Users/ann/Movies");
    ASSERT_TRUE(p);
    paths.insert(*p);
  }
  EXPECT_EQ(paths.size(), 30u);
  std::set<std::string> texts;
  for (const auto& p : paths) {
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(webview-\d+\.txt)"))) << p;
    texts.insert(slurp(p));
  }
  EXPECT_EQ(texts.size(), 30u);
  EXPECT_TRUE(texts.count("item 0 ~/Movies"));
}

TEST(CrashItems, RecreatesAMissingCrashFolder) {
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::nullopt);
  // Removes the whole diagnostics folder; `write_item` must make the missing folders again.
  fs::remove_all(d->dir);
  EXPECT_TRUE(diagnostics::write_item(*d, "panic", "x"));
}

// The first unasked load is logged as "page loaded" and an asked one as "page reloaded"; a later
// unasked load counts as the web content restarting, is logged, and writes one item with the
// recent log lines. `loads` counts every call.
TEST(PageLoads, FirstLoadThenReloads) {
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::string("/Users/ann"));
  std::atomic<uint32_t> loads{0};
  diagnostics::log_to(*d, "files", "opened /Users/ann/x.mp4");
  diagnostics::page_loaded(d.get(), loads, false);
  EXPECT_TRUE(names_in(d->dir / "crashes").empty());
  diagnostics::page_loaded(d.get(), loads, true);
  EXPECT_TRUE(names_in(d->dir / "crashes").empty());
  diagnostics::page_loaded(d.get(), loads, false);
  EXPECT_EQ(loads.load(), 3u);

  const auto log = entries(slurp(d->dir / "app.log"));
  // The "files" line, then one "webview" line for each of the three loads.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], std::make_pair(std::string("webview"), std::string("page loaded")));
  EXPECT_EQ(log[2], std::make_pair(std::string("webview"), std::string("page reloaded")));
  EXPECT_EQ(log[3],
            std::make_pair(std::string("webview"), std::string("window content restarted unexpectedly")));

  const auto items = names_in(d->dir / "crashes");
  ASSERT_EQ(items.size(), 1u);
  const auto text = lines_of(slurp(d->dir / "crashes" / items[0]));
  ASSERT_GE(text.size(), 8u);
  EXPECT_EQ(text[0],
            "The window's web content restarted while Velmora was open (the WebKit content process "
            "ended, often from running out of memory).");
  EXPECT_TRUE(std::regex_match(text[1], std::regex(R"(Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(text[2], "");
  EXPECT_EQ(text[3], "Last activity:");
  EXPECT_NE(text[4].find("opened ~/x.mp4"), std::string::npos);
  EXPECT_NE(text.back().find("window content restarted unexpectedly"), std::string::npos);
}

// An unasked load right after the watchdog ended the web content names that cause; the one
// after it, with no end between, is the content process's own end again.
TEST(PageLoads, AnEndOfTheWatchdogNamesItsCause) {
  // `web_content_ended` records the end in `ended`; the next unasked load then names the watchdog
  // as the cause (38,400 ms shown as "38 s"). The third load has no end before it, so it is the
  // ordinary restart item.
  TempDir t;
  auto d = diagnostics::open_record(t.path / "data", std::nullopt);
  std::atomic<uint32_t> loads{0};
  std::atomic<int64_t> ended{-1};
  diagnostics::page_loaded(d.get(), loads, false, &ended);
  diagnostics::web_content_ended(d.get(), ended, std::chrono::milliseconds(38'400));
  diagnostics::page_loaded(d.get(), loads, false, &ended);
  diagnostics::page_loaded(d.get(), loads, false, &ended);

  const auto log = entries(slurp(d->dir / "app.log"));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1],
            std::make_pair(
                std::string("webview"),
                std::string("window content stopped answering for 38 s; ended it to show the page again")));
  auto items = names_in(d->dir / "crashes");
  ASSERT_EQ(items.size(), 2u);
  // Sorting the names is taken to put the watchdog's item first.
  std::sort(items.begin(), items.end());
  EXPECT_EQ(
      lines_of(slurp(d->dir / "crashes" / items[0]))[0],
      "The window stopped answering for 38 s, so Velmora ended its web content and showed the page again.");
  EXPECT_EQ(lines_of(slurp(d->dir / "crashes" / items[1]))[0],
            "The window's web content restarted while Velmora was open (the WebKit content process "
            "ended, often from running out of memory).");
}

// Without a record only the counter moves; nothing is logged or written.
TEST(PageLoads, BeforeInitOnlyCounts) {
  std::atomic<uint32_t> loads{0};
  diagnostics::page_loaded(nullptr, loads, false);
  diagnostics::page_loaded(nullptr, loads, false);
  EXPECT_EQ(loads.load(), 2u);
}

// `start` turns a "running" marker into one "unclean" item, its text trimmed on the "That
// session:" line, unless the marker is not UTF-8. An empty marker still gives an item. It then
// writes a new marker with this pid and logs the start line.
TEST(UncleanExit, MarkerBecomesOneItem) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // nothing: no marker left behind
    bool item;
  } cases[] = {
      {"normal quit", std::nullopt, false},
      {"forced quit", "  started 2025-01-31 14:05:09Z version 0.1.12 pid 4242\n", true},
      {"marker not UTF-8", "started \xff\xfe", false},
      {"empty marker", "", true},
  };
  for (const auto& c : cases) {
    TempDir t;
    auto d = diagnostics::open_record(t.path / "data", std::nullopt);
    diagnostics::log_to(*d, "app", "quit");
    if (c.marker) spit(d->dir / "running", *c.marker);
    diagnostics::start(*d);

    const auto items = names_in(d->dir / "crashes");
    ASSERT_EQ(items.size(), c.item ? 1u : 0u) << c.what;
    const std::string marker = slurp(d->dir / "running");
    EXPECT_TRUE(std::regex_match(
        marker, std::regex(R"(started \d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ version 0\.1\.12 pid )" +
                           std::to_string(getpid()))))
        << marker;
    const auto log = entries(slurp(d->dir / "app.log"));
    EXPECT_EQ(log.back(),
              std::make_pair(std::string("app"), std::string("start version 0.1.12 linux x86_64")));
    if (!c.item) continue;
    EXPECT_TRUE(items[0].starts_with("unclean-")) << items[0];
    const auto text = lines_of(slurp(d->dir / "crashes" / items[0]));
    ASSERT_EQ(text.size(), 5u) << c.what;
    EXPECT_EQ(text[0],
              "Velmora closed without quitting normally (crash, force quit, or the system ended it).");
    EXPECT_EQ(
        text[1],
        "That session: " +
            std::string(c.marker->empty() ? "" : "started 2025-01-31 14:05:09Z version 0.1.12 pid 4242"));
    EXPECT_EQ(text[2], "");
    EXPECT_EQ(text[3], "Last activity:");
    // The item's one activity line is the log's last line before the start, the earlier process's
    // "quit".
    EXPECT_NE(text[4].find("[app] quit"), std::string::npos);  // the earlier process's last line
  }
}

// The start writes the log and the marker on the main thread: named pipes in their places
// must not stall it.
TEST(UncleanExit, NamedPipesInPlaceOfTheLogAndMarkerDoNotStallTheStart) {
  TempDir t;
  const fs::path dir = t.path / "data" / "diagnostics";
  // The folders are made first so a FIFO can take the marker's place.
  diagnostics::make_diag_dirs(dir);
  ASSERT_EQ(::mkfifo((dir / "running").c_str(), 0600), 0);
  // The helper puts a pipe in the log's place; the start, the log line and the tail must all
  // return, and the tail of a pipe is empty.
  EXPECT_TRUE(testing_support::returns_despite_pipe(dir / "app.log", [&] {
    auto d = diagnostics::open_record(t.path / "data", std::nullopt);
    diagnostics::start(*d);
    diagnostics::log_to(*d, "files", "still here");
    EXPECT_EQ(diagnostics::tail(dir / "app.log", 100), "");
  }));
}

// Whole processes, each a forked child with a fresh record.
class Process : public ::testing::Test {
 protected:
  // Each call is a separate forked process over the same folder, so a later run sees what an
  // earlier one left; `_Exit` skips exit handlers and static destructors, as a forced quit would.
  void run(bool quit_normally) {
    ASSERT_EXIT(
        {
          setenv("HOME", (t.path / "home").c_str(), 1);
          diagnostics::init(data());
          diagnostics::log("files", "work of pid " + std::to_string(getpid()));
          if (quit_normally) diagnostics::clean_exit();
          std::_Exit(0);  // a forced quit runs nothing more
        },
        ::testing::ExitedWithCode(0), "");
  }
  fs::path data() const { return t.path / "data"; }
  fs::path dir() const { return data() / "diagnostics"; }
  TempDir t;
};

TEST_F(Process, ForcedQuitThenStartWritesOneItemThenMarkerThenStartLine) {
  // The first run leaves its marker behind, but nothing yet turns it into an item.
  run(false);
  const std::string first_marker = slurp(dir() / "running");
  ASSERT_FALSE(first_marker.empty());
  EXPECT_TRUE(names_in(dir() / "crashes").empty());

  run(false);
  const auto items = names_in(dir() / "crashes");
  ASSERT_EQ(items.size(), 1u);
  const fs::path item = dir() / "crashes" / items[0];
  const auto text = lines_of(slurp(item));
  ASSERT_GE(text.size(), 5u);
  EXPECT_EQ(text[1], "That session: " + first_marker);
  // The tail ends with the earlier process's last line, before the new start line.
  const auto first_pid = first_marker.substr(first_marker.rfind(' ') + 1);
  EXPECT_NE(text.back().find("work of pid " + first_pid), std::string::npos) << text.back();

  const std::string second_marker = slurp(dir() / "running");
  EXPECT_NE(second_marker, first_marker);
  const auto log = entries(slurp(dir() / "app.log"));
  // Start and work lines of each process: four in all.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].second, "start version 0.1.12 linux x86_64");
  EXPECT_EQ(log[3].second, "work of pid " + second_marker.substr(second_marker.rfind(' ') + 1));

  struct stat a {
  }, b{};
  stat(item.c_str(), &a);
  stat((dir() / "running").c_str(), &b);
  // The item's modification time is no later than the new marker's, so the item is written before
  // the marker is replaced.
  EXPECT_LE(a.st_mtim.tv_sec * 1'000'000'000LL + a.st_mtim.tv_nsec,
            b.st_mtim.tv_sec * 1'000'000'000LL + b.st_mtim.tv_nsec);
}

TEST_F(Process, NormalQuitLeavesNoMarkerAndNoItem) {
  // `clean_exit` removes the marker and logs "quit", so each process adds three lines (start,
  // work, quit) and no item is written.
  run(true);
  EXPECT_FALSE(fs::exists(dir() / "running"));
  run(true);
  EXPECT_TRUE(names_in(dir() / "crashes").empty());
  const auto log = entries(slurp(dir() / "app.log"));
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[2], std::make_pair(std::string("app"), std::string("quit")));
  EXPECT_EQ(log[5], std::make_pair(std::string("app"), std::string("quit")));
}

// The second `init` must be ignored: exit code 1 means it made the other folder, 2 means sending a
// report did not fail, and 0 means both checks passed.
TEST_F(Process, OnlyTheFirstInitCountsAndCommandsUseIt) {
  ASSERT_EXIT(
      {
        diagnostics::init(data());
        diagnostics::init(t.path / "other");
        testing_support::TestApp app;
        auto state = std::make_shared<app::AppState>();
        app.app->state().manage(state);
        (void)run_command(*app.app, "diag_log", {{"tag", "my tag!"}, {"message", std::string(800, 'a')}});
        (void)run_command(*app.app, "page_loaded", {{"intentional", false}});
        (void)run_command(*app.app, "page_loaded", {{"intentional", false}});
        const bool sent_refused = !run_command(*app.app, "crash_report_send",
                                               {{"note", ""}, {"includeLog", false}, {"manual", false}})
                                       .has_value();
        std::_Exit(fs::exists(t.path / "other") ? 1 : !sent_refused ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto log = entries(slurp(dir() / "app.log"));
  ASSERT_EQ(log.size(), 4u);
  // The tag loses its space and "!", and the 800-character message is cut to 500.
  EXPECT_EQ(log[1], std::make_pair(std::string("mytag"), std::string(500, 'a')));
  EXPECT_EQ(log[2].second, "page loaded");
  EXPECT_EQ(log[3].second, "window content restarted unexpectedly");
  // The second unasked page load wrote the one item.
  EXPECT_EQ(names_in(dir() / "crashes").size(), 1u);
}

TEST(BeforeInit, NothingIsRecorded) {
  // This process never ran `init`; only forked children do, so there is no record.
  ASSERT_EQ(diagnostics::current(), nullptr);
  diagnostics::log("app", "nowhere");
  diagnostics::clean_exit();
  testing_support::TestApp app;
  // With no record, the commands return null, and the preview is of kind "manual" with no items
  // and an empty log.
  EXPECT_EQ(run_command(*app.app, "crash_report_pending").value(), shell::Json(nullptr));
  EXPECT_EQ(run_command(*app.app, "diag_log", {{"tag", "x"}, {"message", "y"}}).value(),
            shell::Json(nullptr));
  const auto preview =
      run_command(*app.app, "crash_report_preview", {{"note", "n"}, {"includeLog", true}, {"manual", true}})
          .value();
  EXPECT_EQ(preview["kind"], "manual");
  EXPECT_EQ(preview["items"], shell::Json::array());
  EXPECT_EQ(preview["log"], "");
}

}  // namespace
