// The page's agent-access command.
#include "agents/claude_desktop.h"
#include "main/command_bodies.h"

namespace cmd {

Result install_claude_desktop(shell::App&, const std::string& token) {
  auto path = agents::install_claude_desktop(token, agents::config_file());
  if (!path) return std::unexpected(std::move(path.error()));
  return shell::Json(std::move(*path));
}

}  // namespace cmd
