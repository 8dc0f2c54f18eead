// The steps of the `sign_in` and `sign_out` commands, apart from where the service lives.
#pragma once
#include <expected>
#include <string>

#include "auth/service.h"
#include "auth/session.h"
#include "auth/status.h"

struct AppState;

namespace auth {

// Ends a sign-in: a failure is logged and passed on; a session is logged, saved to
// "session.json" (failures ignored) and put into `state`, replacing any earlier one.
std::expected<Status, std::string> finish_sign_in(AppState& state,
                                                  std::expected<StoredSession, std::string> result);

// Signs out: tells `service` (at most 10 s, the result disregarded) when a token is held,
// then drops the session from memory and disk. Always succeeds.
Status sign_out(AppState& state, const Service& service);

}  // namespace auth
