// The self-update commands.
#pragma once
#include <vector>

#include "shell/command.h"

namespace updates {

// The rows of `check_update` and `install_update`.
std::vector<shell::Command> commands();

}  // namespace updates
