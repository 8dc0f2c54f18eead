// Texts that the program's strict JSON reader refuses (shell::parse_strict), built around a
// text that each reader of outside JSON otherwise accepts, so that every reader is shown to
// refuse the same things.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "shell/text.h"

namespace testing_support {

// `depth` objects and arrays in turn, one inside the other, around a number.
inline std::string nested_json(size_t depth) {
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

struct StrictJsonCase {
  std::string name;
  std::string text;
  bool read;
};

// The reader accepts `before + after`, where `before` ends inside an object (after a member)
// `depth` arrays and objects deep, and ignores another member there.
inline std::vector<StrictJsonCase> strict_json_cases(const std::string& before, const std::string& after,
                                                     size_t depth) {
  const auto with = [&](const std::string& members) { return before + members + after; };
  const size_t room = shell::kMaxJsonDepth - depth;  // levels the member may add
  return {
      {"as it is", with(""), true},
      {"with another member", with(",\"x\":[1]"), true},
      {"nested to the limit", with(",\"x\":" + nested_json(room)), true},
      {"nested one level deeper", with(",\"x\":" + nested_json(room + 1)), false},
      {"nested 10,000 levels", with(",\"x\":" + nested_json(10'000)), false},
      {"a repeated key", with(",\"x\":1,\"x\":1"), false},
      {"a repeated key written otherwise", with(",\"\\u00e9\":1,\"\xc3\xa9\":1"), false},
      {"a NUL and more after the value", with("") + std::string("\0{\"x\":1}", 8), false},
      {"a NUL after the value", with("") + std::string(1, '\0'), false},
      {"a NUL between the members", with(std::string(1, '\0') + ",\"x\":1"), false},
  };
}

}  // namespace testing_support
