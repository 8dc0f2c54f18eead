#include "rtsp/commands.h"

namespace rtsp {

namespace {

using shell::CommandResult;

// Camera streams and recorded live pieces are not built yet.
CommandResult rtsp_start(shell::App&, const std::string&, const std::string&) {
  return std::unexpected(std::string(shell::kNotAvailable));
}

CommandResult rtsp_stop(shell::App&, const std::string&) {
  return std::unexpected(std::string(shell::kNotAvailable));
}

// The whole request: the piece's raw bytes and its "x-ext" header.
CommandResult save_segment(shell::App&, const shell::InvokeRequest&) {
  return std::unexpected(std::string(shell::kNotAvailable));
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text;
  return {
      command("rtsp_start", Runs::kMain, rtsp_start, text("cameraId"), text("url")),
      command("rtsp_stop", Runs::kMain, rtsp_stop, text("cameraId")),
      command("save_segment", Runs::kTask, save_segment),
  };
}

}  // namespace rtsp
