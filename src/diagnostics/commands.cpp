// The page's diagnostics and crash-report commands.
#include "auth/service.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"
#include "main/app_state.h"
#include "main/command_bodies.h"

namespace cmd {

Result diag_log(shell::App&, const std::string& tag, const std::string& message) {
  diagnostics::log(diagnostics::filter_tag(tag),
                   diagnostics::first_chars(message, diagnostics::kPageMessageChars));
  return shell::Json(nullptr);
}

Result page_loaded(shell::App&, bool intentional) {
  diagnostics::page_loaded(diagnostics::current(), diagnostics::page_loads(), intentional);
  return shell::Json(nullptr);
}

Result crash_report_pending(shell::App&) {
  return diagnostics::pending_summary(diagnostics::collect(diagnostics::current()));
}

Result crash_report_preview(shell::App&, const std::string& note, bool include_log, bool manual) {
  return diagnostics::to_json(diagnostics::build(diagnostics::current(), note, include_log, manual));
}

Result crash_report_send(shell::App& app, const std::string& note, bool include_log, bool manual) {
  const auth::Service service = auth::built_in_service();
  return diagnostics::send_report(diagnostics::current(), app.get<AppState>().token(), note, include_log,
                                  manual, service.origin, service.ca_pem);
}

Result crash_report_dismiss(shell::App&) {
  diagnostics::log("report", "dismissed");
  if (diagnostics::Diag* d = diagnostics::current()) diagnostics::mark_handled(*d);
  return shell::Json(nullptr);
}

}  // namespace cmd
