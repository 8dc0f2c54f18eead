/*
 * Builds the status reply. status_of reads the session while holding session_mutex, so signed_in
 * and user_id come from one look at it, then fills origin, version and platform from build
 * constants outside the lock; to_json emits the fields in a fixed order.
 */
#include "auth/status.h"

#include <mutex>

#include "build_config.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "core/service.h"
#include "shell/platform_words.h"

namespace auth {

Service built_in_service() { return Service{velmora::build::kServiceOrigin, velmora::build::kTestCaPem}; }

shell::Json Status::to_json() const {
  return shell::Json{{"signed_in", signed_in},
                     {"user_id", user_id ? shell::Json(*user_id) : shell::Json(nullptr)},
                     {"origin", origin},
                     {"version", version},
                     {"platform", platform}};
}

Status status_of(app::AppState& state) {
  Status status;
  {
    std::lock_guard lock(state.session_mutex);
    if (const StoredSession* live = live_session(state.session, now_secs())) {
      status.signed_in = true;
      status.user_id = live->user_id;
    }
  }
  status.origin = velmora::build::kServiceOrigin;
  status.version = velmora::build::kVersion;
  status.platform = shell::platform::kOs;
  return status;
}

}  // namespace auth
