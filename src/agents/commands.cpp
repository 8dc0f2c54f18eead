#include "agents/commands.h"

namespace agents {

namespace {

// Agent access is not built yet.
shell::CommandResult install_claude_desktop(shell::App&, const std::string&) {
  return std::unexpected(std::string(shell::kNotAvailable));
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text;
  return {
      command("install_claude_desktop", Runs::kTask, install_claude_desktop, text("token")),
  };
}

}  // namespace agents
