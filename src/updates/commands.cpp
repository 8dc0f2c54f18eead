// The page's self-update commands.
#include "main/command_bodies.h"
#include "updates/updater.h"

namespace cmd {

Result check_update(shell::App& app) {
  return updates::check_update(app.get<updates::Updates>(), updates::built_in(app));
}

Result install_update(shell::App& app, const shell::Channel& on_progress) {
  return updates::install_update(app.get<updates::Updates>(), updates::built_in(app),
                                 [&on_progress](double value) { on_progress.send(value); });
}

}  // namespace cmd
