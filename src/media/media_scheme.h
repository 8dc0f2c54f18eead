// The `velmora-media` scheme: service media and images by API path.
#pragma once
#include "shell/app.h"
#include "shell/scheme.h"

namespace media {

void handle(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

}  // namespace media
