// A named pipe put where a program expects a file: a reader that opens it the ordinary way
// blocks until someone opens the other end.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace testing_support {

// Creates a named pipe at `path` and runs `read` on a thread of its own. True when `read`
// returned by itself within 10 seconds; otherwise the pipe's writing end is opened to release
// it (so the test can end) and the answer is false.
inline bool returns_despite_pipe(const std::filesystem::path& path, const std::function<void()>& read) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread reader([&] {
    read();
    done.set_value();
  });
  const bool returned = finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned) {
    // The blocked open returns once a writer has come, even one that is already gone; its
    // reads then find the end.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    finished.wait();
  }
  reader.join();
  return returned;
}

}  // namespace testing_support
