// The media command.
#pragma once
#include <vector>

#include "shell/command.h"

namespace media {

// The row of `save_media`, against the build's own service and storage.
std::vector<shell::Command> commands();

}  // namespace media
