// Texts of the diagnostics: UTF-8 repair, the time text, the message, tag and note filters,
// the home-folder replacement and the text cap.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diagnostics/internal.h"

namespace diagnostics {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `i` and moves past it. An invalid sequence yields U+FFFD and
// moves past its longest valid beginning (at least one byte).
char32_t next_char(std::string_view s, size_t& i, bool* valid = nullptr) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (valid) *valid = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    if (valid) *valid = false;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) {
      if (valid) *valid = false;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) {
      if (valid) *valid = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
    ++i;
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void append_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) append_char(out, next_char(bytes, i));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  bool valid = true;
  while (i < bytes.size()) {
    next_char(bytes, i, &valid);
    if (!valid) return false;
  }
  return true;
}

std::string first_chars(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    append_char(out, next_char(text, i));
    ++count;
  }
  return out;
}

std::string time_text(int64_t ms_since_epoch) {
  using namespace std::chrono;
  const int64_t secs = ms_since_epoch < 0 ? 0 : ms_since_epoch / 1000;
  const sys_seconds tp{seconds(secs)};
  const auto day = floor<days>(tp);
  const year_month_day ymd{day};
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
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

uint64_t now_ms_unsigned() {
  const int64_t ms = now_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::string replace_home(std::string_view text, const std::optional<std::string>& home) {
  if (!home || home->size() < 2) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(*home, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.push_back('~');
    pos = hit + home->size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string filter_message(std::string_view message, const std::optional<std::string>& home) {
  std::string kept;
  kept.reserve(std::min(message.size(), kMessageChars * 4));
  size_t i = 0, count = 0;
  while (i < message.size() && count < kMessageChars) {
    const char32_t cp = next_char(message, i);
    if (cp != U'\t' && is_control(cp)) continue;
    append_char(kept, cp);
    ++count;
  }
  return replace_home(kept, home);
}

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
    const char32_t cp = next_char(note, i);
    if (cp != U'\n' && is_control(cp)) continue;
    append_char(out, cp);
    ++count;
  }
  return out;
}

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
  std::string text = valid_utf8(raw);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> read_home() {
  if (const char* env = std::getenv("HOME")) return home_text(env);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
    return std::nullopt;
  }
  return home_text(pw.pw_dir);
}

}  // namespace diagnostics
