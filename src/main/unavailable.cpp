// Command bodies that this build does not provide yet. Each answers kUnavailable.
#include "main/command_bodies.h"

namespace cmd {

namespace {
Result unavailable() { return std::unexpected(std::string(kUnavailable)); }
}  // namespace

// Camera streams and recorded live pieces.

Result rtsp_start(shell::App&, const std::string&, const std::string&) { return unavailable(); }

Result rtsp_stop(shell::App&, const std::string&) { return unavailable(); }

Result save_segment(shell::App&, const shell::InvokeRequest&) { return unavailable(); }

}  // namespace cmd
