// A pool of worker threads that grows on demand: a job never waits for another to finish
// (tasks may block for minutes, e.g. a sign-in waiting for the browser), and idle threads are
// reused, then end after a while without work.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // Runs `job` on an idle worker, or on a new one when none is idle. False when neither can be
  // had (the system refuses another thread): the job is then dropped unrun, its captures
  // released on the calling thread, and the caller answers for it.
  [[nodiscard]] bool run(std::function<void()> job);

 private:
  struct Job {
    uint64_t number;
    std::function<void()> work;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    size_t idle = 0;
    uint64_t next_number = 0;
  };
  static void worker(std::shared_ptr<Shared> shared, std::string name, std::chrono::milliseconds idle_limit);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string name_;
  std::chrono::milliseconds idle_limit_;
};

// One thread, started on first use and never ended, that runs jobs one at a time in the order
// they were handed over. A child process started from it lives as long as the program.
class OrderedThread {
 public:
  explicit OrderedThread(std::string thread_name);
  // Queues `job`. False only when the thread cannot be started (the system refuses another
  // thread): the job is then dropped unrun, its captures released on the calling thread.
  [[nodiscard]] bool run(std::function<void()> job);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
  };
  static void worker(std::shared_ptr<Shared> shared, std::string name);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string name_;
};

}  // namespace shell
