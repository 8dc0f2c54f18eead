// The watch over an installed update's first start.
//
// A process of its own, forked before the restart and detached from this one, waits for the
// restart's `execv`: the write end of a pipe that only this process holds closes then. From
// there it waits for one of three things:
// - the kept previous program is gone: the new program got as far as its start-up sweep (or
//   this process put it back itself): nothing to do;
// - this process ends while the kept program is still there: the new program died before its
//   start-up (in the loader, at its first instruction, ...). The previous program is put back
//   over the program file and started again, with a note for its log;
// - `kStartedAfter` passes: the new program runs, whatever it does later is its own.
// A byte on the pipe (`stand_down`) ends the watch at once: the restart did not happen.
//
// Between fork and exec only async-signal-safe calls are made: every path and argument is
// prepared before the fork.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updates/updater.h"

extern char** environ;

namespace updates {

namespace {

// How long a new program may take to reach its start-up sweep before it counts as started.
constexpr int kStartedAfterSeconds = 120;
constexpr int kPollMilliseconds = 200;

int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool exists(const char* path) { return ::access(path, F_OK) == 0 || errno != ENOENT; }

// Closes every descriptor from 3 up but the three in `keep`.
void close_all_but(int (&keep)[3]) {
  // Sorted by hand: nothing here may allocate or lock.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (keep[j] < keep[i]) {
        const int t = keep[i];
        keep[i] = keep[j];
        keep[j] = t;
      }
  const auto close_range = [](unsigned from, unsigned to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, from, to, 0) == 0) return;
    rlimit limit{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                             ? static_cast<unsigned>(limit.rlim_cur)
                             : 65536u;
    for (unsigned fd = from; fd <= to && fd < top; ++fd) ::close(static_cast<int>(fd));
  };
  unsigned from = 3;
  for (const int fd : keep) {
    if (fd > 0) close_range(from, static_cast<unsigned>(fd) - 1);
    from = static_cast<unsigned>(fd) + 1;
  }
  close_range(from, ~0u);
}

struct Watch {
  int wait_fd;   // the pipe's read end: a byte stands down, the end of file means exec
  int pidfd;     // the watched process: readable once it has ended
  int ready_fd;  // closed once the watch holds nothing else of the program's
  const char* target;
  const char* previous;
  const char* folder;
  const char* note;
  char* const* argv;
};

[[noreturn]] void keep_watch(const Watch& w) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(number, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Holds nothing of the program's: no lock, no socket, no window. Until this is done the new
  // program must not start (it would find its instance lock held), so the program waits for it.
  int keep[3] = {w.wait_fd, w.pidfd, w.ready_fd};
  close_all_but(keep);
  ::close(w.ready_fd);
  ::setsid();

  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(w.wait_fd, &byte, 1);
    if (n > 0) ::_exit(0);  // stood down
    if (n == 0) break;      // exec, or the process ended
    if (errno != EINTR) ::_exit(1);
  }
  const int64_t until = monotonic_ms() + int64_t{kStartedAfterSeconds} * 1000;
  for (;;) {
    if (!exists(w.previous)) ::_exit(0);
    const int64_t left = until - monotonic_ms();
    if (left <= 0) ::_exit(0);
    pollfd p{w.pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left < kPollMilliseconds ? left : kPollMilliseconds));
    if (ready <= 0) continue;
    // The process ended before its start-up swept the kept program away.
    if (!exists(w.previous)) ::_exit(0);
    if (::rename(w.previous, w.target) != 0) ::_exit(1);
    if (const int dir = ::open(w.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    if (w.note[0] != '\0') {
      if (const int fd = ::open(w.note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
        ::close(fd);
    }
    ::close(w.wait_fd);
    ::close(w.pidfd);
    ::execve(w.target, w.argv, environ);
    ::_exit(1);
  }
}

}  // namespace

std::expected<StartGuard, std::string> StartGuard::watch(const std::filesystem::path& target,
                                                         const std::filesystem::path& previous,
                                                         const std::filesystem::path& note) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (pidfd < 0) return std::unexpected(std::string("pidfd_open: ") + std::strerror(errno));
  int ends[2];
  int ready[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    const std::string error = std::string("pipe: ") + std::strerror(errno);
    ::close(pidfd);
    return std::unexpected(error);
  }
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    const std::string error = std::string("pipe: ") + std::strerror(errno);
    ::close(pidfd);
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(error);
  }
  // Everything the watch needs, made before the fork.
  const std::string target_text = target.string();
  const std::string previous_text = previous.string();
  const std::string folder_text = target.parent_path().empty() ? "." : target.parent_path().string();
  const std::string note_text = note.string();
  std::string arg0 = target_text;
  char* const argv[] = {arg0.data(), nullptr};
  const Watch w{
      ends[0],           pidfd, ready[1], target_text.c_str(), previous_text.c_str(), folder_text.c_str(),
      note_text.c_str(), argv};

  const pid_t middle = ::fork();
  if (middle == 0) {
    // A child that leaves at once, so that the watch belongs to no process of ours.
    ::close(ends[1]);
    ::close(ready[0]);
    if (::fork() == 0) keep_watch(w);
    ::_exit(0);
  }
  const int fork_error = errno;
  ::close(ends[0]);
  ::close(pidfd);
  ::close(ready[1]);
  if (middle < 0) {
    ::close(ends[1]);
    ::close(ready[0]);
    return std::unexpected(std::string("fork: ") + std::strerror(fork_error));
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // Until the watch has let go of every descriptor it was forked with (the instance lock among
  // them), the restarted program could not start: its end of file says it has (or that it
  // ended, when the fork failed).
  char ignored = 0;
  while (::read(ready[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  return StartGuard(ends[1]);
}

StartGuard::StartGuard(StartGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StartGuard& StartGuard::operator=(StartGuard&& other) noexcept {
  if (this != &other) {
    stand_down();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StartGuard::~StartGuard() { stand_down(); }

void StartGuard::stand_down() {
  if (fd_ < 0) return;
  const char byte = 's';
  while (::write(fd_, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace updates
