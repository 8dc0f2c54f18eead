// The camera-stream and recorded-piece commands.
#pragma once
#include <vector>

#include "shell/command.h"

namespace rtsp {

// The rows of `rtsp_start`, `rtsp_stop` and `save_segment`.
std::vector<shell::Command> commands();

}  // namespace rtsp
