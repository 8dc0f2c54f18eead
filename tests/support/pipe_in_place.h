// A named pipe put where a program expects a file: a reader that opens it the ordinary way
// blocks until someone opens the other end.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace testing_support {

// Creates a named pipe at `path` and runs `work` (which opens it, to read or to write) on a
// thread of its own. True when `work` returned by itself within 10 seconds; otherwise the pipe
// is opened from this side to release it (so the test can end) and the answer is false.
inline bool returns_despite_pipe(const std::filesystem::path& path, const std::function<void()>& work) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // A blocked open returns once the other side has come, even if it is already gone again:
    // a reader then finds the end, a writer a broken pipe (an error, not a signal, here).
    ::signal(SIGPIPE, SIG_IGN);
    const int both = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (both >= 0) ::close(both);
    finished.wait();
  }
  worker.join();
  return returned;
}

}  // namespace testing_support
