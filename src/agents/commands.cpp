#include "agents/commands.h"

#include <future>
#include <memory>

#include "agents/claude_desktop.h"
#include "shell/app.h"

namespace agents {

namespace {

// Runs a file operation on the blocking pool and waits for it; false when no worker took it
// or the worker dropped it unrun.
bool on_blocking_pool(shell::App& app, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!app.spawn_blocking([work = std::move(work), done] {
        work();
        done->set_value();
      }))
    return false;
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {  // the job was dropped unrun
    return false;
  }
}

shell::CommandResult install_claude_desktop_command(shell::App& app, const std::string& token) {
  auto path = install_claude_desktop(token, config_file(), [&app](std::function<void()> work) {
    return on_blocking_pool(app, std::move(work));
  });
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
