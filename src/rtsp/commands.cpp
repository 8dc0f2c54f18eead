#include "rtsp/commands.h"

#include "rtsp/live.h"
#include "rtsp/rtsp.h"

namespace rtsp {

namespace {

using shell::CommandResult;

CommandResult rtsp_start(shell::App& app, const std::string& camera_id, const std::string& url) {
  auto address = start(app, app.get<RtspState>().options, camera_id, url);
  if (!address) return std::unexpected(std::move(address.error()));
  return shell::Json(std::move(*address));
}

CommandResult rtsp_stop(shell::App& app, const std::string& camera_id) {
  stop(app, camera_id);
  return nullptr;
}

// The whole request: the piece's raw bytes and its "x-ext" header.
CommandResult save_segment(shell::App& app, const shell::InvokeRequest& request) {
  auto file = save_piece(app, request);
  if (!file) return std::unexpected(std::move(file.error()));
  return to_json(*file);
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text;
  return {
      // A camera's starts and stops in the order asked; different cameras side by side.
      command("rtsp_start", Runs::kInOrder, rtsp_start, text("cameraId"), text("url")).in_lane_of("cameraId"),
      command("rtsp_stop", Runs::kInOrder, rtsp_stop, text("cameraId")).in_lane_of("cameraId"),
      command("save_segment", Runs::kTask, save_segment),
  };
}

}  // namespace rtsp
