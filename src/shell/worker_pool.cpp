#include "shell/worker_pool.h"

#include <algorithm>
#include <thread>

#include "shell/app.h"
#include "shell/guard.h"

namespace shell {

WorkerPool::WorkerPool(std::string thread_name, std::chrono::milliseconds idle_limit)
    : name_(std::move(thread_name)), idle_limit_(idle_limit) {}

bool WorkerPool::run(std::function<void()> job) {
  bool start_worker = false;
  uint64_t number = 0;
  {
    std::lock_guard lock(shared_->mutex);
    number = shared_->next_number++;
    shared_->jobs.push_back(Job{number, std::move(job)});
    // Every queued job claims a worker of its own, an idle one or a new one, so no job waits
    // for another to finish.
    if (!shared_->idle.empty()) {
      Idle* worker = shared_->idle.back();
      shared_->idle.pop_back();
      worker->claimed = true;
      worker->wake.notify_one();
    } else {
      start_worker = true;
    }
  }
  if (!start_worker) return true;
  try {
    std::thread(worker, shared_, name_, idle_limit_).detach();
    return true;
  } catch (const std::exception&) {
    // No thread (the process or the system is at its limit). A worker that came free in the
    // meantime may have taken the job; otherwise it is refused.
  }
  std::function<void()> refused;
  {
    std::lock_guard lock(shared_->mutex);
    const auto it = std::find_if(shared_->jobs.begin(), shared_->jobs.end(),
                                 [number](const Job& queued) { return queued.number == number; });
    if (it == shared_->jobs.end()) return true;
    refused = std::move(it->work);
    shared_->jobs.erase(it);
  }
  return false;  // `refused` and its captures end here, outside the lock
}

void WorkerPool::worker(std::shared_ptr<Shared> shared, std::string name,
                        std::chrono::milliseconds idle_limit) {
  set_thread_name(name);
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // A worker that finished a job may have taken the job this one was claimed for.
    while (shared->jobs.empty()) {
      Idle me;
      shared->idle.push_back(&me);
      if (!me.wake.wait_for(lock, idle_limit, [&] { return me.claimed; })) {
        std::erase(shared->idle, &me);
        return;
      }
    }
    auto job = std::move(shared->jobs.front().work);
    shared->jobs.pop_front();
    lock.unlock();
    guarded(job);
    job = nullptr;  // captures are released on this worker, before it waits again
    lock.lock();
  }
}

}  // namespace shell
