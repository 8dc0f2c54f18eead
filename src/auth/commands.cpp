/*
 * Records or ends the shared session and lists the three commands that reach the service.
 * finish_sign_in logs the outcome, saves the session to disk and only then swaps it into `state`
 * under session_mutex before answering the status. sign_out works in the opposite order: it takes
 * the token, clears memory, then disk, and hands the logout notice to a spawned job so that the
 * reply never waits on the network. The `api` row only forwards its three texts to relay, against
 * the build's own service.
 */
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
  // The disk write happens before the lock is taken, so session_mutex is never held during file
  // work; its outcome is not checked here, and the new session goes into memory either way.
  save_session(state.data_dir, *result);
  {
    std::lock_guard lock(state.session_mutex);
    state.session = std::move(*result);
  }
  // status_of reads `state` after the swap, so the answer already reflects the new session.
  return status_of(state);
}

namespace {

// POST /api/desktop/logout with `token`, within 10 s; the answer is disregarded.
void tell_logout(const Service& service, const std::string& token) {
  auto http = client(std::chrono::seconds(10), service.ca_pem);
  // Without an HTTP client the notice is dropped silently; sign_out has already succeeded by then.
  if (!http) return;
  Request request;
  request.method = "POST";
  request.url = service.origin + "/api/desktop/logout";
  request.bearer = token;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{}";
  // Every head is refused, so nothing of the answer is kept, and the result of send is discarded
  // as well.
  request.on_head = [](const Response&) { return false; };
  (void)http->send(request);
}

}  // namespace

Status sign_out(app::AppState& state, const Service& service, const Spawn& spawn) {
  // The token is copied out before the reset, because afterwards the state no longer holds it and
  // the background notice would have nothing to send.
  const auto token = state.token();
  {
    std::lock_guard lock(state.session_mutex);
    state.session.reset();
  }
  clear_session(state.data_dir);
  diagnostics::log("auth", "signed out");
  // The service hears of it in the background: a slow answer keeps neither the reply nor a
  // new sign-in waiting, and the call holds nothing of the session but its token.
  if (token) (void)spawn([service, token = *token] { tell_logout(service, token); });
  // The status is built after the session is gone, so it always shows the user as signed out.
  return status_of(state);
}

std::vector<shell::Command> commands() {
  using shell::command, shell::Runs, shell::text, shell::optional_text;
  return {
      command("sign_in", Runs::kTask,
              [](shell::App& app) -> shell::CommandResult {
                // sign_in(app) runs the whole browser flow on this task and blocks until it ends;
                // finish_sign_in then logs it and stores the result.
                auto status = finish_sign_in(app.get<app::AppState>(), sign_in(app));
                if (!status) return std::unexpected(std::move(status.error()));
                return status->to_json();
              }),
      command("sign_out", Runs::kTask,
              [](shell::App& app) -> shell::CommandResult {
                // Adapts app.spawn to the Spawn signature; its bool says whether a thread was had,
                // and a false here only means the logout notice is lost.
                const auto spawn = [&app](std::function<void()> job) { return app.spawn(std::move(job)); };
                return sign_out(app.get<app::AppState>(), built_in_service(), spawn).to_json();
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
