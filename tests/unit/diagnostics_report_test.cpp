// Crash-report collection: own items, the summary, the report with its budget, log and note,
// forgetting after a dismissal or a send, the macOS report scan and the system version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "diagnostics/internal.h"
#include "diagnostics_support.h"

namespace {

namespace fs = std::filesystem;
using diagnostics::Found;
using shell::Json;
using testing_support::names_in;
using testing_support::set_mtime_ms;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

constexpr uint64_t kBase = 1'738'000'000'000;  // a fixed time in 2025

// Fixture giving each test a fresh temporary directory and a record opened under its "data" folder
// with home "/Users/ann", so any item or log text holding that path should come back with "~" in
// its place. The member t is declared before d, so the directory exists when d is initialized.
struct Record {
  TempDir t;
  std::unique_ptr<diagnostics::Diag> d = diagnostics::open_record(t.path / "data", std::string("/Users/ann"));
  // Folder that own_items, collect and build read from, and where write_item and the deletions in
  // the Forgetting tests act.
  fs::path crashes() const { return d->dir / "crashes"; }
  // Writes one crash item and sets its modification time, because listing orders items by that
  // time and not by name.
  fs::path item(const std::string& name, const std::string& text, uint64_t at_ms) const {
    const fs::path p = crashes() / name;
    spit(p, text);
    // Must follow spit, since writing the file would otherwise leave its time at the current
    // clock.
    set_mtime_ms(p, at_ms);
    return p;
  }
};

// Thirteen readable regular files compete for ten places. The directory and the invalid UTF-8 file
// are left out even though they are the newest, and the fifo is left out without being read. What
// remains is noextension at +20,000, panic-big at +15,000, then unclean-11 down to unclean-4.
TEST(OwnItems, NewestFirstAtMostTenReadable) {
  Record r;
  for (int i = 0; i < 12; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 misreads "text" + std::string at -O2 and above
    r.item("unclean-" + std::to_string(i) + ".txt", "u" + std::to_string(i),
           kBase + static_cast<uint64_t>(i) * 1000);
#pragma GCC diagnostic pop
  }
  // Without a dash or extension the whole name becomes the kind, as items[0] shows.
  r.item("noextension", "plain", kBase + 20'000);
  r.item("bad-utf8.txt", "\xff\xfe", kBase + 30'000);
  fs::create_directory(r.crashes() / "folder-1.txt");
  set_mtime_ms(r.crashes() / "folder-1.txt", kBase + 40'000);
  // Larger than the per-item cap, so the listed text is cut to 262,144 bytes plus the marker.
  r.item("panic-big.txt", std::string(300'000, 'p'), kBase + 15'000);
  ASSERT_EQ(mkfifo((r.crashes() / "unclean-pipe.txt").c_str(), 0600), 0);  // must not block

  // Entries come out newest first by modification time, as set by item.
  const auto items = diagnostics::own_items(r.d->dir);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].name, "noextension");
  EXPECT_EQ(items[0].kind, "noextension");
  EXPECT_EQ(items[0].at_ms, kBase + 20'000);
  EXPECT_EQ(items[1].kind, "panic");
  EXPECT_EQ(items[1].text, std::string(262'144, 'p') + std::string(diagnostics::kTruncated));
  EXPECT_EQ(items[2].name, "unclean-11.txt");
  EXPECT_EQ(items[2].text, "u11");
  EXPECT_EQ(items[2].path, r.crashes() / "unclean-11.txt");
  EXPECT_EQ(items[9].name, "unclean-4.txt");
  // A null record and a folder that does not exist both give an empty list rather than failing.
  EXPECT_TRUE(diagnostics::collect(nullptr).empty());
  EXPECT_TRUE(diagnostics::own_items(r.t.path / "nowhere").empty());
}

// Builds an item named "<kind>-1.txt" with no path, which is enough for pending_summary, since
// that only reads kind, text and at_ms.
Found found(std::string kind, std::string text = "", uint64_t at = 0) {
  return Found{kind, kind + "-1.txt", std::move(text), at, std::nullopt};
}

// Only the first (newest) item chooses the sentence; the webview item after it never does. For a
// panic, the first line that starts with "Panic:" is used, with a CRLF ending dropped but a lone
// final CR kept. Such a line is cut to 160 characters, which is "Panic: " plus 153 x. A lowercase
// or indented "panic:" does not count, and unknown kinds fall back to the generic quit sentence.
TEST(PendingSummary, SentenceForEachKind) {
  const std::string long_panic =
      "Velmora 0.1.12 on linux x86_64\nPanic: " + std::string(300, 'x') + "\nAt: f:1";
  struct Case {
    Found newest;
    std::string summary;
  } cases[] = {
      {found("macos-webkit-crash"), "The window's web content crashed"},
      {found("macos-memory"), "macOS closed Velmora because the computer ran low on memory"},
      {found("webview"), "The window reloaded unexpectedly"},
      {found("panic", "Velmora 0.1.12 on linux x86_64\nPanic: boom\nAt: x"), "Panic: boom"},
      {found("panic", "Velmora\r\nPanic: crlf\r\nAt: x"), "Panic: crlf"},
      {found("panic", "Panic: last line\r"), "Panic: last line\r"},
      {found("panic", long_panic), "Panic: " + std::string(153, 'x')},
      {found("panic", "no such line\n panic: lower"), "Velmora crashed"},
      {found("unclean"), "Velmora quit unexpectedly"},
      {found("macos-crash"), "Velmora quit unexpectedly"},
      {found("somethingelse"), "Velmora quit unexpectedly"},
  };
  for (const auto& c : cases) {
    const Json s = diagnostics::pending_summary({c.newest, found("webview")});
    EXPECT_EQ(s["summary"], c.summary) << c.newest.kind;
  }
  // No items means no summary at all, so the result is JSON null and not an object with count 0.
  EXPECT_EQ(diagnostics::pending_summary({}), Json(nullptr));
}

// count covers all four items, and latest_ms is the first item's time, 9. kinds merges only
// neighbouring repeats, so panic, panic, unclean, panic becomes panic, unclean, panic. The key
// order is part of the expected dump.
TEST(PendingSummary, CountLatestAndCollapsedKinds) {
  const Json s = diagnostics::pending_summary(
      {found("panic", "Panic: a", 9), found("panic", "", 8), found("unclean", "", 7), found("panic", "", 6)});
  EXPECT_EQ(s.dump(),
            R"({"count":4,"latest_ms":9,"kinds":["panic","unclean","panic"],"summary":"Panic: a"})");
}

// Ten 300,000-byte panics, with panic-0 the newest, are each capped to 262,144 bytes plus the
// 15-byte marker before the 2 MiB report budget applies. Seven whole items use 7 × 262,159 =
// 1,835,113 bytes. The eighth is cut to the 262,039 bytes left and gets its own marker, and
// panic-8 and panic-9 are not carried at all.
TEST(Report, BudgetOfTwoMegabytes) {
  Record r;
  for (int i = 0; i < 10; ++i) {
    r.item("panic-" + std::to_string(i) + ".txt", std::string(300'000, static_cast<char>('a' + i)),
           kBase - static_cast<uint64_t>(i) * 1000);
  }
  // The arguments after the note are include-log and manual, both off here.
  const auto report = diagnostics::build(r.d.get(), "", false, false);
  ASSERT_EQ(report.items.size(), 8u);
  const std::string marker(diagnostics::kTruncated);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(report.items[i].text, std::string(262'144, static_cast<char>('a' + i)) + marker) << i;
  }
  // Each full item costs its 262,144 text bytes plus the 15-byte marker toward the budget.
  const size_t rest = 2'097'152 - 7 * (262'144 + 15);
  EXPECT_EQ(rest, 262'039u);
  EXPECT_EQ(report.items[7].text, std::string(rest, 'h') + marker);
  EXPECT_EQ(report.items[7].name, "panic-7.txt");
  // Only the carried items are listed for deletion, which mark_sent relies on later.
  EXPECT_EQ(report.own_paths.size(), 8u);
  EXPECT_EQ(report.kind, "crash");
}

// Item text has the home path replaced, the note loses tab and CR but keeps LF, and the log is
// empty because include-log is false, even though log_to wrote a line.
TEST(Report, FieldsInOrderWithHomeReplaced) {
  Record r;
  r.item("unclean-1.txt", "opened /Users/ann/Movies/a.mp4", kBase);
  diagnostics::log_to(*r.d, "files", "x");
  const Json j = diagnostics::to_json(diagnostics::build(r.d.get(), "Hello\tworld\r\nbye", false, true));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "note", "app_version", "os", "arch", "os_version",
                                            "created_at", "items", "log"}));
  // A manual report becomes "crash" as soon as any item is pending.
  EXPECT_EQ(j["kind"], "crash");  // manual, but an item waits
  EXPECT_EQ(j["note"], "Helloworld\nbye");
  EXPECT_EQ(j["app_version"], "0.1.12");
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["arch"], "x86_64");
  EXPECT_EQ(j["os_version"], diagnostics::os_version());
  // created_at is UTC to the second with a trailing Z, the same form that time_text produces.
  EXPECT_TRUE(
      std::regex_match(j["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(
      j["items"].dump(),
      R"([{"kind":"unclean","name":"unclean-1.txt","at_ms":1738000000000,"text":"opened ~/Movies/a.mp4"}])");
  EXPECT_EQ(j["log"], "");

  // With nothing pending, the manual flag alone decides between "manual" and "crash".
  Record empty;
  EXPECT_EQ(diagnostics::build(empty.d.get(), "", false, true).kind, "manual");
  EXPECT_EQ(diagnostics::build(empty.d.get(), "", false, false).kind, "crash");
}

// The log budget is 204,800 bytes, taken from the end of app.log first, then from app.log.1 before
// it. The older file is read only when more than 4,096 bytes of budget remain: 204,800 − 200,703 =
// 4,097 reads it, while 204,800 − 200,704 = 4,096 does not. Home replacement happens after the two
// parts are joined.
TEST(Report, LogJoinsBothGenerations) {
  auto numbered = [](const std::string& prefix, size_t bytes) {
    std::string out;
    // Every line holds the home path, so a missed replacement shows up anywhere in the log.
    for (int i = 0; out.size() < bytes; ++i) out += prefix + std::to_string(i) + " /Users/ann/f\n";
    // Cutting to the exact byte count and forcing the last byte to a line feed leaves each file
    // ending on a whole line.
    out.resize(bytes);
    out.back() = '\n';
    return out;
  };
  struct Case {
    size_t newer, older;
    bool older_read;
  } cases[] = {{10'000, 500'000, true},
               {200'703, 500'000, true},
               {200'704, 500'000, false},
               {300'000, 500'000, false}};
  for (const auto& c : cases) {
    Record r;
    const std::string newer = numbered("new", c.newer), older = numbered("old", c.older);
    spit(r.d->dir / "app.log", newer);
    spit(r.d->dir / "app.log.1", older);
    const auto report = diagnostics::build(r.d.get(), "", true, false);
    std::string expected = diagnostics::tail(r.d->dir / "app.log", 204'800);
    if (c.older_read)
      expected = diagnostics::tail(r.d->dir / "app.log.1", 204'800 - expected.size()) + expected;
    expected = diagnostics::replace_home(expected, r.d->home);
    EXPECT_EQ(report.log, expected) << c.newer;
    if (c.newer == 10'000) {
      // The tail of the older file begins at a line start, not partway through a line.
      EXPECT_TRUE(report.log.starts_with("old")) << "starts at a whole line";
      EXPECT_TRUE(report.log.ends_with(diagnostics::replace_home(newer, r.d->home)));
      EXPECT_EQ(report.log.find("/Users/ann"), std::string::npos);
    }
  }
}

// Fifteen items are pending, but collect offers only the ten newest. Dismissing deletes exactly
// those ten, leaving unclean-0 to unclean-4, and records the current time as seen, so a later
// collect counts the remaining five.
TEST(Forgetting, DismissDeletesTheTenNewest) {
  Record r;
  for (int i = 0; i < 15; ++i)
    r.item("unclean-" + std::to_string(i) + ".txt", "x", kBase + static_cast<uint64_t>(i));
  EXPECT_EQ(diagnostics::pending_summary(diagnostics::collect(r.d.get()))["count"], 10);
  const uint64_t before = diagnostics::now_ms_unsigned();
  diagnostics::mark_handled(*r.d);
  EXPECT_EQ(names_in(r.crashes()),
            (std::vector<std::string>{"unclean-0.txt", "unclean-1.txt", "unclean-2.txt", "unclean-3.txt",
                                      "unclean-4.txt"}));
  EXPECT_GE(diagnostics::read_seen(r.d->dir), before);
  EXPECT_EQ(diagnostics::pending_summary(diagnostics::collect(r.d.get()))["count"], 5);
}

// The budget leaves panic-8 and panic-9 out of the report, and a webview item is written after it
// was built. mark_sent deletes only report.own_paths, so the three others survive. The seen time
// is the report's build time, not the time of sending.
TEST(Forgetting, SendDeletesOnlyWhatTheReportCarried) {
  Record r;
  for (int i = 0; i < 10; ++i) {
    r.item("panic-" + std::to_string(i) + ".txt", std::string(300'000, 'z'),
           kBase - static_cast<uint64_t>(i));
  }
  const auto report = diagnostics::build(r.d.get(), "", false, false);
  ASSERT_EQ(report.items.size(), 8u);
  // write_item returns the new file's path, or nothing when writing fails.
  auto later = diagnostics::write_item(*r.d, "webview", "after the report");  // newer than all
  ASSERT_TRUE(later);
  diagnostics::mark_sent(*r.d, report);
  EXPECT_EQ(names_in(r.crashes()),
            (std::vector<std::string>{"panic-8.txt", "panic-9.txt", later->filename().string()}));
  EXPECT_EQ(diagnostics::read_seen(r.d->dir), report.built_ms);
}

// Leading space, a single '+' and a trailing line feed are accepted. A missing file, empty text,
// stray characters, a sign of '-', a doubled '+' or a value beyond uint64 all read as 0, while the
// largest uint64 is kept.
TEST(SeenFile, Parsing) {
  struct Case {
    std::optional<std::string> text;
    uint64_t value;
  } cases[] = {{std::nullopt, 0},
               {"123", 123},
               {" +45\n", 45},
               {"", 0},
               {"12a", 0},
               {"-1", 0},
               {"++1", 0},
               {"99999999999999999999999", 0},
               {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& c : cases) {
    TempDir t;
    if (c.text) spit(t.path / "os-reports-seen", *c.text);
    EXPECT_EQ(diagnostics::read_seen(t.path), c.value) << c.text.value_or("(missing)");
  }
}

// The macOS scan, run against fixture folders.
TEST(SystemReports, WhichFilesAreTaken) {
  // With seen one day back, each case puts one file in a fresh home. It checks which name
  // patterns, sizes, contents and times the scan keeps, and which kind each kept file gets.
  const uint64_t now = kBase;
  const uint64_t seen = now - 86'400'000;  // one day ago
  const std::string bundle = "app.example.velmora";
  struct Case {
    const char* name;
    size_t size;
    std::string text;
    uint64_t at;
    // retired places the file in the Retired subfolder, which is scanned as well.
    const char* kind;  // nullptr: skipped
    bool retired = false;
  } cases[] = {
      {"velmora-desktop-2025-01-31.ips", 8'388'608, "", now - 1000, "macos-crash"},
      {"velmora-desktop-2025-01-30.ips", 8'388'609, "", now - 1000, nullptr},
      {"Velmora_2025-01-31.crash", 0, "crash", now - 1000, "macos-crash"},
      {"Velmora.diag", 0, "diag", now - 1000, "macos-crash", true},
      {"velmora-desktop.txt", 0, "x", now - 1000, nullptr},
      {"velmora-2025.ips", 0, "x", now - 1000, nullptr},
      {"VELMORA-desktop.ips", 0, "x", now - 1000, nullptr},
      {"JetsamEvent-2025.ips", 0, "{\"name\":\"velmora-desktop\"}", now - 1000, "macos-memory"},
      {"JetsamEvent-2025.ips", 0, "velmora-desktop killed", now - 1000, nullptr},
      {"com.apple.WebKit.WebContent-2025.ips", 0, "bundle " + bundle, now - 1000, "macos-webkit-crash"},
      {"com.apple.WebKit.WebContent-2025.ips", 0, "someone else", now - 1000, nullptr},
      {"velmora-desktop-a.ips", 0, "x", seen, nullptr},
      {"velmora-desktop-b.ips", 0, "x", seen + 1, "macos-crash"},
      {"velmora-desktop-c.ips", 0, "bad \xff", now - 1000, nullptr},
  };
  // A new home for each case means any result can only come from that one file.
  for (const auto& c : cases) {
    TempDir home;
    fs::path folder = home.path / "Library/Logs/DiagnosticReports";
    if (c.retired) folder /= "Retired";
    // Sized cases test the 8 MiB limit: exactly 8,388,608 bytes is taken, and one byte more is
    // skipped before reading.
    spit(folder / c.name, c.size ? std::string(c.size, 'r') : c.text);
    set_mtime_ms(folder / c.name, c.at);
    // Arguments: home, seen time, current time, bundle id. A WebContent report counts only if it
    // mentions this bundle id.
    const auto found = diagnostics::os_reports(home.path, seen, now, bundle);
    if (!c.kind) {
      EXPECT_TRUE(found.empty()) << c.name << " " << c.text;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].kind, c.kind);
    EXPECT_EQ(found[0].name, c.name);
    EXPECT_EQ(found[0].at_ms, c.at);
    // System reports carry no path, so they are never among the files a report deletes.
    EXPECT_FALSE(found[0].path);
    if (c.size) {
      // A taken oversized report is capped like own items, to 262,144 bytes plus the 15-byte
      // marker.
      EXPECT_EQ(found[0].text.size(), 262'144u + 15u);
    }
  }
}

// A file exactly 14 days old falls outside the window. Of the five inside, only the newest four
// are returned, with the Retired one among them under its bare name. Velmora-1 is dropped by the
// count limit, not by age.
TEST(SystemReports, FourteenDayWindowNewestFourFirst) {
  TempDir home;
  const fs::path folder = home.path / "Library/Logs/DiagnosticReports";
  const uint64_t now = kBase;
  const uint64_t day = 86'400'000;
  struct File {
    const char* name;
    uint64_t at;
  } files[] = {{"Velmora-old.ips", now - 14 * day}, {"Velmora-1.ips", now - 13 * day},
               {"Velmora-2.ips", now - 5 * day},    {"Retired/Velmora-3.ips", now - 3 * day},
               {"Velmora-4.ips", now - 2 * day},    {"Velmora-5.ips", now - day}};
  for (const auto& f : files) {
    spit(folder / f.name, "x");
    set_mtime_ms(folder / f.name, f.at);
  }
  auto names = [](const std::vector<Found>& v) {
    std::vector<std::string> out;
    for (const auto& f : v) out.push_back(f.name);
    return out;
  };
  EXPECT_EQ(names(diagnostics::os_reports(home.path, 0, now, "")),
            (std::vector<std::string>{"Velmora-5.ips", "Velmora-4.ips", "Velmora-3.ips", "Velmora-2.ips"}));
  // The seen cutoff is strict: the file at exactly now − 2 days is excluded.
  EXPECT_EQ(names(diagnostics::os_reports(home.path, now - 2 * day, now, "")),
            (std::vector<std::string>{"Velmora-5.ips"}));
  // A clock before the epoch leaves only the seen time as the cutoff.
  EXPECT_EQ(diagnostics::os_reports(home.path, now - 14 * day - 1, std::nullopt, "").size(), 4u);
  EXPECT_TRUE(diagnostics::os_reports(home.path / "missing", 0, now, "").empty());
}

// PRETTY_NAME is accepted bare, double-quoted or single-quoted, with backslash escapes undone; a
// missing or empty value gives nullopt. From a plist the result is "macOS <ProductVersion>
// (<ProductBuildVersion>)", whitespace between key and value is allowed, and each value ends at
// the next '<'.
TEST(SystemVersion, FromOsReleaseAndPlist) {
  using diagnostics::os_version_from_os_release;
  using diagnostics::os_version_from_plist;
  EXPECT_EQ(
      os_version_from_os_release(
          "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"),
      "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_version_from_os_release("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(os_version_from_os_release("PRETTY_NAME='Single quoted'"), "Single quoted");
  EXPECT_EQ(os_version_from_os_release("PRETTY_NAME=\"With \\\"escape\\\"\""), "With \"escape\"");
  EXPECT_EQ(os_version_from_os_release("NAME=x\nVERSION_ID=1\n"), std::nullopt);
  EXPECT_EQ(os_version_from_os_release("PRETTY_NAME=\"\""), std::nullopt);

  const std::string plist =
      "<plist><dict><key>ProductBuildVersion</key>\n\t<string>23C71</string>\n"
      "<key>ProductName</key><string>macOS</string>"
      "<key>ProductVersion</key>\n\t<string>14.2.1</string></dict></plist>";
  EXPECT_EQ(os_version_from_plist(plist), "macOS 14.2.1 (23C71)");
  EXPECT_EQ(os_version_from_plist("<key>ProductVersion</key><string>14.2"), std::nullopt);
  EXPECT_EQ(os_version_from_plist("<key>ProductVersion</key><string>14<string>x</string>"
                                  "<key>ProductBuildVersion</key><string>B</string>"),
            "macOS 14 (B)");
  // Whatever the host provides, the live lookup never yields an empty string.
  EXPECT_FALSE(diagnostics::os_version().empty());
}

}  // namespace
