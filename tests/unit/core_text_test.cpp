// Strict JSON reading (session records, the sign-in answer, the update feed): repeated keys,
// nesting depth, and large objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/text.h"
#include "shell/text.h"

namespace {

// `depth` objects and arrays in turn, one inside the other, around a number.
std::string nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += i % 2 ? "[" : "{\"k\":";
    close += i % 2 ? ']' : '}';
  }
  // Closed in reverse order; built backwards, since g++ 12 warns (-Wrestrict, wrongly) on
  // inserting a literal at the front of a string.
  std::reverse(close.begin(), close.end());
  return open + "1" + close;
}

// An object of `count` keys "k0", "k1", ...; then `extra` (e.g. a member repeating one of them).
std::string many_keys(size_t count, const std::string& extra = "") {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + extra + "}";
}

TEST(StrictJson, RepeatedKeysAndNesting) {
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"distinct keys", R"({"a": 1, "b": {"a": 2}, "c": [{"a": 3}, {"a": 4}]})", true},
      {"repeated key", R"({"a": 1, "b": 2, "a": 1})", false},
      {"repeated key inside", R"({"a": {"b": 1, "c": {}, "b": 2}})", false},
      {"repeated key in an array's object", R"([{}, {"x": null, "x": null}])", false},
      {"repeated object members", R"({"a": {"x": 1}, "a": {"y": 2}})", false},
      {"the same key once escaped", "{\"\\u00e9\": 1, \"\xc3\xa9\": 2}", false},
      {"nested to the limit", nested(shell::kMaxJsonDepth), true},
      {"one level deeper", nested(shell::kMaxJsonDepth + 1), false},
      {"50,000 levels", nested(50'000), false},
      {"brackets inside strings do not nest", "{\"a\": \"" + std::string(50'000, '[') + "\"}", true},
      {"trailing comma", R"({"a": 1,})", false},
      {"two values", "{} {}", false},
      {"a NUL after the value", std::string("{\"a\":1}\0garbage", 15), false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::parse_strict(c.text).has_value(), c.read) << c.name;
}

// Each key is checked against the others of its object once, not against every earlier key.
TEST(StrictJson, LargeObjectsAreReadInOnePass) {
  const size_t count = 200'000;
  const auto read = auth::parse_strict(many_keys(count));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), count);
  EXPECT_EQ((*read)["k199999"], 199'999);
  EXPECT_FALSE(auth::parse_strict(many_keys(count, ",\"k0\":0")).has_value());
  EXPECT_FALSE(auth::parse_strict(many_keys(count, ",\"k199999\":0")).has_value());
}

}  // namespace
