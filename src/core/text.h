// Small text helpers of the service-access code: form-URL encoding, Unicode whitespace, and
// records read from strict JSON (shell::parse_strict).
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auth {

// application/x-www-form-urlencoded: A-Z a-z 0-9 "*-._" kept, space as "+", the rest %XX.
std::string form_encode(std::string_view text);
// Decodes a query into its name/value pairs, in order; empty pieces between "&" are skipped,
// a broken escape stays as written and invalid UTF-8 is replaced.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// Splits UTF-8 text at runs of Unicode whitespace.
std::vector<std::string_view> split_whitespace(std::string_view text);
// Removes leading and trailing Unicode whitespace.
std::string_view trim_whitespace(std::string_view text);

// A record of a text, an unsigned 64-bit integer and a text, read from a JSON object with
// the three keys `names` (any order, extra keys ignored) or from an array of exactly the
// three values in that order.
struct TextNumberText {
  std::string first;
  uint64_t number = 0;
  std::string last;
};
std::optional<TextNumberText> read_text_number_text(const nlohmann::json& value,
                                                    const char* const (&names)[3]);

}  // namespace auth
