/*
 * Implements the App's forwarding to the platform and the three worker pools, per-thread names,
 * and the restart handshake. `restart` sets the request flag and asks the event loop to end.
 * `run_loop` then sees the flag and calls `start_again`, which returns only when the program could
 * not be replaced. `restart_failed` clears the flag, stores the reason and wakes a `restart`
 * caller waiting off the main thread.
 */
#include "shell/app.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "shell/guard.h"

namespace shell {

namespace {
// Each thread's own name; it stays empty until `set_thread_name`, and `thread_name` then answers
// "<unnamed>".
thread_local std::string t_thread_name;
}

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  // The main thread's name is the process's name, which `ps`, system monitors and `pgrep`
  // show: it keeps the executable's. Other threads are named for the kernel too, which keeps
  // at most 15 bytes.
  if (::gettid() == ::getpid()) return;
  // Kernel thread names hold 16 bytes with the NUL, so a 20-byte name keeps its first 15 bytes
  // here while `thread_name` still returns all 20.
  std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

std::string thread_name() { return t_thread_name.empty() ? std::string("<unnamed>") : t_thread_name; }

App::App(std::unique_ptr<Platform> platform, std::filesystem::path data_dir, std::filesystem::path cache_dir)
    : platform_(std::move(platform)), data_dir_(std::move(data_dir)), cache_dir_(std::move(cache_dir)) {}

App::~App() = default;

void App::emit(std::string_view event, const Json& payload) {
  platform_->emit(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool App::spawn(std::function<void()> task) { return tasks_.run(std::move(task)); }

bool App::spawn_blocking(std::function<void()> work) { return blocking_.run(std::move(work)); }

bool App::run_in_order(std::string lane, std::function<void()> work) {
  return ordered_.run(std::move(lane), std::move(work));
}

std::expected<void, std::string> App::restart() {
  {
    std::lock_guard lock(restart_mutex_);
    // Clearing an earlier failure makes the wait below end only on the answer to this request.
    restart_failure_.reset();
    restart_requested_ = true;
  }
  platform_->request_exit(0);
  // The main thread runs the loop, and the loop cannot end while that thread waits, so it returns
  // at once.
  if (thread_name() == "main") return {};
  std::unique_lock lock(restart_mutex_);
  restart_answered_.wait(lock, [this] { return restart_failure_.has_value(); });
  // The exchange leaves the failure empty again for the next request.
  return std::unexpected(*std::exchange(restart_failure_, std::nullopt));
}

void App::restart_failed(std::string why) {
  {
    std::lock_guard lock(restart_mutex_);
    restart_requested_ = false;
    restart_failure_ = std::move(why);
  }
  restart_answered_.notify_all();
}

void App::run_loop(const std::function<void()>& loop, const std::function<void()>& ended,
                   const std::function<std::string()>& start_again) {
  for (;;) {
    loop();
    ended();
    if (!restart_requested()) return;
    // `start_again` returns only on failure; `restart_failed` clears the flag, so the next loop
    // ends for good unless a restart is asked for again.
    restart_failed(start_again());
  }
}

}  // namespace shell
