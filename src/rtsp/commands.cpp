// The camera stream and recorded piece commands.
#include "main/command_bodies.h"
#include "rtsp/live.h"
#include "rtsp/rtsp.h"

namespace cmd {

Result rtsp_start(shell::App& app, const std::string& camera_id, const std::string& url) {
  auto address = rtsp::start(app, rtsp::Options{}, camera_id, url);
  if (!address) return std::unexpected(std::move(address.error()));
  return shell::Json(std::move(*address));
}

Result rtsp_stop(shell::App& app, const std::string& camera_id) {
  rtsp::stop(app, camera_id);
  return nullptr;
}

Result save_segment(shell::App& app, const shell::InvokeRequest& request) {
  auto file = rtsp::save_piece(app, request);
  if (!file) return std::unexpected(std::move(file.error()));
  return to_json(*file);
}

}  // namespace cmd
