// The command table: the rows of every module, gathered once, and the command handler that
// selects a row by exact name and runs it on this thread or as a task.
#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/config.h"
#include "shell/invoke.h"

namespace app {

// The application shell's own rows: status, local files and the library, links,
// notifications and uploads.
std::vector<shell::Command> commands();

// Every module's rows. The first call gathers them and checks that each name is unique and
// 3 to 23 characters long; a row that breaks this is a programming error (std::logic_error).
std::span<const shell::Command> command_table();

// Selects the row by exact, case-sensitive name: a `kMain` row runs and answers here, a
// `kTask` row runs as a task, a `kInOrder` row is queued in its lane of the ordered threads. Returns false,
// without answering, for any other name.
bool handle(shell::App& app, shell::Invoke& invoke);

// Where the raw body of a command that stores it is written as it arrives (`save_segment`:
// the piece folder); nothing for every other command.
std::optional<shell::BodyFilePlace> body_file_place(const shell::App& app, std::string_view name);

// The whole configuration: base_config (core/app_config.h) with every row's command name and
// the main window's capability allowing each of them and events.
shell::Config make_config(const shell::AssetTable* assets, std::span<const unsigned char> window_icon = {});

}  // namespace app
