#include "agents/commands.h"

#include "agents/claude_desktop.h"

namespace agents {

namespace {

shell::CommandResult install_claude_desktop_command(shell::App&, const std::string& token) {
  auto path = install_claude_desktop(token, config_file());
  if (!path) return std::unexpected(std::move(path.error()));
  return shell::Json(std::move(*path));
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text;
  return {
      command("install_claude_desktop", Runs::kTask, install_claude_desktop_command, text("token")),
  };
}

}  // namespace agents
