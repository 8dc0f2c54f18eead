#include "main/setup.h"

#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/session.h"
#include "diagnostics/diagnostics.h"
#include "local/drop.h"
#include "rtsp/live.h"
#include "rtsp/rtsp.h"
#include "shell/files.h"
#include "shell/web_watchdog.h"
#include "updates/updater.h"

namespace app {

std::expected<void, std::string> setup(shell::App& app) {
  const auto& data_dir = app.data_dir();
  if (data_dir.empty()) return std::unexpected(std::string("No app data folder"));
  // The folder holds the session and a log that names the user's files: owner only.
  shell::make_private_dir(data_dir);
  diagnostics::init(data_dir);
  updates::note_failed_start(data_dir);

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  auth::remove_session_temps(data_dir);
  state->session = auth::read_session(data_dir);
  state->library = read_library(data_dir);
  app.state().manage(std::move(state));

  // Old pieces can wait until the window shows: a folder of many of them takes a while, and no
  // piece this run stores is old enough to be among them (nor does the sweep take a partial piece
  // or an update this run is still writing). So can what a killed update left beside the
  // program: the folder may be a large one.
  const auto sweep = [cache = app.cache_dir(), now = std::chrono::system_clock::now(),
                      program_file = updates::running_executable()] {
    rtsp::delete_old_pieces(cache, now);
    updates::remove_install_leftovers(program_file);
  };
  if (!app.spawn_blocking(sweep)) sweep();
  // Working folders of cameras from a run that crashed: nothing serves them any more. (Before
  // any command can run: a camera started now would lose its new folder.)
  rtsp::remove_stream_folders(app.cache_dir());
  app.platform().on_file_drag("main",
                              [&app](const shell::FileDragEvent& event) { on_file_drag(app, event); });
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::kResumed) {
    // An update's restart failed after the exit steps: the cameras they stopped come back.
    if (app.try_get<rtsp::RtspState>()) rtsp::reopen(app);
    return;
  }
  if (event == shell::RunEvent::kWebContentEnded) {
    diagnostics::web_content_ended(shell::last_web_content_silence());
    return;
  }
  if (event != shell::RunEvent::kExit) return;
  diagnostics::clean_exit();
  if (auto* cameras = app.try_get<rtsp::RtspState>()) rtsp::stop_all(*cameras);
}

}  // namespace app
