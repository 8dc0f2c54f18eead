// Desktop notifications the page asks for.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"

namespace app {

// Notification text: control characters (U+0000-U+001F, U+007F-U+009F) dropped, then at most
// `max_chars` Unicode scalar values kept. Invalid UTF-8 becomes U+FFFD first.
std::string notification_text(std::string_view text, size_t max_chars);

// Shows a notification: the title cut to 120 and the body to 300 characters, control
// characters dropped. Answers once the desktop has; a failure is logged under "notify".
void notify(shell::App& app, shell::Answer answer, const std::string& title, const std::string& body);

// Notifications need no permission on this desktop: always true, whatever `request` says.
shell::CommandResult notification_permission(shell::App& app, bool request);

}  // namespace app
