/*
 * Text helpers for the sign-in code: lossy UTF-8 repair, form encoding and decoding of query
 * strings, splitting and trimming on Unicode whitespace, a JSON parse that refuses repeated keys,
 * and reading a text, number, text triple. utf8_sequence is the single validator: utf8_lossy uses
 * it to replace bad bytes, and each_char uses it to walk code points for the whitespace helpers.
 * percent_decode_plus ends in utf8_lossy, so every string form_decode yields is valid UTF-8.
 */
#include "auth/text.h"

#include <cstdint>

namespace auth {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 with `bad` set to the length of the
// maximal invalid subpart to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  if (lead < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so leads begin at C2; 80 to C1 and F5
  // upward fall to the else branch as one bad byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    // The narrowed second byte rejects overlong forms (E0 needs A0 or more, F0 needs 90 or more),
    // surrogates (ED stops at 9F) and code points above U+10FFFF (F4 stops at 8F).
    need = 2, lo = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, hi = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of input counts its lead and the continuation bytes seen as
    // one bad run: a trailing E2 82 gives bad = 2 and one replacement.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const uint8_t c = b(i + k);
    const uint8_t min = k == 1 ? lo : 0x80;
    const uint8_t max = k == 1 ? hi : 0xBF;
    // The failing byte is left out of `bad`, so the next call starts a fresh sequence on it.
    if (c < min || c > max) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Decodes the code point of a valid sequence.
uint32_t code_point(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  if (len == 1) return b(i);
  // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (len == 2) return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
  if (len == 3) return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

bool is_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Walks `text` (valid UTF-8) and calls `f(offset, length, is_space)` per code point.
template <class F>
void each_char(std::string_view text, F f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    size_t len = utf8_sequence(text, i, bad);
    if (len == 0) {
      // An invalid run is passed on as one non-space unit of `bad` bytes.
      f(i, bad, false);
      i += bad;
      continue;
    }
    f(i, len, is_space(code_point(text, i, len)));
    i += len;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_plus(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Escapes can yield bytes that are not UTF-8, such as %FF, which become U+FFFD here.
  return utf8_lossy(out);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits and * - . _ stay as they are, space becomes +, and every other byte becomes
    // %XX in upper-case hex: "a b/" gives "a+b%2F".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // The <= lets the piece after the last '&' be read; empty pieces are skipped and a piece without
  // '=' gets an empty value: "a=1&&b" gives (a, 1) and (b, "").
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(percent_decode_plus(piece), std::string());
      } else {
        pairs.emplace_back(percent_decode_plus(piece.substr(0, eq)),
                           percent_decode_plus(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t word_start = std::string_view::npos;
  // Invalid bytes count as non-space, so they stay inside words.
  each_char(text, [&](size_t at, size_t, bool space) {
    if (space) {
      if (word_start != std::string_view::npos) parts.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  });
  if (word_start != std::string_view::npos) parts.push_back(text.substr(word_start));
  return parts;
}

std::string_view trim_whitespace(std::string_view text) {
  size_t first = std::string_view::npos, last_end = 0;
  each_char(text, [&](size_t at, size_t len, bool space) {
    if (space) return;
    if (first == std::string_view::npos) first = at;
    last_end = at + len;
  });
  // Empty or all-space text trims to an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

std::optional<nlohmann::json> parse_strict(std::string_view text) {
  using nlohmann::json;
  std::vector<std::vector<std::string>> keys;  // the keys seen so far, per open object
  bool repeated = false;
  // Each open object gets its own key list, so one key in two different objects is allowed, but a
  // key seen twice in one object refuses the whole text. Returning true keeps every value.
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key: {
        if (keys.empty() || !parsed.is_string()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        for (const auto& seen : keys.back())
          if (seen == key) repeated = true;
        keys.back().push_back(key);
        break;
      }
      default:
        break;
    }
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

std::optional<TextNumberText> read_text_number_text(const nlohmann::json& value,
                                                    const char* const (&names)[3]) {
  // An object is read by the three names, extra keys ignored; an array must hold exactly three
  // items, read by position.
  const nlohmann::json* items[3] = {nullptr, nullptr, nullptr};
  if (value.is_object()) {
    for (int i = 0; i < 3; ++i) {
      auto it = value.find(names[i]);
      if (it == value.end()) return std::nullopt;
      items[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    for (int i = 0; i < 3; ++i) items[i] = &value[static_cast<size_t>(i)];
  } else {
    return std::nullopt;
  }
  if (!items[0]->is_string() || !items[2]->is_string()) return std::nullopt;
  const nlohmann::json& number = *items[1];
  if (!number.is_number_integer()) return std::nullopt;  // floats (1.0 too) are refused
  TextNumberText out;
  // Negative integers are refused; signed and unsigned forms both end up in the uint64_t field.
  if (number.is_number_unsigned()) {
    out.number = number.get<uint64_t>();
  } else {
    const int64_t signed_value = number.get<int64_t>();
    if (signed_value < 0) return std::nullopt;
    out.number = static_cast<uint64_t>(signed_value);
  }
  out.first = items[0]->get<std::string>();
  out.last = items[2]->get<std::string>();
  return out;
}

}  // namespace auth
