// Claude Desktop's configuration file: where it is, what the MCP entry adds, what is kept, and
// the files that are left untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "agents/claude_desktop.h"
#include "diagnostics_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDir;

const std::string kToken = "vlm_" + std::string(40, 'A') + "-_9";

std::string entry_text(const std::string& token, const std::string& indent) {
  return indent + "\"velmora\": {\n" + indent + "  \"args\": [\n" + indent + "    \"-y\",\n" + indent +
         "    \"velmora-mcp\"\n" + indent + "  ],\n" + indent + "  \"command\": \"npx\",\n" + indent +
         "  \"env\": {\n" + indent + "    \"VELMORA_TOKEN\": \"" + token + "\"\n" + indent + "  }\n" +
         indent + "}";
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class ClaudeConfig : public ::testing::Test {
 protected:
  fs::path dir() const { return t.path / "config" / "Claude"; }
  fs::path file() const { return dir() / "claude_desktop_config.json"; }
  fs::path backup() const { return dir() / "claude_desktop_config.json.bak"; }
  std::expected<std::string, std::string> install(const std::string& token = kToken) {
    return agents::install_claude_desktop(token, file());
  }
  TempDir t;
};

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
  for (const auto& c : cases)
    EXPECT_EQ(agents::config_file(c.home, c.xdg), c.path)
        << c.home.value_or("-") << " " << c.xdg.value_or("-");
  EXPECT_EQ(agents::install_claude_desktop(kToken, std::nullopt),
            std::unexpected(std::string(agents::kNoFolder)));
}

TEST_F(ClaudeConfig, NoFolderAtAllGetsJustTheEntry) {
  EXPECT_EQ(install().value(), file().string());
  EXPECT_EQ(slurp(file()), "{\n  \"mcpServers\": {\n" + entry_text(kToken, "    ") + "\n  }\n}\n");
  EXPECT_EQ(mode_of(file()), 0600u);  // it holds the token
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"});
}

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
  EXPECT_EQ(slurp(backup()), first);
  const std::string second = slurp(file());
  EXPECT_NE(second.find(entry_text(other_token, "    ")), std::string::npos);
  EXPECT_EQ(second.find(kToken), std::string::npos);
  EXPECT_EQ(names_in(dir()),
            (std::vector<std::string>{"claude_desktop_config.json", "claude_desktop_config.json.bak"}));
}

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
      {"{\"name\": \"\xff\"}", agents::kReadFailed},
  };
  for (const auto& c : cases) {
    spit(file(), c.text);
    EXPECT_EQ(install(), std::unexpected(std::string(c.error))) << c.text;
    EXPECT_EQ(slurp(file()), c.text);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"claude_desktop_config.json"}) << c.text;
  }
  // Not a file.
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kReadFailed)));
}

TEST_F(ClaudeConfig, BadTokensTouchNothing) {
  const std::string secret(43, 'a');
  for (const std::string& token :
       {"vlm_" + secret.substr(1), "vlm_" + secret + "a", "vlx_" + secret, "VLM_" + secret,
        "vlm_" + secret.substr(1) + "+", "vlm_" + secret.substr(1) + "/", "vlm_" + secret.substr(1) + "\"",
        std::string()}) {
    EXPECT_EQ(install(token), std::unexpected(std::string(agents::kBadToken))) << token;
  }
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ClaudeConfig, FailedStepsLeaveTheFileAsItWas) {
  const std::string previous = R"({"keep": true})";
  spit(file(), previous);
  // The backup cannot be written.
  fs::create_directory(backup());
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kBackupFailed)));
  EXPECT_EQ(slurp(file()), previous);
  fs::remove(backup());
  // The new text cannot be written.
  fs::create_directory(dir() / "claude_desktop_config.json.tmp");
  EXPECT_EQ(install(), std::unexpected(std::string(agents::kWriteFailed)));
  EXPECT_EQ(slurp(file()), previous);
  // The folder cannot be made: a link to nowhere stands where it would be.
  fs::create_directory_symlink(t.path / "nowhere" / "config", t.path / "dangling");
  EXPECT_EQ(
      agents::install_claude_desktop(kToken, t.path / "dangling" / "Claude" / "claude_desktop_config.json"),
      std::unexpected(std::string(agents::kFolderFailed)));
  EXPECT_FALSE(fs::exists(t.path / "nowhere"));
}

}  // namespace
