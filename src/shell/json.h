// JSON type used across the shell and the program, and the one strict reader of JSON text
// that comes from outside.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace shell {
// Ordered: records keep the key order their owners give them.
using Json = nlohmann::ordered_json;

// Strict JSON, as the program reads every JSON text from outside (command arguments, the
// service's answers, files): exactly one value with nothing but JSON white space around it, no
// NUL byte anywhere (the library would take one for the end of the text, whatever follows
// it), no object with a repeated key (as the keys decode: "\u00e9" and "é" are the same), and
// arrays and objects nested at most kMaxJsonDepth (shell/text.h) deep. Nothing when the text
// breaks any of these. Reading does not recurse, whatever the text.
template <class J = Json>
std::optional<J> parse_strict(std::string_view text);

// The same reading, handing each value to `events` as the library's reading events (for a
// document that keeps more than a value does, such as the text of its numbers). False when
// the text breaks a rule or `events` refuses one.
template <class J>
bool sax_parse_strict(std::string_view text, nlohmann::json_sax<J>& events);

extern template std::optional<Json> parse_strict<Json>(std::string_view);
extern template std::optional<nlohmann::json> parse_strict<nlohmann::json>(std::string_view);
extern template bool sax_parse_strict<Json>(std::string_view, nlohmann::json_sax<Json>&);
extern template bool sax_parse_strict<nlohmann::json>(std::string_view, nlohmann::json_sax<nlohmann::json>&);

}  // namespace shell
