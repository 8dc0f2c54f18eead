// The application object every module talks to: managed state, tasks, the main loop,
// events to the page and the platform services (paths, opener, dialogs, notifications).
#pragma once
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/asset_scope.h"
#include "shell/file_drag.h"
#include "shell/invoke.h"
#include "shell/json.h"
#include "shell/state.h"
#include "shell/worker_pool.h"

namespace shell {

struct FileFilter {
  std::string name;                     // e.g. "Videos"
  std::vector<std::string> extensions;  // lower case, without the dot; matched in any case
};

// What the platform layer offers. The GTK backend implements it; tests use a fake.
class Platform {
 public:
  virtual ~Platform() = default;
  // Runs `work` on the main thread, soon. Callable from any thread.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Sends an event to the window's page (only if the page listens to it).
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // Opens an address or a folder with the desktop's default handler and waits for the
  // launch to finish. Never runs a shell.
  virtual std::expected<void, std::string> open(const std::string& target) = 0;
  // File dialogs; they block the calling thread (never the main thread) until answered.
  // No value when cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title,
                                                                       const std::vector<FileFilter>& filters,
                                                                       bool multiple) = 0;
  virtual std::optional<std::filesystem::path> save_file(std::string_view suggested_name) = 0;
  // Shows a desktop notification without waiting for the desktop; `done` is called once it
  // has answered (on the main thread in the program).
  using Shown = std::function<void(std::expected<void, std::string>)>;
  virtual void notify(std::string_view title, std::string_view body, Shown done) = 0;
  // Asks the event loop to end with `code`.
  virtual void request_exit(int code) = 0;
  // Hands drags of files from outside the application over the window `window_label` to
  // `handler` (on the main thread) instead of the page. Other drags stay the page's.
  virtual void on_file_drag(std::string_view window_label, FileDragHandler handler) {
    (void)window_label;
    (void)handler;
  }
};

class App {
 public:
  App(std::unique_ptr<Platform> platform, std::filesystem::path data_dir, std::filesystem::path cache_dir);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateStore& state() { return state_; }
  template <class T>
  T& get() const {
    return state_.get<T>();
  }
  template <class T>
  T* try_get() const {
    return state_.try_get<T>();
  }

  Platform& platform() { return *platform_; }
  void set_platform(std::unique_ptr<Platform> platform) { platform_ = std::move(platform); }
  AssetScope& asset_scope() { return scope_; }

  // Folders from the path resolver: the application-data and cache folders of this
  // application (not created here). Empty when they cannot be resolved.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }

  void emit(std::string_view event, const Json& payload);
  void run_on_main(std::function<void()> work) { platform_->post_to_main(std::move(work)); }
  // A task: runs on a worker thread of its own and may block. False when no thread could be
  // had: the task is dropped unrun (its captures released) and the caller answers for it.
  [[nodiscard]] bool spawn(std::function<void()> task);
  // Blocking work (file reads and writes of large bodies) on the blocking pool; false as for
  // `spawn`.
  [[nodiscard]] bool spawn_blocking(std::function<void()> work);
  // Work on the long-lived ordered threads, after everything handed over before in the same
  // `lane`; other lanes run side by side, each on a thread of its own however many cores there
  // are. False as for `spawn`.
  [[nodiscard]] bool run_in_order(std::string lane, std::function<void()> work);

  // Starts the program again once the event loop has ended. Off the main thread the caller then
  // waits: when the new program starts it never returns; when the program could not be started
  // again it returns why, and the program runs on. On the main thread it returns at once.
  std::expected<void, std::string> restart();
  bool restart_requested() const { return restart_requested_; }
  // The backend could not start the program again: the program runs on, and a `restart` that
  // waits returns `why`.
  void restart_failed(std::string why);
  // Runs the event loop `loop` (then `ended`) until it ends without a restart asked for. After
  // a loop that ended for a restart, `start_again` replaces the program; it returns only when
  // it could not, with why: whoever asked hears that, and the loop runs on.
  void run_loop(const std::function<void()>& loop, const std::function<void()>& ended,
                const std::function<std::string()>& start_again);
  void exit(int code) { platform_->request_exit(code); }

 private:
  StateStore state_;
  std::unique_ptr<Platform> platform_;
  AssetScope scope_;
  std::filesystem::path data_dir_;
  std::filesystem::path cache_dir_;
  std::atomic<bool> restart_requested_{false};
  std::mutex restart_mutex_;
  std::condition_variable restart_answered_;
  std::optional<std::string> restart_failure_;
  WorkerPool tasks_{"task"};
  WorkerPool blocking_{"blocking"};
  OrderedLanes ordered_{"ordered"};
};

// Names the calling thread ("main" for the main thread); crash items show it.
void set_thread_name(std::string_view name);
std::string thread_name();

}  // namespace shell
