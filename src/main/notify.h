// Desktop notifications the page asks for.
#pragma once
#include <string>

#include "shell/app.h"
#include "shell/command.h"

namespace app {

// Shows a notification: the title cut to 120 and the body to 300 characters, control
// characters dropped. A failure is logged under "notify".
shell::CommandResult notify(shell::App& app, const std::string& title, const std::string& body);

// Notifications need no permission on this desktop: always true, whatever `request` says.
shell::CommandResult notification_permission(shell::App& app, bool request);

}  // namespace app
