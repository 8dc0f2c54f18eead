// The page's diagnostics and crash-report commands.
#pragma once
#include <vector>

#include "shell/command.h"

namespace diagnostics {

// The rows of `diag_log`, `page_loaded` and the four `crash_report_*` commands.
std::vector<shell::Command> commands();

}  // namespace diagnostics
