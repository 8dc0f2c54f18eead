#include "main/notify.h"

#include "diagnostics/diagnostics.h"
#include "main/links.h"

namespace app {

namespace {
constexpr const char* kNotifyFailed = "Couldn't show the notification";
}  // namespace

shell::CommandResult notify(shell::App& app, const std::string& title, const std::string& body) {
  const std::string shown_title = links::notification_text(title, 120);
  const std::string shown_body = links::notification_text(body, 300);
  if (auto shown = app.platform().notify(shown_title, shown_body); !shown) {
    diagnostics::log("notify", "failed: " + shown.error());
    return std::unexpected(std::string(kNotifyFailed));
  }
  return nullptr;
}

shell::CommandResult notification_permission(shell::App&, bool) { return true; }

}  // namespace app
