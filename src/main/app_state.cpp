/*
 * Gives the session token until its expiry second, dropping the session under its mutex once it
 * has expired.
 */
#include "main/app_state.h"

#include <chrono>

std::optional<std::string> AppState::token() {
  std::lock_guard lock(session_mutex);
  if (!session) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before the epoch counts as second zero.
  const uint64_t now_secs = secs < 0 ? 0 : static_cast<uint64_t>(secs);
  if (now_secs < session->expires_at) return session->token;
  session.reset();
  return std::nullopt;
}
