// Claude Desktop's configuration file: where it is, what the MCP entry adds, what is kept and
// the files that are left untouched. Calls at the same time, killed calls and links:
// agents_claude_desktop_files_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "agents/claude_desktop.h"
#include "claude_config_support.h"
#include "diagnostics_support.h"
#include "shell/fd_io.h"
#include "shell/text.h"
#include "strict_json_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ClaudeConfig;
using testing_support::entry_text;
using testing_support::kToken;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

// A table of home and XDG-style folder values against the expected path: an absolute second value
// wins, a relative or empty one falls back to the home's .config, an empty home counts as none,
// and with neither usable there is no path. For example, home "/home/ada" with "relative/conf"
// gives "/home/ada/.config/Claude/claude_desktop_config.json".
TEST(ClaudeConfigPath, FromHomeAndXdgConfigHome) {
  using Text = std::optional<std::string_view>;
  const struct {
    Text home;
    Text xdg;
    std::optional<fs::path> path;
  } cases[] = {
      {"/home/ada", std::nullopt, "/home/ada/.config/Claude/claude_desktop_config.json"},
      {"/home/ada", "/home/ada/conf", "/home/ada/conf/Claude/claude_desktop_config.json"},
      {std::nullopt, "/conf", "/conf/Claude/claude_desktop_config.json"},
      {"/home/ada", "relative/conf", "/home/ada/.config/Claude/claude_desktop_config.json"},
      {"/home/ada", "", "/home/ada/.config/Claude/claude_desktop_config.json"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, "relative", std::nullopt},
  };
  // An absent value prints as "-", so a failing case shows whether it was absent or empty.
  for (const auto& c : cases)
    EXPECT_EQ(agents::config_file(c.home, c.xdg), c.path)
        << c.home.value_or("-") << " " << c.xdg.value_or("-");
  // With no path at all, the call reports kNoFolder.
  EXPECT_EQ(agents::install_claude_desktop(kToken, std::nullopt),
            std::unexpected(std::string(agents::kNoFolder)));
}

// With nothing on disk, the call makes the folder and writes an object holding only mcpServers
// with the entry, indented by two spaces and ending in a newline; no backup is made, since there
// was nothing to keep.
TEST_F(ClaudeConfig, NoFolderAtAllGetsJustTheEntry) {
  EXPECT_EQ(install().value(), file().string());
  EXPECT_EQ(slurp(file()), "{\n  \"mcpServers\": {\n" + entry_text(kToken, "    ") + "\n  }\n}\n");
  EXPECT_EQ(mode_of(file()), 0600u);  // it holds the token
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"});
}

// Keys are sorted at every level (alpha, mcpServers, zeta; a, b, command), the old velmora entry
// is replaced, and the integer above the signed 64-bit range keeps its digits. The file and the
// backup both end at mode 0600, though the file was 0644, and the backup holds the previous bytes
// exactly.
TEST_F(ClaudeConfig, OtherSettingsAndServersStaySortedWithABackup) {
  const std::string previous =
      "{\"zeta\": [1, 2.5, null, true], \"mcpServers\": {\"other\": {\"command\": \"x\", \"b\": 2, \"a\": 1},"
      " \"velmora\": {\"command\": \"old\"}}, \"alpha\": {\"\xc3\xa9t\xc3\xa9\": \"\xf0\x9f\x8e\xa5\", "
      "\"n\": "
      "18446744073709551615}}";
  spit(file(), previous);
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(slurp(file()),
            "{\n"
            "  \"alpha\": {\n"
            "    \"n\": 18446744073709551615,\n"
            "    \"\xc3\xa9t\xc3\xa9\": \"\xf0\x9f\x8e\xa5\"\n"
            "  },\n"
            "  \"mcpServers\": {\n"
            "    \"other\": {\n"
            "      \"a\": 1,\n"
            "      \"b\": 2,\n"
            "      \"command\": \"x\"\n"
            "    },\n" +
                entry_text(kToken, "    ") +
                "\n"
                "  },\n"
                "  \"zeta\": [\n"
                "    1,\n"
                "    2.5,\n"
                "    null,\n"
                "    true\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(slurp(backup()), previous);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(backup()), 0600u);

  // A second call replaces the entry; the backup then holds what the first call wrote.
  const std::string first = slurp(file());
  const std::string other_token = "vlm_" + std::string(43, 'z');
  ASSERT_TRUE(install(other_token).has_value());
  // The backup is taken from the file as it stands before each call, not kept from the first call.
  EXPECT_EQ(slurp(backup()), first);
  const std::string second = slurp(file());
  EXPECT_NE(second.find(entry_text(other_token, "    ")), std::string::npos);
  // The first token is found nowhere, so the entry is replaced rather than added beside the old
  // one.
  EXPECT_EQ(second.find(kToken), std::string::npos);
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));
}

// Empty text, ASCII whitespace and the em space all give the same output as a missing file, while
// the backup keeps their exact bytes; each round removes the backup so it starts with only the
// file.
TEST_F(ClaudeConfig, EmptyOrBlankFileCountsAsEmptyObject) {
  for (const std::string& previous :
       std::vector<std::string>{"", " \n\t\r\n", "\xe2\x80\x83\n"}) {  // the last: an em space
    spit(file(), previous);
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(slurp(file()), "{\n  \"mcpServers\": {\n" + entry_text(kToken, "    ") + "\n  }\n}\n");
    EXPECT_EQ(slurp(backup()), previous);
    fs::remove(backup());
  }
}

// Each text maps to one error: mcpServers of the wrong type gives kUnexpectedServers, a top level
// that is not an object gives kUnexpectedFormat, syntax the strict reader refuses gives
// kInvalidJson, and a byte 0xff inside a string gives kReadFailed. In each case the file keeps its
// bytes and nothing else is left in the folder.
TEST_F(ClaudeConfig, FilesItDoesNotUnderstandAreLeftUntouched) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"mcpServers": null})", agents::kUnexpectedServers},
      {R"({"mcpServers": []})", agents::kUnexpectedServers},
      {R"({"mcpServers": "velmora"})", agents::kUnexpectedServers},
      {R"([{"mcpServers": {}}])", agents::kUnexpectedFormat},
      {"null", agents::kUnexpectedFormat},
      {R"("text")", agents::kUnexpectedFormat},
      {R"({"mcpServers": {},})", agents::kInvalidJson},
      {R"({"a": 1} {"b": 2})", agents::kInvalidJson},
      {"{\"a\": 1} // note", agents::kInvalidJson},
      {R"({"a": 1, "a": 2})", agents::kInvalidJson},
      {"{", agents::kInvalidJson},
      {std::string("{\"mcpServers\": {}}\0{\"more\": 1}", 30), agents::kInvalidJson},
      {"{\"name\": \"\xff\"}", agents::kReadFailed},
  };
  // The table's explicit length 30 keeps the NUL and what follows it (18 bytes, the NUL, then 11),
  // which a plain literal would cut at the NUL.
  for (const auto& c : cases) {
    spit(file(), c.text);
    EXPECT_EQ(install(), std::unexpected(std::string(c.error))) << c.text;
    EXPECT_EQ(slurp(file()), c.text);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"}) << c.text;
  }
  // Not a file.
  fs::remove(file());
  // A folder in the file's place cannot be read, so the call reports kReadFailed.
  fs::create_directory(file());
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kReadFailed)));
}

// Each token differs from "vlm_" plus 43 characters in one way: one character short or long, a
// wrong or upper-case prefix, a '+', '/' or '"' as the last character, or empty.
TEST_F(ClaudeConfig, BadTokensTouchNothing) {
  const std::string secret(43, 'a');
  for (const std::string& token :
       {"vlm_" + secret.substr(1), "vlm_" + secret + "a", "vlx_" + secret, "VLM_" + secret,
        "vlm_" + secret.substr(1) + "+", "vlm_" + secret.substr(1) + "/", "vlm_" + secret.substr(1) + "\"",
        std::string()}) {
    EXPECT_EQ(install(token), std::unexpected(std::string(agents::kBadToken))) << token;
  }
  // The token is refused before any file work, so not even the folder is made.
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ClaudeConfig, FailedStepsLeaveTheFileAsItWas) {
  const std::string previous = R"({"keep": true})";
  spit(file(), previous);
  // The backup cannot be written.
  fs::create_directory(backup());
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kBackupFailed)));
  EXPECT_EQ(slurp(file()), previous);
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));
  fs::remove(backup());

  // A file operation that cannot be run fails with its step's text: reading, the folder, the
  // backup, writing the new text, the rename. What a step left is removed by the next call.
  const char* texts[] = {agents::kReadFailed, agents::kFolderFailed, agents::kBackupFailed,
                         agents::kWriteFailed, agents::kWriteFailed};
  // The step at index refused returns false without running its work. Steps ending at refused + 1
  // shows the call stops there: with refused = 3, three steps run and the fourth, writing the new
  // text, fails with kWriteFailed.
  for (int refused = 0; refused < 5; ++refused) {
    int steps = 0;
    const agents::RunStep run = [&](std::function<void()> work) {
      if (steps++ == refused) return false;
      work();
      return true;
    };
    EXPECT_EQ(agents::install_claude_desktop(kToken, file(), run),
              std::unexpected(std::string(texts[refused])))
        << refused;
    EXPECT_EQ(steps, refused + 1);
    EXPECT_EQ(slurp(file()), previous);
  }
  // This call removes what the refused steps left, so only the file and its backup remain.
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));

  // The new text cannot replace the file: a folder that is not empty took its place.
  const agents::RunStep replace_file_last = [&, steps = 0](std::function<void()> work) mutable {
    if (++steps == 5) {
      fs::remove(file());
      spit(file() / "inside", "x");
    }
    work();
    return true;
  };
  EXPECT_EQ(agents::install_claude_desktop(kToken, file(), replace_file_last),
            std::unexpected(std::string(agents::kWriteFailed)));
  // The folder's entry survives, and no temporary file stays beside the file.
  EXPECT_EQ(names_in(file()), std::vector<std::string>{"inside"});
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));

  // The folder cannot be made: a link to nowhere stands where it would be.
  fs::create_directory_symlink(t.path / "nowhere" / "config", t.path / "dangling");
  // The path runs through the dangling link, so making the folder fails, and the link's target is
  // not created.
  EXPECT_EQ(
      agents::install_claude_desktop(kToken, t.path / "dangling" / "Claude" / "claude_desktop_config.json"),
      std::unexpected(std::string(agents::kFolderFailed)));
  EXPECT_FALSE(fs::exists(t.path / "nowhere"));
}

// Other programs' numbers come back exactly as they were written, wherever they stand.
TEST_F(ClaudeConfig, NumbersElsewhereKeepTheirText) {
  // Each number stands in three places (inside mcpServers, in a list and in an object in that
  // list), and each comes back with the same digits: past the 64-bit ranges, negative zero,
  // trailing zeros, exponent forms and values that underflow a double.
  for (const std::string number :
       {"123456789012345678901234567890", "-123456789012345678901234567890", "18446744073709551616",
        "-9223372036854775809", "9223372036854775807", "-1", "0", "-0", "-0.0", "0.1", "1.0", "1.10", "1e5",
        "1E+05", "-2.5e-3", "3.14159265358979323846264338327950288", "1e-400", "4.9e-324"}) {
    spit(file(), "{\"mcpServers\": {\"other\": {\"port\": " + number + "}}, \"list\": [" + number +
                     ", {\"n\": " + number + "}]}");
    ASSERT_TRUE(install().has_value()) << number;
    EXPECT_EQ(slurp(file()),
              "{\n"
              "  \"list\": [\n"
              "    " +
                  number +
                  ",\n"
                  "    {\n"
                  "      \"n\": " +
                  number +
                  "\n"
                  "    }\n"
                  "  ],\n"
                  "  \"mcpServers\": {\n"
                  "    \"other\": {\n"
                  "      \"port\": " +
                  number +
                  "\n"
                  "    },\n" +
                  entry_text(kToken, "    ") +
                  "\n"
                  "  }\n"
                  "}\n")
        << number;
  }
}

// Strings, keys included, come back in standard form: the shortest escapes, other characters
// as they are (non-ASCII and DEL unescaped).
TEST_F(ClaudeConfig, StringsComeBackInStandardForm) {
  const struct {
    std::string read, written;
  } cases[] = {
      {R"("plain")", R"("plain")"},
      {R"("q\"b\\s\/")", R"("q\"b\\s/")"},
      {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {R"("\u0000\u0001\u001f\u0020\u007f")", "\"\\u0000\\u0001\\u001f \x7f\""},
      {R"("\u00e9\ud83c\udfa5")", "\"\xc3\xa9\xf0\x9f\x8e\xa5\""},
      {"\"\xc3\xa9\"", "\"\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    // The same text is used as key and value, so both are checked.
    spit(file(), "{\"a\": {" + c.read + ": " + c.read + "}}");
    ASSERT_TRUE(install().has_value()) << c.read;
    EXPECT_TRUE(slurp(file()).starts_with("{\n  \"a\": {\n    " + c.written + ": " + c.written + "\n  },\n"))
        << c.read;
  }
}

// The nesting limit of every JSON text the program reads holds here too: a deeper file is one
// the command cannot read, whatever its size, and stays as it is.
TEST_F(ClaudeConfig, DeeplyNestedFilesAreLeftUntouched) {
  // The outer object counts as one level, and the loop adds depth - 1 more, alternating "[" and an
  // object with key k. For example, depth 3 gives {"mcpServers": {}, "deep": [{"k": 1}]}.
  const auto nested = [](size_t depth) {
    std::string text = "{\"mcpServers\": {}, \"deep\": ";
    for (size_t i = 1; i < depth; ++i) text += i % 2 ? "[" : "{\"k\": ";
    text += "1";
    for (size_t i = depth - 1; i >= 1; --i) text += i % 2 ? "]" : "}";
    return text + "}";
  };
  // One level past the limit and 50,000 levels are both refused as kInvalidJson, and the file
  // keeps its text.
  for (const size_t depth : {shell::kMaxJsonDepth + 1, size_t{50'000}}) {
    const std::string text = nested(depth);
    spit(file(), text);
    EXPECT_EQ(install(), std::unexpected(std::string(agents::kInvalidJson))) << depth;
    EXPECT_EQ(slurp(file()), text);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"});
  }
  spit(file(), nested(shell::kMaxJsonDepth));
  ASSERT_TRUE(install().has_value());
  const std::string written = slurp(file());
  EXPECT_NE(written.find(entry_text(kToken, "    ")), std::string::npos);
  // The deepest value, at the limit, comes back in the two-space layout, so no level was dropped.
  EXPECT_NE(written.find(std::string(2 * (shell::kMaxJsonDepth - 1), ' ') + "1\n"), std::string::npos);
}

// Repeated keys are found among many without comparing each key with every other.
TEST_F(ClaudeConfig, ManyKeysAndARepeatedOne) {
  // The 200,000 keys are read and rewritten in order; "k199999" sorts before "k2", so a comma
  // follows it.
  std::string text = "{\"mcpServers\": {}";
  for (int i = 0; i < 200'000; ++i) text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
  spit(file(), text + "}");
  ASSERT_TRUE(install().has_value());
  EXPECT_NE(slurp(file()).find("  \"k199999\": 199999,\n"), std::string::npos);
  // One repeated key after all of them, the same as the first, makes the file invalid.
  spit(file(), text + ", \"k0\": 0}");
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kInvalidJson)));
}

// Claude Desktop's file is read by the strict reader: a NUL byte with anything after it, a
// repeated key or too deep a nesting makes it invalid JSON, and it stays as it is.
TEST_F(ClaudeConfig, TheFileIsReadStrictly) {
  // The member goes inside mcpServers, two levels deep, which sets how much nesting is left. Each
  // round starts without the folder, so a backup from an accepted case does not show up in the
  // check of a refused one.
  for (const auto& c : testing_support::strict_json_cases(R"({"mcpServers":{"other":{})", "}}", 2)) {
    fs::remove_all(dir());
    spit(file(), c.text);
    const auto result = install();
    if (c.read) {
      EXPECT_TRUE(result.has_value()) << c.name;
      continue;
    }
    EXPECT_EQ(result, std::unexpected(std::string(agents::kInvalidJson))) << c.name;
    EXPECT_EQ(slurp(file()), c.text) << c.name;
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"}) << c.name;
  }
}

}  // namespace
