/*
 * Shows desktop notifications for the page. Title and body are cleaned by notification_text and
 * passed to the platform. The platform's completion callback answers the page's command, logging
 * any failure and replacing it with a fixed sentence. Permission is reported as granted without
 * asking.
 */
#include "local/notify.h"

#include "diagnostics/diagnostics.h"
#include "shell/text.h"

namespace app {

namespace {
constexpr const char* kNotifyFailed = "Couldn't show the notification";
}  // namespace

std::string notification_text(std::string_view text, size_t max_chars) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < max_chars;) {
    const char32_t c = shell::next_code_point(text, i);
    // Dropped characters do not count toward max_chars.
    if (shell::is_control(c)) continue;
    shell::append_utf8(out, c);
    ++kept;
  }
  return out;
}

void notify(shell::App& app, shell::Answer answer, const std::string& title, const std::string& body) {
  app.platform().notify(notification_text(title, 120), notification_text(body, 300),
                        [answer = std::move(answer)](std::expected<void, std::string> shown) {
                          if (!shown) {
                            diagnostics::log("notify", "failed: " + shown.error());
                            // The platform's own error text goes only to the log; the page sees
                            // kNotifyFailed.
                            return answer(std::unexpected(std::string(kNotifyFailed)));
                          }
                          answer(nullptr);
                        });
}

shell::CommandResult notification_permission(shell::App&, bool) { return true; }

}  // namespace app
