// The application's configuration as the shell consumes it: identity, the one window,
// the content security policy, the capability and the updater settings. The program builds
// one at start-up; nothing of it is read from a file.
#pragma once
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace shell {

struct WindowConfig {
  std::string label;
  std::string page;  // asset key of the page, without the leading "/"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // labels it applies to
  std::set<std::string> permissions;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // bundle identifier, also the folder name under XDG dirs
  std::string description;
  std::string package_name;
  WindowConfig window;
  std::vector<std::pair<std::string, std::string>> csp;  // directive, sources; in order
  std::vector<std::string> commands;                     // the program's own commands
  std::vector<Capability> capabilities;
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;
  std::span<const unsigned char> window_icon;  // PNG
};

// Permission that admits `command`: "allow-" + the name with "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Permissions of the shell's own event commands.
inline constexpr const char* kListenCommand = "plugin:event|listen";
inline constexpr const char* kUnlistenCommand = "plugin:event|unlisten";
inline constexpr const char* kListenPermission = "event:allow-listen";
inline constexpr const char* kUnlistenPermission = "event:allow-unlisten";

// True when a capability of `label` admits the command `name`.
bool command_allowed(const Config& config, std::string_view label, std::string_view name);

}  // namespace shell
