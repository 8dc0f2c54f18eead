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
#include <set>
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

// Threads, started on demand and never ended, that run jobs of named lanes: the jobs of one lane
// run one at a time in the order they were handed over, those of different lanes side by side. A
// thread is started when a job's lane is free and no thread is idle, up to `limit` (none by
// default: a lane's job mostly waits on the network or a child process, so a core per job is not
// what limits it); so there are as many threads as lanes have run at once. A child process
// started from one of them lives as long as the program.
class OrderedLanes {
 public:
  OrderedLanes(std::string thread_name, size_t limit = SIZE_MAX);
  // Queues `job` behind the lane's earlier jobs. False only when no thread runs yet and none
  // can be started (the system refuses another thread): the job is then dropped unrun, its
  // captures released on the calling thread.
  [[nodiscard]] bool run(std::string lane, std::function<void()> job);

 private:
  struct Job {
    std::string lane;
    std::function<void()> work;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::set<std::string> busy;  // lanes with a job under way
    size_t threads = 0;
    size_t idle = 0;
  };
  static void worker(std::shared_ptr<Shared> shared, std::string name);
  // Lanes with a queued job and none under way: each can start a job now.
  static size_t free_lanes(const Shared& shared);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string name_;
  size_t limit_;
};

}  // namespace shell
