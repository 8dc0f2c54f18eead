// A JSON document that keeps every number as it was written: Claude Desktop's configuration
// holds other programs' settings, which the MCP entry must leave as they are, and a number
// read into a machine integer or double can come back as another text (an integer beyond 64
// bits, "1.10", "1e5", "-0"). Read by the program's one strict reader (shell::sax_parse_strict);
// written back with the keys of every object in ascending byte order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agents {

struct JsonValue {
  enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string key;                  // its name, as a member of an object
  std::string text;                 // a number as written, or a string's characters (UTF-8)
  std::vector<JsonValue> children;  // an array's items, or an object's members sorted by key

  static JsonValue object() { return JsonValue{.kind = Kind::kObject}; }
  static JsonValue array() { return JsonValue{.kind = Kind::kArray}; }
  static JsonValue string(std::string text) {
    return JsonValue{.kind = Kind::kString, .text = std::move(text)};
  }

  bool is_object() const { return kind == Kind::kObject; }
  // The member `key` of this object; nothing when it has none.
  JsonValue* find(std::string_view key);
  // Sets the member `key` of this object, replacing one of that name, and answers it.
  JsonValue& set(std::string key, JsonValue value);
};

// One JSON value with nothing but JSON white space around it. Nothing when the text is not
// strict JSON (shell::parse_strict: a NUL byte, a key repeated within an object, arrays and
// objects nested deeper than shell::kMaxJsonDepth) or holds a number too large for a double.
std::optional<JsonValue> read_json(std::string_view text);

// The value with an indentation of two spaces, each member and item on its own line, strings
// in their shortest escaped form with non-ASCII characters as they are, and numbers as they
// were read; no final line feed.
std::string write_json(const JsonValue& value);

}  // namespace agents
