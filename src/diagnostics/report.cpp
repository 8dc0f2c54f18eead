// Crash report collection: own crash items, the macOS system crash reports, the report
// itself, its summary, and forgetting what was sent or dismissed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "build_config.h"
#include "diagnostics/internal.h"
#include "shell/files.h"
#include "shell/platform_words.h"
#include "shell/text.h"

namespace diagnostics {

namespace {

// Modification time in milliseconds, with a time before the epoch counted as 0; tv_sec 12 and
// tv_nsec 345,678,901 give 12,345.
uint64_t mtime_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// A stable sort by time, descending, so items with equal times keep their earlier order.
void newest_first(std::vector<Found>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Found& a, const Found& b) { return a.at_ms > b.at_ms; });
}

// substr clamps its length, so an s shorter than p simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Trims ASCII whitespace from both ends; an empty or all-whitespace input gives an empty view.
std::string_view trim_ws(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The bundle identifier of the application, which a WebKit content-process report must name.
[[maybe_unused]] constexpr std::string_view kBundleIdentifier = velmora::build::kBundleIdentifier;

}  // namespace

// The kind is the file name up to its first '-' (the whole name if there is none); unreadable or
// non-UTF-8 files are skipped, and a failed stat gives time 0, which sorts last.
std::vector<Found> own_items(const fs::path& dir) {
  std::vector<Found> items;
  for (const fs::path& path : shell::folder_entries(dir / "crashes")) {
    Found f;
    f.name = shell::utf8_lossy(path.filename().native());
    f.kind = f.name.substr(0, f.name.find('-'));
    struct stat st {};
    f.at_ms = ::stat(path.c_str(), &st) == 0 ? mtime_ms(st) : 0;
    auto text = read_file(path);
    if (!text || !shell::is_valid_utf8(*text)) continue;
    // Each text is capped at kTextCap here, before sorting and trimming to the newest
    // kOwnItemLimit items.
    f.text = cap_text(std::move(*text), kTextCap);
    f.path = path;
    items.push_back(std::move(f));
  }
  newest_first(items);
  if (items.size() > kOwnItemLimit) items.resize(kOwnItemLimit);
  return items;
}

// The seen file holds a millisecond time; a missing, empty or non-numeric file, or one with
// trailing characters, gives 0, and one leading '+' is accepted.
uint64_t read_seen(const fs::path& dir) {
  auto text = read_file(dir / "os-reports-seen");
  if (!text) return 0;
  std::string_view s = trim_ws(*text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::vector<Found> os_reports(const fs::path& home, uint64_t seen_ms, std::optional<uint64_t> now,
                              std::string_view bundle_id) {
  // The cutoff is the later of the seen time and now minus the window, clamped at 0; without now
  // only the seen time applies. Example: seen 5,000, now 100,000 and a window of 60,000 give
  // 40,000.
  uint64_t cutoff = seen_ms;
  if (now) cutoff = std::max(seen_ms, *now > kOsReportWindowMs ? *now - kOsReportWindowMs : 0);
  const fs::path reports = home / "Library/Logs/DiagnosticReports";
  std::vector<Found> items;
  // Both the reports folder and its Retired subfolder are scanned.
  for (const fs::path& folder : {reports, reports / "Retired"}) {
    for (const fs::path& path : shell::folder_entries(folder)) {
      const std::string name = shell::utf8_lossy(path.filename().native());
      std::string kind;
      // The file name picks the kind; names matching none of these prefixes are skipped.
      if (starts_with(name, "velmora-desktop") || starts_with(name, "Velmora")) {
        kind = "macos-crash";
      } else if (starts_with(name, "JetsamEvent")) {
        kind = "macos-memory";
      } else if (starts_with(name, "com.apple.WebKit.WebContent")) {
        kind = "macos-webkit-crash";
      } else {
        continue;
      }
      // Only .ips, .crash and .diag files count.
      if (!ends_with(name, ".ips") && !ends_with(name, ".crash") && !ends_with(name, ".diag")) continue;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
      const uint64_t at = mtime_ms(st);
      // Reports at or before the cutoff, or larger than kOsReportMaxBytes, are skipped before any
      // read.
      if (at <= cutoff || static_cast<uint64_t>(st.st_size) > kOsReportMaxBytes) continue;
      auto text = read_file(path);
      if (!text || !shell::is_valid_utf8(*text)) continue;
      // A memory report counts only if it names the process in quotes; a web content report only
      // if it contains the bundle identifier, and an empty identifier rejects every one.
      if (kind == "macos-memory" && text->find("\"velmora-desktop\"") == std::string::npos) continue;
      if (kind == "macos-webkit-crash" && (bundle_id.empty() || text->find(bundle_id) == std::string::npos)) {
        continue;
      }
      // System reports carry no path, so they are never deleted; the seen time is what hides them
      // later.
      items.push_back(Found{kind, name, cap_text(std::move(*text), kTextCap), at, std::nullopt});
    }
  }
  newest_first(items);
  if (items.size() > kOsReportLimit) items.resize(kOsReportLimit);
  return items;
}

// A null record gives nothing; system reports are added only on Apple builds with a known home,
// and a negative clock passes no now, leaving the seen time as the cutoff. The merged list is
// sorted again so both sources interleave by time.
std::vector<Found> collect(Diag* d) {
  if (!d) return {};
  std::vector<Found> items = own_items(d->dir);
#ifdef __APPLE__
  if (d->home) {
    const int64_t now = now_ms();
    auto found = os_reports(*d->home, read_seen(d->dir),
                            now < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(now)),
                            kBundleIdentifier);
    items.insert(items.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
#endif
  newest_first(items);
  return items;
}

// Deletes every own item that own_items lists and sets the seen time to now, so system reports
// present at this moment drop out.
void mark_handled(Diag& d) {
  for (const Found& item : own_items(d.dir)) {
    if (item.path) ::unlink(item.path->c_str());
  }
  write_file(d.dir / "os-reports-seen", std::to_string(now_ms_unsigned()));
}

// Deletes only the files that went into the report and sets the seen time to its build time, so
// system reports newer than that still appear next time.
void mark_sent(Diag& d, const Report& report) {
  for (const fs::path& path : report.own_paths) ::unlink(path.c_str());
  write_file(d.dir / "os-reports-seen", std::to_string(report.built_ms));
}

// ---- The system version ----

std::optional<std::string> os_version_from_os_release(std::string_view text) {
  // The first PRETTY_NAME line wins; the `<=` test lets a final line without a line feed be read.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_ws(text.substr(pos, end - pos));
    pos = end + 1;
    if (!starts_with(line, "PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string_view value = line.substr(12);
    std::string out;
    // A quoted value stops at its matching quote; inside double quotes a backslash keeps the next
    // character as it is, so "A \"B\"" gives A "B". Unquoted values are taken as they stand.
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      const char quote = value.front();
      for (size_t i = 1; i < value.size() && value[i] != quote; ++i) {
        if (value[i] == '\\' && quote == '"' && i + 1 < value.size()) ++i;
        out.push_back(value[i]);
      }
    } else {
      out = std::string(value);
    }
    // An empty value gives nullopt rather than an empty name.
    if (out.empty()) return std::nullopt;
    return shell::utf8_lossy(out);
  }
  return std::nullopt;
}

namespace {

// A plain text search, not an XML parse: it finds the key tag, looks only before any repeat of
// that tag, and takes the first <string> after it; 8 is the length of "<string>".
std::optional<std::string> plist_value(std::string_view text, std::string_view key) {
  const std::string tag = "<key>" + std::string(key) + "</key>";
  size_t at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + tag.size());
  if (size_t again = rest.find(tag); again != std::string_view::npos) rest = rest.substr(0, again);
  const size_t open = rest.find("<string>");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view value = rest.substr(open + 8);
  // The value ends at </string> or at a nested <string>, whichever comes first; if neither occurs,
  // npos carries it to the end.
  const size_t close = std::min(value.find("</string>"), value.find("<string>"));
  return std::string(value.substr(0, close));
}

}  // namespace

std::optional<std::string> os_version_from_plist(std::string_view text) {
  auto product = plist_value(text, "ProductVersion");
  auto build = plist_value(text, "ProductBuildVersion");
  // Both keys are needed; product P and build B give "macOS P (B)".
  if (!product || !build) return std::nullopt;
  return "macOS " + *product + " (" + *build + ")";
}

std::string os_version() {
#ifdef __APPLE__
  auto text = read_file("/System/Library/CoreServices/SystemVersion.plist");
  std::optional<std::string> version;
  if (text && shell::is_valid_utf8(*text)) version = os_version_from_plist(*text);
#else
  auto text = read_file("/etc/os-release");
  // Tries the second standard os-release location when the first can't be read.
  if (!text) text = read_file("/usr/lib/os-release");
  std::optional<std::string> version;
  if (text) version = os_version_from_os_release(*text);
#endif
  // A missing or unusable file falls back to the bare OS word.
  return version.value_or(shell::platform::kOs);
}

// ---- The report ----

Report build(Diag* d, std::string_view note, bool include_log, bool manual) {
  Report r;
  const std::vector<Found> found = collect(d);
  // Items share one text budget in newest-first order; once it drops below kBudgetFloor, later
  // items are skipped and their files stay out of own_paths, so mark_sent leaves them.
  size_t budget = kReportBudget;
  const std::optional<std::string> no_home;
  const std::optional<std::string>& home = d ? d->home : no_home;
  for (const Found& f : found) {
    if (budget < kBudgetFloor) continue;
    std::string text = cap_text(replace_home(f.text, home), budget);
    // Example: a budget of 10,000 and a 3,000-character text leave 7,000; a text that fills the
    // budget leaves 0.
    budget = text.size() >= budget ? 0 : budget - text.size();
    r.items.push_back(ReportItem{f.kind, f.name, f.at_ms, std::move(text)});
    if (f.path) r.own_paths.push_back(*f.path);
  }
  r.note = clean_note(note);
  // A manual report with nothing found is "manual"; any found item makes it "crash", even when
  // sent by hand.
  r.kind = manual && r.items.empty() ? "manual" : "crash";
  r.app_version = velmora::build::kVersion;
  r.os = shell::platform::kOs;
  r.arch = shell::platform::kArch;
  r.os_version = os_version();
  const int64_t now = now_ms();
  // A negative clock is stored as 0.
  r.built_ms = now < 0 ? 0 : static_cast<uint64_t>(now);
  r.created_at = time_text(now);
  // The log is the newest kReportLogBytes of app.log, topped up from the end of app.log.1 only
  // when at least kOlderLogMinimum bytes of room remain; a 30,000-byte tail under a 100,000 limit
  // leaves 70,000 for the older file.
  if (include_log && d) {
    std::string newer = tail(d->dir / "app.log", kReportLogBytes);
    const uint64_t rest = newer.size() >= kReportLogBytes ? 0 : kReportLogBytes - newer.size();
    std::string log = newer;
    if (rest >= kOlderLogMinimum) {
      std::string older = tail(d->dir / "app.log.1", rest);
      // Older text goes first, so the joined log reads in time order.
      if (!older.empty()) log = older + newer;
    }
    r.log = replace_home(log, d->home);
  }
  return r;
}

// built_ms and own_paths stay out of the JSON.
shell::Json to_json(const Report& r) {
  shell::Json items = shell::Json::array();
  for (const ReportItem& item : r.items) {
    items.push_back(
        shell::Json{{"kind", item.kind}, {"name", item.name}, {"at_ms", item.at_ms}, {"text", item.text}});
  }
  return shell::Json{{"kind", r.kind},
                     {"note", r.note},
                     {"app_version", r.app_version},
                     {"os", r.os},
                     {"arch", r.arch},
                     {"os_version", r.os_version},
                     {"created_at", r.created_at},
                     {"items", std::move(items)},
                     {"log", r.log}};
}

// Gives JSON null when nothing is pending; kinds lists each run of equal kinds once, so panic,
// webview, panic gives three entries.
shell::Json pending_summary(const std::vector<Found>& items) {
  if (items.empty()) return nullptr;
  shell::Json kinds = shell::Json::array();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 0 || items[i].kind != items[i - 1].kind) kinds.push_back(items[i].kind);
  }
  // The list is taken as newest first, as collect sorts it, so the front item sets the summary and
  // latest_ms.
  const Found& newest = items.front();
  std::string summary;
  if (newest.kind == "macos-webkit-crash") {
    summary = "The window's web content crashed";
  } else if (newest.kind == "macos-memory") {
    summary = "macOS closed Velmora because the computer ran low on memory";
  } else if (newest.kind == "webview") {
    summary = "The window reloaded unexpectedly";
  } else if (newest.kind == "panic") {
    // For a panic, the summary becomes the item's "Panic:" line when one exists, cut to
    // kSummaryChars.
    summary = "Velmora crashed";
    std::string_view text = newest.text;
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      // Drops a '\r' that comes just before a line feed, so CRLF text still matches.
      if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
      if (starts_with(line, "Panic:")) {
        summary = std::string(line);
        break;
      }
      pos = end + 1;
    }
    summary = first_chars(summary, kSummaryChars);
  } else {
    // Other kinds, such as "unclean" and system crash reports, get this generic message.
    summary = "Velmora quit unexpectedly";
  }
  return shell::Json{{"count", items.size()},
                     {"latest_ms", newest.at_ms},
                     {"kinds", std::move(kinds)},
                     {"summary", summary}};
}

}  // namespace diagnostics
