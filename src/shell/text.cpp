/*
 * Percent-decoding and UTF-8 helpers. next_code_point decodes one code point and rejects malformed
 * sequences. is_valid_utf8 and utf8_lossy build on it, and utf8_lossy re-encodes through
 * append_utf8, writing U+FFFD at each bad spot.
 */
#include "shell/text.h"

namespace shell {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' needs two more characters, and both must be hex. With kRefuse, "a%2" or "%zz" returns
// nullopt; otherwise the '%' is copied as is and the characters after it are read as ordinary
// text. Decoded bytes may have any value, NUL included.
std::optional<std::string> percent_decode(std::string_view text, BrokenEscape broken) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      if (broken == BrokenEscape::kRefuse) return std::nullopt;
      out += '%';
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// On a bad sequence, i has moved past the lead byte and any continuation bytes accepted so far,
// but not past the offending byte, so the next call starts there. Example: for E0 80, the lead E0
// raises lo to A0 and 80 falls below it. The result is U+FFFD, with i just after E0.
char32_t next_code_point(std::string_view s, size_t& i, bool* valid) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (valid) *valid = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need = 0;
  char32_t cp = 0;
  // The range of the byte after the lead; later ones are always 0x80-0xBF. The narrower
  // ranges keep out over-long forms, surrogates and values beyond U+10FFFF.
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

void append_utf8(std::string& out, char32_t cp) {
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

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  bool valid = true;
  while (i < bytes.size() && valid) next_code_point(bytes, i, &valid);
  return valid;
}

// Valid input is copied unchanged. Otherwise each bad spot becomes U+FFFD, three bytes in UTF-8,
// so the output can be longer than the input.
std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) append_utf8(out, next_code_point(bytes, i));
  return out;
}

}  // namespace shell
