// A pool of worker threads that grows on demand: a job never waits for another to finish
// (tasks may block for minutes, e.g. a sign-in waiting for the browser), and idle threads are
// reused, then end after a while without work.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace shell {

class WorkerPool {
 public:
  explicit WorkerPool(std::string thread_name,
                      std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  // Runs `job` on an idle worker, or on a new one when none is idle.
  void run(std::function<void()> job);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;
  };
  static void worker(std::shared_ptr<Shared> shared, std::string name, std::chrono::milliseconds idle_limit);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string name_;
  std::chrono::milliseconds idle_limit_;
};

}  // namespace shell
