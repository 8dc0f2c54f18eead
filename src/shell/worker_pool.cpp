#include "shell/worker_pool.h"

#include <algorithm>
#include <string_view>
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
    // Every queued job needs a worker of its own: only idle ones beyond those already
    // claimed by earlier queued jobs can take it.
    if (shared_->idle >= shared_->jobs.size()) {
      shared_->wake.notify_one();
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
    if (shared->jobs.empty()) {
      ++shared->idle;
      const bool woke = shared->wake.wait_for(lock, idle_limit, [&] { return !shared->jobs.empty(); });
      --shared->idle;
      if (!woke) return;
    }
    auto job = std::move(shared->jobs.front().work);
    shared->jobs.pop_front();
    lock.unlock();
    guarded(job);
    job = nullptr;  // captures are released on this worker, before it waits again
    lock.lock();
  }
}

OrderedLanes::OrderedLanes(std::string thread_name, size_t limit)
    : name_(std::move(thread_name)), limit_(std::max<size_t>(1, limit)) {}

bool OrderedLanes::run(std::string lane, std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  shared_->jobs.push_back(Job{std::move(lane), std::move(job)});
  // A job behind its lane needs no thread of its own: the one running the lane comes free for it.
  if (shared_->threads < limit_ && shared_->idle < free_lanes(*shared_)) {
    try {
      // Detached: the thread lives until the process ends, so nothing joins it at exit.
      std::thread(worker, shared_, name_).detach();
      ++shared_->threads;
    } catch (const std::exception&) {
      // No thread (the process or the system is at its limit): the running ones take the job.
      if (shared_->threads == 0) {
        auto refused = std::move(shared_->jobs.back().work);
        shared_->jobs.pop_back();
        lock.unlock();
        return false;  // `refused` and its captures end here, outside the lock
      }
    }
  }
  shared_->wake.notify_all();
  return true;
}

size_t OrderedLanes::free_lanes(const Shared& shared) {
  std::set<std::string_view> lanes;
  for (const Job& job : shared.jobs)
    if (!shared.busy.contains(job.lane)) lanes.insert(job.lane);
  return lanes.size();
}

void OrderedLanes::worker(std::shared_ptr<Shared> shared, std::string name) {
  set_thread_name(name);
  std::unique_lock lock(shared->mutex);
  for (;;) {
    // The oldest job whose lane is free: a lane's earlier jobs have all ended by then.
    auto next = shared->jobs.end();
    ++shared->idle;
    shared->wake.wait(lock, [&] {
      next = std::find_if(shared->jobs.begin(), shared->jobs.end(),
                          [&](const Job& job) { return !shared->busy.contains(job.lane); });
      return next != shared->jobs.end();
    });
    --shared->idle;
    Job job = std::move(*next);
    shared->jobs.erase(next);
    shared->busy.insert(job.lane);
    lock.unlock();
    guarded(job.work);
    job.work = nullptr;  // captures are released here, before the lane's next job runs
    lock.lock();
    shared->busy.erase(job.lane);
    // The lane's next job, if any, may now run.
    if (!shared->jobs.empty()) shared->wake.notify_all();
  }
}

}  // namespace shell
