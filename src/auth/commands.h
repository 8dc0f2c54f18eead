// The service-access commands (`sign_in`, `sign_out`, `api`) and their steps, apart from
// where the service lives.
#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "auth/status.h"
#include "core/service.h"
#include "core/session.h"
#include "shell/command.h"

namespace app {
struct AppState;
}  // namespace app

namespace auth {

// Ends a sign-in: a failure is logged and passed on; a session is logged, saved to
// "session.json" (failures ignored) and put into `state`, replacing any earlier one.
std::expected<Status, std::string> finish_sign_in(app::AppState& state,
                                                  std::expected<StoredSession, std::string> result);

// Runs a job on a thread of its own; false when none could be had (the job is then dropped).
using Spawn = std::function<bool(std::function<void()>)>;

// Signs out: drops the session from memory and disk at once and answers; when a token was
// held, a job handed to `spawn` then tells `service` (at most 10 s, the result disregarded).
// Always succeeds.
Status sign_out(app::AppState& state, const Service& service, const Spawn& spawn);

// The rows of `sign_in`, `sign_out` and `api`, against the build's own service.
std::vector<shell::Command> commands();

}  // namespace auth
