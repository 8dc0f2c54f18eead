// Start-up and shutdown steps of the program.
#pragma once
#include <expected>
#include <string>

#include "shell/app.h"
#include "shell/builder.h"

namespace app {

// The setup hook: diagnostics, the stored session and library, the application state, old
// recorded pieces, the window's drop handling.
std::expected<void, std::string> setup(shell::App& app);

// The run-event callback: on exit, a clean-exit record and every camera stopped; when the loop
// resumes after a failed restart, cameras can start again.
void on_run_event(shell::App& app, shell::RunEvent event);

}  // namespace app
