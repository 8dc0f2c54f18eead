// The `status` reply: whether the user is signed in, and what this client is.
#pragma once
#include <optional>
#include <string>

#include "shell/json.h"

namespace app {
struct AppState;
}  // namespace app

namespace auth {

struct Status {
  bool signed_in = false;
  std::optional<std::string> user_id;  // null when signed out
  std::string origin;
  std::string version;
  std::string platform;

  // {"signed_in","user_id","origin","version","platform"}, in this order.
  shell::Json to_json() const;
};

// Drops an expired session and reports the session, all under one hold of its lock, so
// `signed_in` and `user_id` always describe the same session.
Status status_of(app::AppState& state);

}  // namespace auth
