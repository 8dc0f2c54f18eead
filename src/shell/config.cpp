/*
 * Turns command names into permission strings and decides whether any capability of a window
 * admits a command.
 */
#include "shell/config.h"

#include <algorithm>

namespace shell {

namespace {
// "set_volume" becomes "set-volume", so its permissions are "allow-set-volume" and
// "deny-set-volume".
std::string kebab(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}
}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_permission(std::string_view command) { return "deny-" + kebab(command); }

// A name that is neither an event command nor listed in `config.commands` is refused before any
// capability is consulted.
bool command_allowed(const Config& config, std::string_view label, std::string_view name) {
  std::string needed;
  if (name == kListenCommand) {
    needed = kListenPermission;
  } else if (name == kUnlistenCommand) {
    needed = kUnlistenPermission;
  } else if (std::find(config.commands.begin(), config.commands.end(), name) != config.commands.end()) {
    needed = allow_permission(name);
  } else {
    return false;
  }
  bool granted = false;
  // Only capabilities that list the label count; a deny in any of them refuses the command
  // whatever the order, and the event commands are never checked for a deny.
  for (const auto& cap : config.capabilities) {
    if (std::find(cap.windows.begin(), cap.windows.end(), label) == cap.windows.end()) continue;
    if (name != kListenCommand && name != kUnlistenCommand && cap.permissions.contains(deny_permission(name)))
      return false;
    if (cap.permissions.contains(needed)) granted = true;
  }
  return granted;
}

}  // namespace shell
