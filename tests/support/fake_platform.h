// A platform without a window, for tests: main-thread work runs on a queue the test drains,
// events and channel messages are recorded.
#pragma once
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace testing_support {

// FakePlatform stands in for the window system in tests: calls that would show something are
// written into Shared or answered as cancelled. Work posted to the main thread never runs by
// itself and waits until the test drains the queue.
class FakePlatform : public shell::Platform {
 public:
  // State held by both the platform (owned by the App) and the test through a shared_ptr, so it
  // lives as long as either holds it. Each field is touched only under mutex, and changed is
  // notified after each post and each emit so a waiting test can wake and recheck.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> main_queue;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> opened;
    // Stays -1 until request_exit stores a code; that store does not notify changed.
    int exit_code = -1;
  };

  explicit FakePlatform(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // The work is only queued, never run here, so the test decides when main-thread callbacks happen
  // by popping main_queue.
  void post_to_main(std::function<void()> work) override {
    std::lock_guard lock(shared_->mutex);
    shared_->main_queue.push_back(std::move(work));
    shared_->changed.notify_all();
  }
  void emit(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(shared_->mutex);
    // The event name is copied into a std::string because the string_view may not outlive the
    // call.
    shared_->events.emplace_back(std::string(event), payload);
    shared_->changed.notify_all();
  }
  // Records the target and reports success; nothing is opened.
  std::expected<void, std::string> open(const std::string& target) override {
    std::lock_guard lock(shared_->mutex);
    shared_->opened.push_back(target);
    return {};
  }
  // Answers nullopt, the cancelled result, so the code under test takes its cancel path.
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view,
                                                               const std::vector<shell::FileFilter>&,
                                                               bool) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> save_file(std::string_view) override { return std::nullopt; }
  // done runs at once, on the calling thread, with a value-initialized argument.
  void notify(std::string_view, std::string_view, Shown done) override { done({}); }
  void request_exit(int code) override {
    std::lock_guard lock(shared_->mutex);
    shared_->exit_code = code;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// An App on a fake platform with folders under a fresh temporary directory.
struct TestApp {
  std::shared_ptr<FakePlatform::Shared> shared = std::make_shared<FakePlatform::Shared>();
  std::filesystem::path root;
  std::unique_ptr<shell::App> app;

  TestApp() {
    char tmpl[] = "/tmp/velmora-test-XXXXXX";
    root = mkdtemp(tmpl);
    app = std::make_unique<shell::App>(std::make_unique<FakePlatform>(shared), root / "data", root / "cache");
  }
  ~TestApp() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Records channel messages.
class RecordingSink : public shell::ChannelSink {
 public:
  void deliver(uint64_t channel_id, uint64_t index, const std::string& json) override {
    std::lock_guard lock(mutex);
    messages.push_back({channel_id, index, json});
  }
  struct Message {
    uint64_t channel;
    uint64_t index;
    std::string json;
  };
  std::mutex mutex;
  std::vector<Message> messages;
};

}  // namespace testing_support
