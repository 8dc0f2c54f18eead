/*
 * Form-URL encoding and decoding, splitting and trimming at Unicode whitespace, and reading a
 * text-number-text record from parsed JSON. `each_char` walks UTF-8 through
 * `shell::next_code_point` for both whitespace functions, which return views into the caller's
 * text and so live only as long as it.
 */
#include "core/text.h"

#include <cstdint>

#include "shell/text.h"

namespace auth {

namespace {

// Exactly these code points count as spaces; anything else, including an invalid sequence, belongs
// to a word.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Walks `text` and calls `f(offset, length, is_space)` per character; an invalid sequence
// is one character that is not a space.
template <class F>
void each_char(std::string_view text, F f) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    bool valid = true;
    // `i` moves past one character; a sequence flagged invalid is reported as a non-space whatever
    // `c` holds.
    const char32_t c = shell::next_code_point(text, i, &valid);
    f(start, i - start, valid && is_space(c));
  }
}

// A form value: "+" is a space, escapes decode, a broken escape stays as written, and the
// result is made UTF-8.
std::string form_value(std::string_view text) {
  // Plus signs become spaces before percent-decoding, so a literal '+' sent as "%2B" survives:
  // "a+%2B" decodes to "a +".
  std::string spaced(text);
  for (auto& c : spaced)
    if (c == '+') c = ' ';
  return shell::utf8_lossy(*shell::percent_decode(spaced, shell::BrokenEscape::kKeep));
}

}  // namespace

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Works on bytes, so a multi-byte UTF-8 character becomes one escape per byte; "/" (0x2F)
    // gives "%" + kHex[2] + kHex[15] = "%2F".
    const auto c = static_cast<unsigned char>(ch);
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
  // `<=` lets the piece after the last "&" be read; an empty query reads one empty piece and
  // yields no pairs.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      // A piece with no "=" is a name with an empty value; only the first "=" splits, so "a=b=c"
      // gives ("a", "b=c").
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_value(piece), std::string());
      } else {
        pairs.emplace_back(form_value(piece.substr(0, eq)), form_value(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t word_start = std::string_view::npos;
  each_char(text, [&](size_t at, size_t, bool space) {
    if (space) {
      if (word_start != std::string_view::npos) parts.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  });
  // A word running to the end of the text has no closing space, so it is added here; "  ab c"
  // yields "ab" and "c".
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
  // Empty or all-space text gives an empty view; `last_end` is the end of the last non-space
  // character, not its start.
  if (first == std::string_view::npos) return {};
  return text.substr(first, last_end - first);
}

std::optional<TextNumberText> read_text_number_text(const nlohmann::json& value,
                                                    const char* const (&names)[3]) {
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
  // Signed and unsigned JSON integers are both accepted; only a negative signed value is refused,
  // so the number always fits uint64_t.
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
