// Small text jobs shared by the whole program: hexadecimal digits, percent-decoding, UTF-8
// reading and repair, and the deepest nesting of JSON text the program reads.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The value of a hexadecimal digit, -1 for any other character.
int hex_value(char c);

// What percent-decoding does with a "%" that is not followed by two hexadecimal digits.
enum class BrokenEscape {
  kRefuse,  // the whole text is refused: nothing is returned
  kKeep,    // the "%" stays as written, and so do the characters after it
};
// "%XX" becomes its byte; "+" stays "+". The bytes are returned as they decode (not
// necessarily UTF-8).
std::optional<std::string> percent_decode(std::string_view text, BrokenEscape broken);

// Reads the character at `text[i]` and moves `i` past it. An invalid sequence reads as
// U+FFFD and `i` moves past its longest valid beginning (at least one byte), so each
// maximal invalid subpart counts as one character; `valid` (when given) tells which.
char32_t next_code_point(std::string_view text, size_t& i, bool* valid = nullptr);
// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);
bool is_valid_utf8(std::string_view bytes);
// `bytes` as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The C0 and C1 control characters and DEL: U+0000-U+001F and U+007F-U+009F.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The deepest nesting of arrays and objects in any JSON text the program reads (parse_strict,
// shell/json.h): command arguments, the service's answers and files. Nothing it reads needs
// more than a few levels, and working on a value (copying, comparing, writing it out) recurses
// once per level, so a deeper text counts as one that cannot be read.
inline constexpr size_t kMaxJsonDepth = 128;

}  // namespace shell
