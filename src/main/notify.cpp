/*
 * Shows system notifications with the title and body cut to at most 120 and 300 code points, with
 * control characters removed. A failure is logged and answered with a short sentence.
 */
#include "main/notify.h"

#include "diagnostics/diagnostics.h"
#include "shell/text.h"

namespace app {

namespace {
constexpr const char* kNotifyFailed = "Couldn't show the notification";
}  // namespace

std::string notification_text(std::string_view text, size_t max_chars) {
  std::string out;
  size_t kept = 0;
  // max_chars counts kept code points, not bytes: 125 letters with a tab among them come out as
  // 120 letters.
  for (size_t i = 0; i < text.size() && kept < max_chars;) {
    const char32_t c = shell::next_code_point(text, i);
    if (shell::is_control(c)) continue;
    shell::append_utf8(out, c);
    ++kept;
  }
  return out;
}

shell::CommandResult notify(shell::App& app, const std::string& title, const std::string& body) {
  const std::string shown_title = notification_text(title, 120);
  const std::string shown_body = notification_text(body, 300);
  if (auto shown = app.platform().notify(shown_title, shown_body); !shown) {
    diagnostics::log("notify", "failed: " + shown.error());
    return std::unexpected(std::string(kNotifyFailed));
  }
  return nullptr;
}

// Reports permission as granted whether or not a request was asked for.
shell::CommandResult notification_permission(shell::App&, bool) { return true; }

}  // namespace app
