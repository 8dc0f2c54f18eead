// The diagnostics record, the log with its rollover, the "running" marker, crash items and
// page-load reports.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "build_config.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"
#include "shell/fd_io.h"
#include "shell/files.h"
#include "shell/platform_words.h"
#include "shell/text.h"

namespace diagnostics {

namespace {

// The once-only cell: filled by the first `init`, never emptied.
std::atomic<Diag*> g_record{nullptr};

// mkdir's result is dropped, so an existing folder or a failure goes unreported, and later opens
// in that folder simply fail.
void make_dir(const fs::path& path, mode_t mode) { ::mkdir(path.c_str(), mode); }

// The first line logged at each start, naming the build version, the OS word and the architecture.
std::string start_message() {
  return std::string("start version ") + velmora::build::kVersion + " " + shell::platform::kOs + " " +
         shell::platform::kArch;
}

// The contents of the "running" marker: start time, version and process id, which a later
// unclean-exit item quotes as "That session".
std::string marker_text() {
  return "started " + time_text(now_ms()) + " version " + velmora::build::kVersion + " pid " +
         std::to_string(::getpid());
}

// Strips ASCII whitespace from both ends, and an empty or all-whitespace input gives an empty
// view; for "  ab \n", b is 2 and the last non-space is at 3, so the length is 2 and "ab" results.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Set while this thread holds the log lock, so a fatal error there aborts at once.
thread_local bool t_in_log = false;

}  // namespace

// Read by the fatal-error path, so a fatal error raised while the log lock is held aborts at once
// instead of logging again.
bool in_log_section() { return t_in_log; }

// ---- Files ----

std::optional<std::string> read_file(const fs::path& path) { return shell::read_regular_file(path); }

namespace {

// Opens `path` for writing without waiting on whatever sits in its place: only a regular file
// is written (a named pipe would stall the caller until someone read it).
int open_for_writing(const fs::path& path, int flags) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; mode 0600 applies only when O_CREAT
  // actually creates the file.
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // Anything but a regular file closes the descriptor and reports -1, so callers see it as a plain
  // open failure.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Replaces the whole file; success needs every byte written and a clean close, and the descriptor
// is closed even when writing failed.
bool write_file(const fs::path& path, std::string_view data) {
  const int fd = open_for_writing(path, O_CREAT | O_TRUNC);
  if (fd < 0) return false;
  const bool ok = shell::write_all(fd, data);
  return ::close(fd) == 0 && ok;
}

// Parent folders are created recursively with errors ignored; the diagnostics folder and its
// crashes subfolder get mode 0700.
void make_diag_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  make_dir(dir, 0700);
  make_dir(dir / "crashes", 0700);
}

// ---- The record ----

Diag::~Diag() {
  if (log_fd >= 0) ::close(log_fd);
}

// The record may hold a log descriptor of -1 if app.log could not be opened; log_to tries to open
// it again on each call.
std::unique_ptr<Diag> open_record(const fs::path& data_dir, std::optional<std::string> home) {
  auto d = std::make_unique<Diag>();
  d->dir = data_dir / "diagnostics";
  make_diag_dirs(d->dir);
  d->home = std::move(home);
  d->log_fd = open_log(d->dir);
  return d;
}

// The acquire load pairs with the acq_rel exchange in init, so a caller that sees the pointer also
// sees the finished record.
Diag* current() { return g_record.load(std::memory_order_acquire); }

// Append mode puts every write at the end of the file.
int open_log(const fs::path& dir) { return open_for_writing(dir / "app.log", O_APPEND | O_CREAT); }

// Never throws: any exception from formatting or the file calls is swallowed, and only the in-log
// flag is cleared.
void log_to(Diag& d, std::string_view tag, std::string_view message) noexcept {
  try {
    // Filtering and formatting happen before the lock, so the lock covers only rollover and the
    // write.
    const std::string text = filter_message(message, d.home);
    std::string line = time_text(now_ms());
    line.append(" [").append(tag).append("] ").append(text).push_back('\n');

    std::lock_guard lock(d.log_mutex);
    t_in_log = true;
    if (d.log_fd >= 0) {
      struct stat st {};
      // Rollover: once app.log exceeds kRolloverBytes it is renamed to app.log.1, replacing any
      // earlier one, and a fresh app.log is opened, so at most two generations exist.
      if (::fstat(d.log_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kRolloverBytes) {
        ::close(d.log_fd);
        d.log_fd = -1;
        ::rename((d.dir / "app.log").c_str(), (d.dir / "app.log.1").c_str());
        d.log_fd = open_log(d.dir);
      }
    }
    // Also covers a log that never opened or a reopen after rollover that failed; the line is
    // dropped only if this retry fails too.
    if (d.log_fd < 0) d.log_fd = open_log(d.dir);
    if (d.log_fd >= 0) shell::write_all(d.log_fd, line);
    t_in_log = false;
  } catch (...) {
    t_in_log = false;
  }
}

// Returns at most the last n bytes of a regular file as lossily decoded UTF-8, or an empty string
// on any open, stat or seek failure.
std::string tail(const fs::path& path, uint64_t n) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  uint64_t start = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  // Example: a 10,000-byte file with n of 4,096 starts reading at byte 5,904; a file no larger
  // than n is read from 0.
  if (static_cast<uint64_t>(st.st_size) > n) start = static_cast<uint64_t>(st.st_size) - n;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) {
    ::close(fd);
    return {};
  }
  std::string bytes;
  char buf[65536];
  // Reads in chunks of at most 64 KiB, retrying on EINTR and stopping at end of file or on any
  // other error.
  while (bytes.size() < n) {
    const size_t want = std::min<uint64_t>(sizeof buf, n - bytes.size());
    const ssize_t got = ::read(fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  std::string text = shell::utf8_lossy(bytes);
  // When reading began mid-file, the cut first line is dropped; if the text has no line feed at
  // all, it is kept whole.
  if (start > 0) {
    const size_t nl = text.find('\n');
    if (nl != std::string::npos) text.erase(0, nl + 1);
  }
  return text;
}

// ---- Start and exit ----

void start(Diag& d) {
  // A leftover, valid marker means the previous session never reached clean_exit, so an "unclean"
  // item quoting it and the log tail is written before the marker is overwritten below.
  if (auto old = read_file(d.dir / "running"); old && shell::is_valid_utf8(*old)) {
    const std::string log_tail = tail(d.dir / "app.log", kItemTailBytes);
    std::string text =
        "Velmora closed without quitting normally (crash, force quit, or the system ended it).\n";
    text += "That session: ";
    text += trim(*old);
    text += "\n\nLast activity:\n";
    text += log_tail;
    write_item(d, "unclean", text);
  }
  // The marker is rewritten for this session before the start line is logged.
  write_file(d.dir / "running", marker_text());
  log_to(d, "app", start_message());
}

void init(const fs::path& data_dir) {
  try {
    // A quick exit for later calls; the compare-exchange below settles two racing first calls, and
    // the losing record is destroyed on return, closing its log.
    if (current()) return;  // only the first call of a process counts
    auto record = open_record(data_dir, read_home());
    Diag* expected = nullptr;
    if (!g_record.compare_exchange_strong(expected, record.get(), std::memory_order_acq_rel)) return;
    // Released only after winning the exchange, so the pointer published in g_record is never
    // freed.
    Diag& d = *record.release();  // lives until the process ends
    start(d);
    // The hook comes after start, so the unclean-exit check and the start line come first.
    install_panic_hook();
  } catch (...) {
    // Diagnostics never stop the start.
  }
}

// Before init, or after an init that failed, messages are dropped.
void log(std::string_view tag, std::string_view message) {
  if (Diag* d = current()) log_to(*d, tag, message);
}

// Logs "quit" and removes the marker, so the next start writes no unclean-exit item.
void clean_exit() {
  Diag* d = current();
  if (!d) return;
  log_to(*d, "app", "quit");
  ::unlink((d->dir / "running").c_str());
}

// Rewrites the marker with the current time and process id; nothing happens before init.
void running_again() {
  Diag* d = current();
  if (!d) return;
  write_file(d->dir / "running", marker_text());
}

// ---- Crash items ----

std::optional<fs::path> write_item(Diag& d, std::string_view kind, std::string_view text) noexcept {
  // The folders are made again in case they were removed since start, and home-folder text is
  // replaced before writing.
  try {
    make_diag_dirs(d.dir);
    const std::string body = replace_home(text, d.home);
    uint64_t ms = now_ms_unsigned();
    // Each item is its own file: a name already taken moves on to the next millisecond.
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
      // Names take the form kind-milliseconds.txt; own_items reads the kind back as the part
      // before the first '-'.
      fs::path path = d.dir / "crashes" / (std::string(kind) + "-" + std::to_string(ms) + ".txt");
      // O_EXCL makes the name check and the creation one step, so two writers never share a file;
      // only EEXIST moves on to the next name, any other error gives up.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return std::nullopt;
      }
      const bool ok = shell::write_all(fd, body);
      ::close(fd);
      // A failed write returns nullopt; the file already created stays in the crashes folder.
      if (!ok) return std::nullopt;
      return path;
    }
  } catch (...) {
  }
  // Reached after an exception or after 1000 names were all taken.
  return std::nullopt;
}

// A function-local static, so the counter exists from first use, whether or not init has run.
std::atomic<uint32_t>& page_loads() {
  static std::atomic<uint32_t> loads{0};
  return loads;
}

std::atomic<int64_t>& web_content_ended_after() {
  // -1 means no ended content is pending; page_loaded swaps it back to -1 when it takes the value.
  static std::atomic<int64_t> seconds{-1};
  return seconds;
}

void web_content_ended(Diag* d, std::atomic<int64_t>& ended_after, std::chrono::milliseconds silent) {
  // Whole seconds, truncated: 2,900 ms of silence gives 2.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(silent).count();
  ended_after.store(seconds);
  // The value is stored even without a record; only the log line needs one.
  if (d)
    log_to(*d, "webview",
           "window content stopped answering for " + std::to_string(seconds) +
               " s; ended it to show the page again");
}

void web_content_ended(std::chrono::milliseconds silent) {
  web_content_ended(current(), web_content_ended_after(), silent);
}

void page_loaded(Diag* d, std::atomic<uint32_t>& loads, bool intentional, std::atomic<int64_t>* ended_after) {
  // The count rises even without a record, so a load before init still makes later loads count as
  // reloads.
  const uint32_t before = loads.fetch_add(1, std::memory_order_seq_cst);
  // Taking the value resets it, so only one load reports a given silence.
  const int64_t ended = ended_after ? ended_after->exchange(-1) : -1;
  if (!d) return;  // nothing is recorded before init
  // The first load of the process is a plain "page loaded"; later ones are reloads if intentional,
  // and otherwise an unexpected restart that also writes a "webview" item.
  if (before == 0) {
    log_to(*d, "webview", "page loaded");
  } else if (intentional) {
    log_to(*d, "webview", "page reloaded");
  } else {
    log_to(*d, "webview", "window content restarted unexpectedly");
    // With a pending silence the item says the content was ended after that many seconds; without
    // one it describes a restart on its own.
    std::string text =
        ended >= 0 ? "The window stopped answering for " + std::to_string(ended) +
                         " s, so Velmora ended its web content and showed the page again.\n"
                   : "The window's web content restarted while Velmora was open (the WebKit content process "
                     "ended, often from running out of memory).\n";
    text += "Time: " + time_text(now_ms()) + "\n\nLast activity:\n";
    text += tail(d->dir / "app.log", kItemTailBytes);
    write_item(*d, "webview", text);
  }
}

}  // namespace diagnostics
