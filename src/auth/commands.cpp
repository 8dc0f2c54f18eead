#include "auth/commands.h"

#include <mutex>

#include "auth/relay.h"
#include "auth/sign_in.h"
#include "core/app_state.h"
#include "core/client.h"
#include "diagnostics/diagnostics.h"

namespace auth {

std::expected<Status, std::string> finish_sign_in(app::AppState& state,
                                                  std::expected<StoredSession, std::string> result) {
  if (!result) {
    diagnostics::log("auth", "sign-in failed: " + result.error());
    return std::unexpected(std::move(result.error()));
  }
  diagnostics::log("auth", "signed in");
  save_session(state.data_dir, *result);
  {
    std::lock_guard lock(state.session_mutex);
    state.session = std::move(*result);
  }
  return status_of(state);
}

Status sign_out(app::AppState& state, const Service& service) {
  if (const auto token = state.token()) {
    if (auto http = client(std::chrono::seconds(10), service.ca_pem)) {
      Request request;
      request.method = "POST";
      request.url = service.origin + "/api/desktop/logout";
      request.bearer = *token;
      request.headers = {{"Content-Type", "application/json"}};
      request.body = "{}";
      request.on_head = [](const Response&) { return false; };  // the answer is disregarded
      (void)http->send(request);
    }
  }
  {
    std::lock_guard lock(state.session_mutex);
    state.session.reset();
  }
  clear_session(state.data_dir);
  diagnostics::log("auth", "signed out");
  return status_of(state);
}

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text, shell::optional_text;
  return {
      command("sign_in", Runs::kTask,
              [](shell::App& app) -> shell::CommandResult {
                auto status = finish_sign_in(app.get<app::AppState>(), sign_in(app));
                if (!status) return std::unexpected(std::move(status.error()));
                return status->to_json();
              }),
      command("sign_out", Runs::kTask,
              [](shell::App& app) -> shell::CommandResult {
                return sign_out(app.get<app::AppState>(), built_in_service()).to_json();
              }),
      command(
          "api", Runs::kTask,
          [](shell::App& app, const std::string& method, const std::string& path,
             const std::optional<std::string>& body) -> shell::CommandResult {
            return relay(app, built_in_service(), method, path, body);
          },
          text("method"), text("path"), optional_text("body")),
  };
}

}  // namespace auth
