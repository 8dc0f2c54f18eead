// The agent-access command.
#pragma once
#include <vector>

#include "shell/command.h"

namespace agents {

// The row of `install_claude_desktop`.
std::vector<shell::Command> commands();

}  // namespace agents
