#include "auth/session.h"

namespace auth {

// Placeholder until the session store lands: every start is signed out.
std::optional<StoredSession> read_session(const std::filesystem::path&) { return std::nullopt; }

}  // namespace auth
