// The application builder: what the program registers before the event loop runs.
#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/command_channel.h"
#include "shell/config.h"
#include "shell/invoke.h"
#include "shell/scheme.h"

namespace shell {

// kResumed: the loop runs again after kExit, since the restart it ended for could not happen;
// whatever the exit steps stopped is to be ready again.
// kWebContentEnded: the window's web content stopped answering for kWebContentSilenceLimit or
// somewhat more (last_web_content_silence, shell/web_watchdog.h) and is being ended; the window
// then loads its page again.
enum class RunEvent { kReady, kExitRequested, kExit, kResumed, kWebContentEnded };

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using RunEventCallback = std::function<void(App&, RunEvent)>;

class Builder {
 public:
  // Plugins the program asks for by name ("dialog", "updater", "notification"); the backend
  // offers their services through `Platform`.
  Builder& plugin(std::string name);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.push_back([value](StateStore& store) { store.manage(value); });
    return *this;
  }
  Builder& register_scheme(std::string scheme, SchemeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Commands whose raw body is written to a file as it arrives rather than held in memory.
  Builder& body_files(BodyFilePolicy policy);

  // Builds the application from `config` and runs the event loop on this (the main) thread
  // until it ends; returns the loop's exit code, or the error that kept the application from
  // being built. Provided by the platform backend.
  std::expected<int, std::string> run(const Config& config, RunEventCallback on_event);

  const std::vector<std::string>& plugins() const { return plugins_; }

 private:
  std::vector<std::string> plugins_;
  std::vector<std::function<void(StateStore&)>> managed_;
  std::map<std::string, SchemeHandler> schemes_;
  SetupHook setup_;
  CommandHandler commands_;
  BodyFilePolicy body_files_;
};

// The executable path saved at start (for restarts), resolved while the process starts.
void save_executable_path(const char* argv0);

}  // namespace shell
