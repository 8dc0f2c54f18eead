/*
 * Returns the session's token under the session lock, clearing the session once expired.
 */
#include "core/app_state.h"

#include "core/secrets.h"

namespace app {

std::optional<std::string> AppState::token() {
  std::lock_guard lock(session_mutex);
  if (const auth::StoredSession* live = auth::live_session(session, auth::now_secs())) return live->token;
  return std::nullopt;
}

}  // namespace app
