// Registers the service's MCP server in Claude Desktop's configuration file.
#pragma once
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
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

// Runs one file operation of the command to its end (the command hands each to the blocking
// pool and waits). False when it could not be run, which counts as that operation failing.
using RunStep = std::function<bool(std::function<void()>)>;

// Whether a link or a file (as lstat or fstat describes it) is this user's own: by default,
// owned by the effective user.
using Owned = std::function<bool(const struct stat&)>;

// Writes the MCP server entry with `token` into the configuration file `file` (or fails
// with kNoFolder when there is none), keeping everything else in it. Answers the file's path
// as text. Each file operation (reading the file; creating its folder and removing what
// killed calls left in it; the backup; writing the new text; the rename) is one `run` step;
// without `run` they run on the calling thread.
//
// The reading finds the file's folder and opens it; every later step works in that folder
// through its descriptor, never by path again. A link in the file's place (a dotfile
// manager's) is read through when every link on the way (the first, each one it leads to,
// links to folders among them) and the regular file at the end are `owned`; that file is then
// the one written, in its own folder, and the link stays. A link to anything else is not read
// (kReadFailed). Just before its first change the command looks the place up again: when it
// no longer leads to the same folder under the same name (something on the way was replaced
// meanwhile), it fails with kReadFailed and changes nothing. No other link is
// followed in the folder: the backup and the new text are each written to a new file of a
// unique name ("<file>.tmp-" and 12 random characters, created exclusively, 0600, synced) that
// is then renamed over "<file>.bak" or the file, so that concurrent calls never share a file
// and a reader sees a whole file, the old or a new one. Such files of killed calls, and the fixed
// "<file>.tmp" of earlier versions, are removed by the next call; a call holds a lock on its
// own while it lives, so no call removes another's.
std::expected<std::string, std::string> install_claude_desktop(
    std::string_view token, const std::optional<std::filesystem::path>& file, const RunStep& run = {},
    const Owned& owned = {});

}  // namespace agents
