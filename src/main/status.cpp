#include "build_config.h"
#include "main/app_state.h"
#include "main/command_bodies.h"
#include "shell/platform_words.h"

namespace cmd {

Result status(shell::App& app) {
  auto& state = app.get<AppState>();
  const auto token = state.token();
  shell::Json user_id = nullptr;
  if (token) {
    std::lock_guard lock(state.session_mutex);
    if (state.session) user_id = state.session->user_id;
  }
  return shell::Json{{"signed_in", token.has_value()},
                     {"user_id", user_id},
                     {"origin", velmora::build::kServiceOrigin},
                     {"version", velmora::build::kVersion},
                     {"platform", shell::platform::kOs}};
}

}  // namespace cmd
