// Media paths, Range values and proposed file names.
#include <string>
#include <string_view>
#include <vector>

#include "media/media.h"
#include "shell/text.h"

namespace media {

namespace {

// A whole path is at most 512 bytes and an id at most 64. A proposed name is at most 120
// characters, counted in code points.
constexpr size_t kMaxPath = 512;
constexpr size_t kMaxId = 64;
constexpr size_t kMaxFileNameChars = 120;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// These are the only bytes a media path may hold: a space, "#" or any byte beyond ASCII rejects
// it.
bool common_char(char c) {
  return is_alnum(c) || c == '%' || c == '&' || c == '-' || c == '.' || c == '/' || c == '=' || c == '?' ||
         c == '_';
}

bool alnum_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxId) return false;
  for (char c : id)
    if (!is_alnum(c)) return false;
  return true;
}

// Common characters other than "/" and "?" (the split already removed those).
bool video_id(std::string_view id) { return !id.empty() && id.size() <= kMaxId; }

// Empty parts are kept: "a//b" gives three parts and "" gives one empty part, so segment counts
// are exact.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t next = text.find(at, from);
    parts.push_back(text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    if (next == std::string_view::npos) return parts;
    from = next + 1;
  }
}

struct Split {
  std::vector<std::string_view> segments;
  std::optional<std::string_view> query;  // none without "?"
};

// Only the first "?" divides segments from the query; any later "?" stays inside the query.
Split split_rest(std::string_view rest) {
  Split out;
  const size_t q = rest.find('?');
  out.segments = split(rest.substr(0, q), '/');
  if (q != std::string_view::npos) out.query = rest.substr(q + 1);
  return out;
}

// An empty query after "?" counts as none, so "stream?" is accepted like "stream".
bool no_query(const std::optional<std::string_view>& query) { return !query || query->empty(); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One optional "+", then decimal digits fitting in 64 unsigned bits.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Overflow is tested before multiplying. "18446744073709551615" parses, but
    // "18446744073709551616" fails because 1844674407370955161 exceeds (UINT64_MAX - 6) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool allowed_media_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPath) return false;
  // Rejecting ".." and "//" anywhere means no segment can be empty or climb a level.
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos ||
      path.find('#') != std::string_view::npos)
    return false;
  for (char c : path)
    if (!common_char(c)) return false;

  // Clip requests pass with any query made of common characters.
  if (path.starts_with("/api/videos/clip?")) return true;
  if (path.starts_with("/api/videos/")) {
    // After "/api/videos/", exactly an id and "stream" are accepted, followed by no query or
    // exactly "download=1".
    const Split s = split_rest(path.substr(12));
    return s.segments.size() == 2 && video_id(s.segments[0]) && s.segments[1] == "stream" &&
           (no_query(s.query) || *s.query == "download=1");
  }
  if (path.starts_with("/api/cameras/")) {
    // After "/api/cameras/", either an alphanumeric id and "snapshot" with an optional "v=" and
    // digits ("v=" alone passes), or sightings or alerts, an id and "image" without a query.
    const Split s = split_rest(path.substr(13));
    if (s.segments.size() == 2) {
      if (!alnum_id(s.segments[0]) || s.segments[1] != "snapshot") return false;
      if (no_query(s.query)) return true;
      if (!s.query->starts_with("v=")) return false;
      for (char c : s.query->substr(2))
        if (!is_digit(c)) return false;
      return true;
    }
    if (s.segments.size() == 3)
      return (s.segments[0] == "sightings" || s.segments[0] == "alerts") && alnum_id(s.segments[1]) &&
             s.segments[2] == "image" && no_query(s.query);
  }
  return false;
}

// E.g. " bytes= +10 - 20 " gives 10 to 20, and "bytes=5-" gives start 5 with no end. "bytes=-5",
// "bytes=9-3" and "bytes=0-1,4-5" all give none.
std::optional<ByteRange> parse_range(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return std::nullopt;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_number(trim(value.substr(0, dash)));
  if (!start) return std::nullopt;
  const std::string_view end_text = trim(value.substr(dash + 1));
  if (end_text.empty()) return ByteRange{*start, std::nullopt};
  const auto end = parse_number(end_text);
  if (!end || *end < *start) return std::nullopt;
  return ByteRange{*start, *end};
}

std::string clean_file_name(std::string_view name) {
  std::string out;
  size_t chars = 0;
  size_t i = 0;
  // Whole characters only: a byte that does not begin a valid sequence is one replacement
  // character of its own, so it can never carry the bytes after it (a "/" say) along.
  while (i < name.size() && chars < kMaxFileNameChars) {
    const char32_t c = shell::next_code_point(name, i);
    if (shell::is_control(c) || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
        c == '?' || c == '\\' || c == '|')
      continue;
    shell::append_utf8(out, c);
    ++chars;
  }
  return out.empty() ? std::string("video.mp4") : out;
}

}  // namespace media
