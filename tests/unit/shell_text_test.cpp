// The shared text jobs: percent-decoding in both modes and UTF-8 reading and repair.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/text.h"

namespace {

using shell::BrokenEscape;

TEST(PercentDecoding, BrokenEscapesAreKeptOrRefused) {
  struct Case {
    std::string in;
    std::string kept;                    // BrokenEscape::kKeep
    std::optional<std::string> refused;  // BrokenEscape::kRefuse
  } cases[] = {
      {"%2Fapi%2Fvideos%2Fv1%2Fstream%3Fdownload%3D1", "/api/videos/v1/stream?download=1",
       "/api/videos/v1/stream?download=1"},
      {"a+b", "a+b", "a+b"},  // "+" is not a space here
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"", "", ""},
      {"%zz%4", "%zz%4", std::nullopt},
      {"%", "%", std::nullopt},
      {"ab%4", "ab%4", std::nullopt},                         // cut short at the end
      {"%E0%A4%A", std::string("\xE0\xA4%A"), std::nullopt},  // bytes, not yet UTF-8
      {"%%41", "%A", std::nullopt},                           // the second "%" starts an escape
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::percent_decode(c.in, BrokenEscape::kKeep), c.kept) << c.in;
    EXPECT_EQ(shell::percent_decode(c.in, BrokenEscape::kRefuse), c.refused) << c.in;
  }
}

TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes, expected;
  } cases[] = {
      {"plain", "plain"},
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"\U0001F600", "\U0001F600"},
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"a\xe2\x82", "a\ufffd"},                          // cut short: one replacement
      {"\xe2\x82z", "\ufffdz"},                          // broken off before a valid character
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},            // a surrogate is not a character
      {"\xc0\xaf", "\ufffd\ufffd"},                      // over-long form
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::utf8_lossy(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(shell::is_valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
  }
}

}  // namespace
