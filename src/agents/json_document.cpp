#include "agents/json_document.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "shell/json.h"

namespace agents {

namespace {

using Kind = JsonValue::Kind;

// Orders members by key (a lambda rather than a function, so that sorting inlines it).
constexpr auto key_before = [](const JsonValue& a, const JsonValue& b) { return a.key < b.key; };

// Builds the document from the strict reader's events (shell::sax_parse_strict), which check
// the grammar (strings, escapes, UTF-8, nothing after the value), repeated keys and the depth
// limit without recursing; that limit keeps every later walk over the document shallow.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<JsonValue> result;

  bool null() override { return add(Kind::kNull); }
  bool boolean(bool value) override { return add(value ? Kind::kTrue : Kind::kFalse); }
  // Integers that fit 64 bits arrive as values; written in decimal they are the text they were
  // read from, except "-0", which is the only way the negative form arrives as 0.
  bool number_integer(number_integer_t value) override {
    return add(Kind::kNumber, value == 0 ? "-0" : std::to_string(value));
  }
  bool number_unsigned(number_unsigned_t value) override { return add(Kind::kNumber, std::to_string(value)); }
  // Every other number arrives with the text it was read from, except that the library puts
  // the C library's decimal point of the current locale in place of ".": the one character of
  // a JSON number that is no digit, sign or exponent mark.
  bool number_float(number_float_t, const string_t& text) override {
    std::string written = text;
    for (char& c : written)
      if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    return add(Kind::kNumber, std::move(written));
  }
  bool string(string_t& text) override { return add(Kind::kString, std::move(text)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::kObject); }
  bool key(string_t& key) override {
    key_ = std::move(key);
    return true;
  }
  bool end_object() override {
    auto& members = open_.back().children;
    std::sort(members.begin(), members.end(), key_before);
    return close();
  }
  bool start_array(std::size_t) override { return open(Kind::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  // A new value, named by the last key when it is a member of an object.
  JsonValue named(Kind kind) {
    JsonValue value{.kind = kind};
    if (!open_.empty() && open_.back().is_object()) value.key = std::move(key_);
    return value;
  }
  bool add(Kind kind, std::string text = {}) {
    JsonValue value = named(kind);
    value.text = std::move(text);
    return place(std::move(value));
  }
  bool place(JsonValue value) {
    if (open_.empty()) {
      result = std::move(value);
    } else {
      open_.back().children.push_back(std::move(value));
    }
    return true;
  }
  bool open(Kind kind) {
    open_.push_back(named(kind));
    return true;
  }
  bool close() {
    JsonValue done = std::move(open_.back());
    open_.pop_back();
    return place(std::move(done));
  }

  std::vector<JsonValue> open_;  // the arrays and objects being read, the outermost first
  std::string key_;              // the key of the next member
};

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Recurses once per level: the documents it writes are read with the depth limit, and the
// command adds three levels at most.
void write_value(std::string& out, const JsonValue& value, size_t indent) {
  switch (value.kind) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kFalse:
      out += "false";
      return;
    case Kind::kTrue:
      out += "true";
      return;
    case Kind::kNumber:
      out += value.text;
      return;
    case Kind::kString:
      write_string(out, value.text);
      return;
    case Kind::kArray:
    case Kind::kObject:
      break;
  }
  const bool object = value.is_object();
  if (value.children.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (size_t i = 0; i < value.children.size(); ++i) {
    const JsonValue& child = value.children[i];
    out.append(indent + 2, ' ');
    if (object) {
      write_string(out, child.key);
      out += ": ";
    }
    write_value(out, child, indent + 2);
    out += i + 1 < value.children.size() ? ",\n" : "\n";
  }
  out.append(indent, ' ');
  out += object ? '}' : ']';
}

}  // namespace

JsonValue* JsonValue::find(std::string_view name) {
  const auto it =
      std::lower_bound(children.begin(), children.end(), name,
                       [](const JsonValue& member, std::string_view k) { return member.key < k; });
  return it != children.end() && it->key == name ? &*it : nullptr;
}

JsonValue& JsonValue::set(std::string name, JsonValue value) {
  value.key = std::move(name);
  const auto it = std::lower_bound(children.begin(), children.end(), value, key_before);
  if (it != children.end() && it->key == value.key) return *it = std::move(value);
  return *children.insert(it, std::move(value));
}

std::optional<JsonValue> read_json(std::string_view text) {
  Reader reader;
  if (!shell::sax_parse_strict<nlohmann::json>(text, reader)) return std::nullopt;
  return std::move(reader.result);
}

std::string write_json(const JsonValue& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace agents
