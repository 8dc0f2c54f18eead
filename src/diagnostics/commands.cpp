/*
 * Handlers of the page's diagnostics commands and the table that registers them, every one run as
 * a task. Each handler works on the process's diagnostics record from `current()`, which is null
 * before `init`; the send also takes the app state's token and the built-in service's origin and
 * authority.
 */
#include "diagnostics/commands.h"

#include "core/app_state.h"
#include "core/service.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"

namespace diagnostics {

namespace {

using shell::CommandResult;

CommandResult diag_log(shell::App&, const std::string& tag, const std::string& message) {
  // The message is cut to 500 characters here, before `log` filters it.
  diagnostics::log(filter_tag(tag), first_chars(message, kPageMessageChars));
  return shell::Json(nullptr);
}

CommandResult page_loaded(shell::App&, bool intentional) {
  diagnostics::page_loaded(current(), page_loads(), intentional, &web_content_ended_after());
  return shell::Json(nullptr);
}

CommandResult crash_report_pending(shell::App&) { return pending_summary(collect(current())); }

CommandResult crash_report_preview(shell::App&, const std::string& note, bool include_log, bool manual) {
  return to_json(build(current(), note, include_log, manual));
}

CommandResult crash_report_send(shell::App& app, const std::string& note, bool include_log, bool manual) {
  const auth::Service service = auth::built_in_service();
  return send_report(current(), app.get<app::AppState>().token(), note, include_log, manual, service.origin,
                     service.ca_pem);
}

CommandResult crash_report_dismiss(shell::App&) {
  diagnostics::log("report", "dismissed");
  // Without a record (before `init`) nothing is marked.
  if (Diag* d = current()) mark_handled(*d);
  return shell::Json(nullptr);
}

}  // namespace

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text, shell::boolean;
  // Argument names are the keys the page sends, listed in the handler's parameter order after the
  // App.
  return {
      command("diag_log", Runs::kTask, diag_log, text("tag"), text("message")),
      command("page_loaded", Runs::kTask, page_loaded, boolean("intentional")),
      command("crash_report_pending", Runs::kTask, crash_report_pending),
      command("crash_report_preview", Runs::kTask, crash_report_preview, text("note"), boolean("includeLog"),
              boolean("manual")),
      command("crash_report_send", Runs::kTask, crash_report_send, text("note"), boolean("includeLog"),
              boolean("manual")),
      command("crash_report_dismiss", Runs::kTask, crash_report_dismiss),
  };
}

}  // namespace diagnostics
