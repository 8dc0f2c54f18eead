// The Claude Desktop configuration tests' fixture: a configuration file in a throw-away home,
// the token they install and the entry it becomes.
#pragma once
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>

#include "agents/claude_desktop.h"
#include "diagnostics_support.h"

namespace testing_support {

inline const std::string kToken = "vlm_" + std::string(40, 'A') + "-_9";

inline std::string entry_text(const std::string& token, const std::string& indent) {
  return indent + "\"velmora\": {\n" + indent + "  \"args\": [\n" + indent + "    \"-y\",\n" + indent +
         "    \"velmora-mcp\"\n" + indent + "  ],\n" + indent + "  \"command\": \"npx\",\n" + indent +
         "  \"env\": {\n" + indent + "    \"VELMORA_TOKEN\": \"" + token + "\"\n" + indent + "  }\n" +
         indent + "}";
}

class ClaudeConfig : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return t.path / "config" / "Claude"; }
  std::filesystem::path file() const { return dir() / "claude_desktop_config.json"; }
  std::filesystem::path backup() const { return dir() / "claude_desktop_config.json.bak"; }
  std::expected<std::string, std::string> install(const std::string& token = kToken) {
    return agents::install_claude_desktop(token, file());
  }
  TempDir t;
};

}  // namespace testing_support
