/*
 * Returns the auth status of the shared application state as JSON.
 */
#include "auth/status.h"
#include "main/app_state.h"
#include "main/command_bodies.h"

namespace cmd {

Result status(shell::App& app) { return auth::status_of(app.get<AppState>()).to_json(); }

}  // namespace cmd
