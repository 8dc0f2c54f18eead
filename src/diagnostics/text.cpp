// Texts of the diagnostics: the time text, the message, tag and note filters,
// the home-folder replacement and the text cap.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diagnostics/internal.h"
#include "shell/text.h"

namespace diagnostics {

// Counts code points, not bytes: n = 2 on "héllo" gives "hé", which is 3 bytes.
std::string first_chars(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    shell::append_utf8(out, shell::next_code_point(text, i));
    ++count;
  }
  return out;
}

std::string time_text(int64_t ms_since_epoch) {
  using namespace std::chrono;
  // Negative times clamp to the epoch, and the milliseconds are floored away: 1500 gives
  // "1970-01-01 00:00:01Z".
  const int64_t secs = ms_since_epoch < 0 ? 0 : ms_since_epoch / 1000;
  const sys_seconds tp{seconds(secs)};
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
  // The time of day is the span from that day's midnight, so the hours are always 0 to 23.
  const hh_mm_ss hms{tp - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

int64_t now_ms() {
  using namespace std::chrono;
  // Wall-clock time, so it follows clock changes and can go backwards.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t now_ms_unsigned() {
  const int64_t ms = now_ms();
  // A clock set before 1970 reads as 0 rather than wrapping to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string replace_home(std::string_view text, const std::optional<std::string>& home) {
  // With no home, or one shorter than 2 bytes such as "/", the text comes back unchanged;
  // otherwise every slash would turn into "~".
  if (!home || home->size() < 2) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    // Every occurrence is replaced, not only a leading one, and the search resumes after each hit:
    // with home "/home/u", "/home/u/a.log" becomes "~/a.log".
    const size_t hit = text.find(*home, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.push_back('~');
    pos = hit + home->size();
  }
  out.append(text.substr(pos));
  return out;
}

// Cuts and filters first, then replaces the home. A home path that straddles the kMessageChars
// limit is cut and stays unreplaced.
std::string filter_message(std::string_view message, const std::optional<std::string>& home) {
  std::string kept;
  // A code point is at most 4 UTF-8 bytes, so this reserve covers the longest possible kept text.
  kept.reserve(std::min(message.size(), kMessageChars * 4));
  size_t i = 0, count = 0;
  while (i < message.size() && count < kMessageChars) {
    const char32_t cp = shell::next_code_point(message, i);
    // Tab is the only control character kept. Dropped characters do not count toward the limit.
    if (cp != U'\t' && shell::is_control(cp)) continue;
    shell::append_utf8(kept, cp);
    ++count;
  }
  return replace_home(kept, home);
}

// Keeps only ASCII letters, digits and '-', up to kTagChars. Other characters are skipped, not
// ended on: "net work!" gives "network". A tag with nothing left becomes "ui".
std::string filter_tag(std::string_view tag) {
  std::string out;
  for (const char c : tag) {
    if (out.size() == kTagChars) break;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (ok) out.push_back(c);
  }
  return out.empty() ? std::string("ui") : out;
}

std::string clean_note(std::string_view note) {
  std::string out;
  size_t i = 0, count = 0;
  while (i < note.size() && count < kNoteChars) {
    const char32_t cp = shell::next_code_point(note, i);
    // Unlike filter_message, newlines survive and tabs do not, and no home replacement is made.
    if (cp != U'\n' && shell::is_control(cp)) continue;
    shell::append_utf8(out, cp);
    ++count;
  }
  return out;
}

// `limit` is in bytes. kTruncated is appended after the cut, so the result can exceed `limit` by
// that marker's length.
std::string cap_text(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  // Back up over continuation bytes to the start of the character that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text.append(kTruncated);
  return text;
}

std::string home_text(std::string_view raw) {
  std::string text = shell::utf8_lossy(raw);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> read_home() {
  // HOME takes precedence over the password database, even when set but empty.
  if (const char* env = std::getenv("HOME")) return home_text(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can return -1 when there is no fixed limit; 16384 bytes is then used for the entry
  // buffer.
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* found = nullptr;
  // An error, a missing entry or a null directory all give no home, and replace_home then leaves
  // texts unchanged.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
    return std::nullopt;
  }
  return home_text(pw.pw_dir);
}

}  // namespace diagnostics
