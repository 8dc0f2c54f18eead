// The program's one strict JSON reader (command arguments, session records, the sign-in
// answer, the update feed, the local library, Claude Desktop's configuration): repeated keys,
// nesting depth, NUL bytes and large objects.
#include <gtest/gtest.h>

#include <string>

#include "shell/json.h"
#include "shell/text.h"
#include "strict_json_support.h"

namespace {

using testing_support::nested_json;

// An object of `count` keys "k0", "k1", ...; then `extra` (e.g. a member repeating one of them).
std::string many_keys(size_t count, const std::string& extra = "") {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + extra + "}";
}

// Runs `check` for both kinds of value the program reads into: ordered objects (shell::Json)
// and maps (nlohmann::json).
template <class Check>
void for_both_kinds(Check check) {
  check.template operator()<shell::Json>("ordered: ");
  check.template operator()<nlohmann::json>("map: ");
}

TEST(StrictJson, RepeatedKeysNestingAndNul) {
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
      {"nested to the limit", nested_json(shell::kMaxJsonDepth), true},
      {"one level deeper", nested_json(shell::kMaxJsonDepth + 1), false},
      {"50,000 levels", nested_json(50'000), false},
      {"brackets inside strings do not nest", "{\"a\": \"" + std::string(50'000, '[') + "\"}", true},
      {"trailing comma", R"({"a": 1,})", false},
      {"two values", "{} {}", false},
      {"white space around", " \t\r\n{}\n ", true},
      {"a NUL after the value", std::string("{\"a\":1}\0garbage", 15), false},
      {"a NUL alone after the value", std::string("{\"a\":1}\0", 8), false},
      {"a NUL as the text", std::string(1, '\0'), false},
      {"a number too large for a double", "[1e999]", false},
  };
  for_both_kinds([&]<class J>(const char* kind) {
    for (const auto& c : cases)
      EXPECT_EQ(shell::parse_strict<J>(c.text).has_value(), c.read) << kind << c.name;
    for (const auto& c : testing_support::strict_json_cases("{\"a\":{\"b\":[]", "}}", 2))
      EXPECT_EQ(shell::parse_strict<J>(c.text).has_value(), c.read) << kind << c.name;
  });
}

// The value read is the one written: members in their order (for the ordered type), numbers of
// each kind, strings, nesting.
TEST(StrictJson, ReadsTheValueAsWritten) {
  const std::string text =
      R"({"z": [1, -2, 3.5, "s\u00e9", true, false, null, {}], "a": {"b": {"c": [[]]}}, "big": 18446744073709551615})";
  for_both_kinds([&]<class J>(const char* kind) {
    const auto read = shell::parse_strict<J>(text);
    ASSERT_TRUE(read.has_value()) << kind;
    EXPECT_EQ(*read, J::parse(text)) << kind;
    EXPECT_EQ(read->dump(), J::parse(text).dump()) << kind;
    EXPECT_TRUE((*read)["z"][0].is_number_unsigned()) << kind;
    EXPECT_TRUE((*read)["z"][1].is_number_integer()) << kind;
  });
}

// Each key is checked against the others of its object once, not against every earlier key.
TEST(StrictJson, LargeObjectsAreReadInOnePass) {
  const size_t count = 200'000;
  for_both_kinds([&]<class J>(const char* kind) {
    const auto read = shell::parse_strict<J>(many_keys(count));
    ASSERT_TRUE(read.has_value()) << kind;
    EXPECT_EQ(read->size(), count) << kind;
    EXPECT_EQ((*read)["k199999"], 199'999) << kind;
    EXPECT_FALSE(shell::parse_strict<J>(many_keys(count, ",\"k0\":0")).has_value()) << kind;
    EXPECT_FALSE(shell::parse_strict<J>(many_keys(count, ",\"k199999\":0")).has_value()) << kind;
  });
}

}  // namespace
