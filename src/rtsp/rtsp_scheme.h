// The `velmora-rtsp` scheme: HLS playlists and segments of connected network cameras.
#pragma once
#include "shell/app.h"
#include "shell/scheme.h"

namespace rtsp {

void handle_scheme(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

}  // namespace rtsp
