// Registers the service's MCP server in Claude Desktop's configuration file.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace agents {

inline constexpr const char* kBadToken = "That isn't a Velmora MCP token.";
inline constexpr const char* kNoFolder = "Couldn't find Claude Desktop's settings folder.";
inline constexpr const char* kReadFailed = "Couldn't read Claude Desktop's config file.";
inline constexpr const char* kInvalidJson =
    "Claude's config file isn't valid JSON, so it was left unchanged. Fix or remove it, then try again.";
inline constexpr const char* kUnexpectedFormat =
    "Claude's config file has an unexpected format, so it was left unchanged.";
inline constexpr const char* kUnexpectedServers =
    "Claude's config has an unexpected mcpServers value, so it was left unchanged.";
inline constexpr const char* kFolderFailed = "Couldn't create Claude Desktop's settings folder.";
inline constexpr const char* kBackupFailed = "Couldn't back up Claude Desktop's config file.";
inline constexpr const char* kWriteFailed = "Couldn't write Claude Desktop's config file.";

// A configuration file larger than this is not read (it is not one Claude Desktop wrote).
inline constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

// Claude Desktop's configuration file for a home folder and, on Linux, the XDG configuration
// folder: $XDG_CONFIG_HOME/Claude/claude_desktop_config.json (when that is an absolute path),
// else <home>/.config/Claude/...; on a Mac <home>/Library/Application Support/Claude/....
// Nothing when no usable folder is given.
std::optional<std::filesystem::path> config_file(std::optional<std::string_view> home,
                                                 std::optional<std::string_view> xdg_config_home);
// The same from this process's environment (HOME, XDG_CONFIG_HOME).
std::optional<std::filesystem::path> config_file();

// Writes the MCP server entry with `token` into the configuration file `file` (or fails
// with kNoFolder when there is none), keeping everything else in it. Answers the file's path
// as text.
std::expected<std::string, std::string> install_claude_desktop(
    std::string_view token, const std::optional<std::filesystem::path>& file);

}  // namespace agents
