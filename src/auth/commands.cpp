#include "auth/commands.h"

#include <mutex>

#include "auth/client.h"
#include "auth/relay.h"
#include "auth/sign_in.h"
#include "diagnostics/diagnostics.h"
#include "main/app_state.h"
#include "main/command_bodies.h"

namespace auth {

std::expected<Status, std::string> finish_sign_in(AppState& state,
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

Status sign_out(AppState& state, const Service& service) {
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

}  // namespace auth

namespace cmd {

Result sign_in(shell::App& app) {
  auto status = auth::finish_sign_in(app.get<AppState>(), auth::sign_in(app));
  if (!status) return std::unexpected(std::move(status.error()));
  return status->to_json();
}

Result sign_out(shell::App& app) {
  return auth::sign_out(app.get<AppState>(), auth::built_in_service()).to_json();
}

Result api(shell::App& app, const std::string& method, const std::string& path,
           const std::optional<std::string>& body) {
  return auth::relay(app, auth::built_in_service(), method, path, body);
}

}  // namespace cmd
