// Command bodies that this build does not provide yet. Each answers kUnavailable.
#include "main/command_bodies.h"

namespace cmd {

namespace {
Result unavailable() { return std::unexpected(std::string(kUnavailable)); }
}  // namespace

// Updates and agents.

Result check_update(shell::App&) { return unavailable(); }

Result install_update(shell::App&, const shell::Channel&) { return unavailable(); }

Result install_claude_desktop(shell::App&, const std::string&) { return unavailable(); }

}  // namespace cmd
