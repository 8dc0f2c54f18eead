// Texts of the diagnostics: the message filter with the home folder, the page's tag and
// message cut, the time text, the note, the text cap and UTF-8 repair.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "diagnostics/internal.h"

namespace {

using diagnostics::filter_message;

std::string rep(size_t n, std::string_view s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Puts a line feed after each of the first `feeds` letters; 700 letters with 300 feeds is 1,000
// bytes.
std::string interleave_line_feeds(size_t letters, size_t feeds) {
  std::string out;
  for (size_t i = 0; i < letters; ++i) {
    out += 'a';
    if (i < feeds) out += '\n';
  }
  return out;
}

// The 600-character limit counts code points that survive filtering; tab and U+00A0 stay, while
// CR, LF, DEL, NEL, NUL and other C0 controls go. Home replacement happens after the cut: 598
// letters plus the home keep only "/U" and match nothing, while 590 plus the home fits, and the
// home becomes "~".
TEST(MessageFilter, ControlsLimitAndHome) {
  const std::optional<std::string> ann = "/Users/ann";
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  } cases[] = {
      {"700 letters keep 600", rep(700, "a"), rep(600, "a")},
      {"dropped line feeds do not count", interleave_line_feeds(700, 300), rep(600, "a")},
      {"tab stays", "a\tb", "a\tb"},
      {"CR, LF, DEL, NEL and NUL go",
       std::string("a\rb\nc\x7f"
                   "d\u0085e\x01"
                   "f") +
           '\0' + "g",
       "abcdefg"},
      {"U+00A0 is not a control", "a\u00a0b", "a\u00a0b"},
      {"multi-byte characters count once", rep(599, "a") + "\u00e9xyz", rep(599, "a") + "\u00e9"},
      {"an emoji counts once", rep(599, "a") + "\U0001F600xyz", rep(599, "a") + "\U0001F600"},
      {"600 two-byte characters", rep(650, "\u00e9"), rep(600, "\u00e9")},
      {"home at a path start", "/Users/ann/Movies/a.mp4", "~/Movies/a.mp4"},
      {"home as a plain substring", "/Users/anna/b.mp4", "~a/b.mp4"},
      {"every occurrence", "cp /Users/ann/x /Users/ann/y", "cp ~/x ~/y"},
      {"home cut by the limit stays", rep(598, "a") + "/Users/ann", rep(598, "a") + "/U"},
      {"home replaced after the cut", rep(590, "a") + "/Users/ann", rep(590, "a") + "~"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_message(c.message, ann), c.expected) << c.what;
}

// Replacement needs a home of at least two bytes; an absent, empty or "/" home leaves the text as
// it is.
TEST(MessageFilter, HomeThatReplacesNothing) {
  const std::string text = "/Users/ann/x and /";
  EXPECT_EQ(filter_message(text, std::nullopt), text);
  EXPECT_EQ(filter_message(text, std::string("")), text);   // HOME "/" after trimming
  EXPECT_EQ(filter_message(text, std::string("/")), text);  // one byte is too short
  EXPECT_EQ(filter_message("ab/U", std::string("/U")), "ab~");
}

// Trailing slashes are trimmed, so "/" becomes empty; invalid UTF-8 becomes U+FFFD.
TEST(HomeFolder, TextOfRawValues) {
  struct Case {
    std::string raw, expected;
  } cases[] = {
      {"/Users/ann", "/Users/ann"},
      {"/Users/ann///", "/Users/ann"},
      {"/", ""},
      {"", ""},
      {"/home/\xff"
       "x/",
       "/home/\ufffdx"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::home_text(c.raw), c.expected) << c.raw;
}

// Saves HOME before a test and restores or unsets it afterwards, because the tests change it for
// the whole process.
class HomeEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  void TearDown() override {
    if (saved_)
      setenv("HOME", saved_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  std::optional<std::string> saved_;
};

// A set HOME is used after trimming; when it is unset, the account's home from the password
// database is used.
TEST_F(HomeEnvironment, FromHomeVariableThenAccount) {
  setenv("HOME", "/", 1);
  EXPECT_EQ(diagnostics::read_home(), std::optional<std::string>(""));
  EXPECT_EQ(filter_message("/etc/x", diagnostics::read_home()), "/etc/x");

  setenv("HOME", "/home/zed/", 1);
  EXPECT_EQ(diagnostics::read_home(), std::optional<std::string>("/home/zed"));

  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(diagnostics::read_home(), diagnostics::home_text(pw->pw_dir));
}

// Only ASCII letters, digits and '-' are kept, and at most 16 of them; an empty result becomes
// "ui". The cut follows the filter, so "----------------x" keeps its 16 hyphens.
TEST(PageLog, TagFilter) {
  struct Case {
    std::string tag, expected;
  } cases[] = {
      {"my tag!", "mytag"},
      {"!!!", "ui"},
      {"", "ui"},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"A-b_9.z", "A-b9z"},
      {"\u00e9t\u00e9", "t"},
      {"----------------x", "----------------"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::filter_tag(c.tag), c.expected) << c.tag;
}

// first_chars cuts at kPageMessageChars characters, 500 here, before the filter runs. The 100 line
// feeds therefore use up budget and are then dropped, leaving 400 letters.
TEST(PageLog, MessageCutBeforeFilter) {
  // 800 characters cut to 500 unfiltered; the log filter then drops the line feeds.
  const std::string message = rep(400, "a") + rep(100, "\n") + rep(300, "b");
  const std::string cut = diagnostics::first_chars(message, diagnostics::kPageMessageChars);
  EXPECT_EQ(cut, rep(400, "a") + rep(100, "\n"));
  EXPECT_EQ(filter_message(cut, std::nullopt), rep(400, "a"));
  // Counting is by character, so 500 two-byte characters make 1,000 bytes.
  EXPECT_EQ(diagnostics::first_chars(rep(600, "\u00e9"), 500), rep(500, "\u00e9"));
}

// Milliseconds are floored to seconds, negative times clamp to the epoch, and a year past 9999 is
// printed in full.
TEST(TimeText, UtcSecondsWithZ) {
  struct Case {
    int64_t ms;
    const char* expected;
  } cases[] = {
      {1738332309000, "2025-01-31 14:05:09Z"}, {1738332309999, "2025-01-31 14:05:09Z"},
      {1709251199000, "2024-02-29 23:59:59Z"}, {0, "1970-01-01 00:00:00Z"},
      {-5000, "1970-01-01 00:00:00Z"},         {253402300800000, "10000-01-01 00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::time_text(c.ms), c.expected) << c.ms;
}

// Tab and CR are dropped and LF kept, up to 2,000 characters counted after the drops; spaces are
// not trimmed.
TEST(ReportNote, Cleaning) {
  struct Case {
    const char* what;
    std::string note, expected;
  } cases[] = {
      {"tab and CR go, LF stays", "Hello\tworld\r\nbye", "Helloworld\nbye"},
      {"2,000 characters", rep(2100, "\u00e9"), rep(2000, "\u00e9")},
      {"dropped characters do not count", rep(1000, "a\r") + rep(1500, "b"), rep(1000, "a") + rep(1000, "b")},
      {"line feeds count", rep(2500, "\n"), rep(2000, "\n")},
      {"not trimmed", "  x  ", "  x  "},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::clean_note(c.note), c.expected) << c.what;
}

// The limit is in bytes and the 15-byte marker is added only when something is cut. A cut that
// would split a multi-byte character backs off before it, and a limit of 0 leaves only the marker.
TEST(TextCap, CutAtCharacterBoundaryWithMarker) {
  using diagnostics::cap_text;
  using diagnostics::kTruncated;
  ASSERT_EQ(kTruncated.size(), 15u);
  EXPECT_EQ(cap_text(rep(10, "a"), 10), rep(10, "a"));
  EXPECT_EQ(cap_text(rep(11, "a"), 10), rep(10, "a") + std::string(kTruncated));
  // "é" is bytes 10 and 11: it cannot be split, so the cut falls before it.
  EXPECT_EQ(cap_text(rep(9, "a") + "\u00e9b", 10), rep(9, "a") + std::string(kTruncated));
  EXPECT_EQ(cap_text(rep(8, "a") + "\u00e9b", 10), rep(8, "a") + "\u00e9" + std::string(kTruncated));
  EXPECT_EQ(cap_text(rep(5, "a"), 0), std::string(kTruncated));
}

}  // namespace
