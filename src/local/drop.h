// Files dropped on the window: "drag-state" and "files-dropped" for the page.
#pragma once
#include "shell/app.h"
#include "shell/file_drag.h"

namespace app {

// The window's drag handler: entered and moved give "drag-state" {"over":true}, left gives
// {"over":false}; a drop gives {"over":false}, admits each dropped video (`register_file`),
// logs the counts under "files" and emits "files-dropped" with the admitted files.
void on_file_drag(shell::App& app, const shell::FileDragEvent& event);

}  // namespace app
