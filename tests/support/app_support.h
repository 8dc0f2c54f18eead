// The application state of a test app.
#pragma once
#include <memory>

#include "core/app_state.h"
#include "fake_platform.h"

namespace testing_support {

// A fresh `AppState` with the data folder "<root>/data", put under the app's management.
inline std::shared_ptr<app::AppState> manage_app_state(TestApp& t) {
  auto state = std::make_shared<app::AppState>();
  state->data_dir = t.root / "data";
  t.app->state().manage(state);
  return state;
}

}  // namespace testing_support
