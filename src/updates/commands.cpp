#include "updates/commands.h"

namespace updates {

namespace {

using shell::CommandResult;

// Self-update is not built yet.
CommandResult check_update(shell::App&) { return std::unexpected(std::string(shell::kNotAvailable)); }

// On success the program restarts and the call is never answered.
CommandResult install_update(shell::App&, const shell::Channel&) {
  return std::unexpected(std::string(shell::kNotAvailable));
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::channel;
  return {
      command("check_update", Runs::kTask, check_update),
      command("install_update", Runs::kTask, install_update, channel("onProgress")),
  };
}

}  // namespace updates
