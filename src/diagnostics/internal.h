// The diagnostics module's inner parts, shared by its files and its tests. Most operations
// take the diagnostics record explicitly; the public functions pass the process's record.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace diagnostics {

namespace fs = std::filesystem;

inline constexpr uint64_t kRolloverBytes = 524'288;   // "app.log" rolls over beyond this
inline constexpr size_t kMessageChars = 600;          // kept characters of a log message
inline constexpr size_t kPageMessageChars = 500;      // diag_log's cut before filtering
inline constexpr size_t kTagChars = 16;               // diag_log's tag
inline constexpr uint64_t kItemTailBytes = 24'576;    // log tail in a crash item
inline constexpr uint64_t kReportLogBytes = 204'800;  // log in a report
inline constexpr uint64_t kOlderLogMinimum = 4'097;   // least room worth reading app.log.1
inline constexpr size_t kTextCap = 262'144;           // one collected text
inline constexpr size_t kReportBudget = 2'097'152;    // all item texts of one report
inline constexpr size_t kBudgetFloor = 4'096;         // below this, items are left out
inline constexpr size_t kOwnItemLimit = 10;
inline constexpr size_t kOsReportLimit = 4;
inline constexpr size_t kNoteChars = 2'000;
inline constexpr size_t kSummaryChars = 160;
inline constexpr uint64_t kOsReportMaxBytes = 8'388'608;
inline constexpr uint64_t kOsReportWindowMs = 1'209'600'000;           // 14 days
inline constexpr std::string_view kTruncated = "\n\u2026(truncated)";  // 15 bytes

// ---- Text ----

// The first `n` characters (Unicode scalar values) of `text`, made valid UTF-8.
std::string first_chars(std::string_view text, size_t n);
// UTC "YYYY-MM-DD HH:MM:SSZ" of milliseconds since the epoch; before the epoch counts as 0.
std::string time_text(int64_t ms_since_epoch);
// Milliseconds since the epoch from the system clock, possibly negative.
int64_t now_ms();
// The same, 0 before the epoch.
uint64_t now_ms_unsigned();
// Every occurrence of `home` replaced by "~", when `home` is at least 2 bytes long.
std::string replace_home(std::string_view text, const std::optional<std::string>& home);
// A log message: control characters but TAB dropped, cut after 600 kept characters, then
// the home folder replaced.
std::string filter_message(std::string_view message, const std::optional<std::string>& home);
// A page tag: ASCII letters, digits and "-", at most 16; "ui" when none is left.
std::string filter_tag(std::string_view tag);
// A report note: line feeds and non-control characters kept, at most 2,000.
std::string clean_note(std::string_view note);
// `text` cut at the last character boundary at or before `limit` bytes, followed by the
// truncation marker, when it is longer than `limit`.
std::string cap_text(std::string text, size_t limit);
// The home folder as text without trailing "/": HOME, else the account's home directory.
std::optional<std::string> read_home();
// The home folder text of a raw value: invalid UTF-8 replaced, trailing "/" removed.
std::string home_text(std::string_view raw);

// ---- Files ----

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& path);
// Writes `data` as the whole file (replacing it), permissions 0600 when created.
bool write_file(const fs::path& path, std::string_view data);
// Creates the diagnostics folder `dir` and its "crashes" folder (0700), with any missing
// parent (default permissions). Failures are ignored.
void make_diag_dirs(const fs::path& dir);

// ---- The record and the log ----

struct Diag {
  fs::path dir;                     // the diagnostics folder
  std::optional<std::string> home;  // without trailing "/"
  std::mutex log_mutex;             // guards log_fd, the size test, the rollover, the write
  int log_fd = -1;                  // "app.log" open for appending, or -1

  Diag() = default;
  Diag(const Diag&) = delete;
  Diag& operator=(const Diag&) = delete;
  ~Diag();
};

// Steps before the record is stored: the folders, the log file. Never fails.
std::unique_ptr<Diag> open_record(const fs::path& data_dir, std::optional<std::string> home);
// The process's record, or nullptr before `init`.
Diag* current();
// "app.log" in `dir` opened for appending (created 0600); -1 on failure.
int open_log(const fs::path& dir);
void log_to(Diag& d, std::string_view tag, std::string_view message) noexcept;
// The last `n` bytes of a file as text, starting at a whole line when cut.
std::string tail(const fs::path& path, uint64_t n);
// The start steps after the record is stored: the unclean-exit check, the new marker and the
// start line.
void start(Diag& d);
// Writes a crash item "<kind>-<ms>.txt" (never replacing one); its path, or nothing.
std::optional<fs::path> write_item(Diag& d, std::string_view kind, std::string_view text) noexcept;
// True while the calling thread holds the log lock.
bool in_log_section();
// The text of a "panic" item (the log tail is read from the record's folder).
std::string panic_item_text(Diag& d, std::string_view message, std::string_view location,
                            std::string_view thread, std::string_view backtrace);
// The calling thread's backtrace, innermost frame first, one numbered frame per function
// with its source position when known. `skip` frames of the caller are left out.
std::string capture_backtrace(int skip);

// Where an exception was thrown: the throwing thread's return addresses, innermost first
// (the throwing function's own frame first), and the thread's name.
struct ThrowSite {
  std::array<uintptr_t, 64> pcs{};
  size_t count = 0;
  std::string thread;
};
// The place `exception` was thrown, when it was thrown (not only made) in this process and
// is among the latest throws.
std::optional<ThrowSite> thrown_at(const std::exception_ptr& exception);
// A throw site's frames as `capture_backtrace` writes them, and the first of them in the
// program's own sources ("file:line"), when one has a source position outside the system's
// folders.
struct SiteText {
  std::string backtrace;
  std::optional<std::string> place;
};
SiteText describe_site(const ThrowSite& site);
// The body of the page's load report, with the counter given. `ended_after`: how long (in
// seconds) the watchdog last waited for an answer before it ended the web content, -1 when it
// has not since the last load; taken by the load.
void page_loaded(Diag* d, std::atomic<uint32_t>& loads, bool intentional,
                 std::atomic<int64_t>* ended_after = nullptr);
// The process's page-load counter.
std::atomic<uint32_t>& page_loads();
// The process's note of the watchdog's last end, for `page_loaded`.
std::atomic<int64_t>& web_content_ended_after();
// The watchdog's end of the web content, logged on `d`, noted in `ended_after`.
void web_content_ended(Diag* d, std::atomic<int64_t>& ended_after, std::chrono::milliseconds silent);

// ---- Collection and reports ----

struct Found {
  std::string kind;
  std::string name;
  std::string text;
  uint64_t at_ms = 0;
  std::optional<fs::path> path;  // own items only
};

// The 10 newest own crash items of the diagnostics folder `dir`.
std::vector<Found> own_items(const fs::path& dir);
// The time kept in "os-reports-seen", 0 when missing or not a number.
uint64_t read_seen(const fs::path& dir);
// The system crash reports about this program under `home`'s Library/Logs/DiagnosticReports
// (and its "Retired" folder) newer than `seen_ms` and within 14 days of `now_ms` (nothing:
// the clock is before the epoch). At most 4, newest first.
std::vector<Found> os_reports(const fs::path& home, uint64_t seen_ms, std::optional<uint64_t> now,
                              std::string_view bundle_id);
// Everything that waits, newest first; empty without a record.
std::vector<Found> collect(Diag* d);
// After a dismissal: deletes the 10 newest own items and marks system reports seen until now.
void mark_handled(Diag& d);

struct ReportItem {
  std::string kind;
  std::string name;
  uint64_t at_ms = 0;
  std::string text;
};

struct Report {
  std::string kind;
  std::string note;
  std::string app_version;
  std::string os;
  std::string arch;
  std::string os_version;
  std::string created_at;
  std::vector<ReportItem> items;
  std::string log;
  // Not sent: what a successful send forgets.
  std::vector<fs::path> own_paths;  // files of the own items the report carries
  uint64_t built_ms = 0;
};

Report build(Diag* d, std::string_view note, bool include_log, bool manual);
shell::Json to_json(const Report& report);
// After a successful send: deletes the own items the report carried and marks system
// reports seen until the report was built.
void mark_sent(Diag& d, const Report& report);
// The summary the crash dialog shows, or null when nothing waits.
shell::Json pending_summary(const std::vector<Found>& items);

// The system version for reports: PRETTY_NAME of os-release text, the product and build
// versions of a SystemVersion.plist text. Nothing when not found.
std::optional<std::string> os_version_from_os_release(std::string_view text);
std::optional<std::string> os_version_from_plist(std::string_view text);
std::string os_version();

// ---- Sending ----

enum class PostError { kNoClient, kNoAnswer };
// POSTs `body` (JSON) with a bearer token to `origin` + "/api/desktop/crash-report" through
// the service client (60 s in all); the answer's status, its body unread. `ca_pem` is the
// authority the client trusts (empty: the system's store).
std::expected<long, PostError> post_report(std::string_view origin, std::string_view ca_pem,
                                           std::string_view token, const std::string& body);
// The send command with its service origin and trust given.
std::expected<shell::Json, std::string> send_report(Diag* d, const std::optional<std::string>& token,
                                                    std::string_view note, bool include_log, bool manual,
                                                    std::string_view origin, std::string_view ca_pem);

}  // namespace diagnostics
