/*
 * Lists the two self-update commands as tasks, each reading the app's `Updates` state and built-in
 * settings. The install command forwards each progress value to the caller's `onProgress` channel.
 */
#include "updates/commands.h"

#include "updates/updater.h"

namespace updates {

namespace {

using shell::CommandResult;

CommandResult check_update_command(shell::App& app) {
  return check_update(app.get<Updates>(), built_in(app));
}

// On success the program restarts and the call is never answered.
CommandResult install_update_command(shell::App& app, const shell::Channel& on_progress) {
  return install_update(app.get<Updates>(), built_in(app),
                        [&on_progress](double value) { on_progress.send(value); });
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::channel;
  return {
      command("check_update", Runs::kTask, check_update_command),
      command("install_update", Runs::kTask, install_update_command, channel("onProgress")),
  };
}

}  // namespace updates
