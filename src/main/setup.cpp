#include "main/setup.h"

#include <memory>

#include "auth/session.h"
#include "diagnostics/diagnostics.h"
#include "main/app_state.h"
#include "main/drop.h"
#include "rtsp/live.h"
#include "rtsp/rtsp.h"
#include "shell/files.h"

namespace app {

std::expected<void, std::string> setup(shell::App& app) {
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("No app data folder"));
  // The folder holds the session and a log that names the user's files: owner only.
  shell::make_private_dir(data_dir);
  diagnostics::init(data_dir);

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  auth::remove_session_temps(data_dir);
  state->session = auth::read_session(data_dir);
  state->library = read_library(data_dir);
  app.state().manage(std::move(state));

  rtsp::delete_old_pieces(app.cache_dir(), std::chrono::system_clock::now());
  // Working folders of cameras from a run that crashed: nothing serves them any more.
  rtsp::remove_stream_folders(app.cache_dir());
  app.platform().on_file_drag("main",
                              [&app](const shell::FileDragEvent& event) { on_file_drag(app, event); });
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::kExit) return;
  diagnostics::clean_exit();
  if (auto* cameras = app.try_get<rtsp::RtspState>()) rtsp::stop_all(*cameras);
}

}  // namespace app
