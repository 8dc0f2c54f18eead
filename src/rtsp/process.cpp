#include "rtsp/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace rtsp {

namespace {

std::string error_text(int err) { return std::system_category().message(err); }

// A descriptor of this process, closed on scope exit.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A copy of `fd` numbered 3 or higher, so that moving it onto 0, 1 or 2 in the child can
// never overwrite another descriptor it still needs.
int above_stdio(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// Between fork and exec only async-signal-safe calls: the parent may have other threads
// holding locks that this copy would wait on for ever.
[[noreturn]] void run_child(pid_t parent, const char* program, char* const* argv, int null_fd, int out_fd,
                            int report_fd) {
  // Dies with the thread that started it, so an orphan never keeps a camera open.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);

  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) {
    const int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
  }
  // Everything else closes at exec; the report pipe must stay open until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  }
  ::execve(program, argv, environ);
  const int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

ExitStatus from_siginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
  return ExitStatus{true, info.si_status};
}

}  // namespace

std::string describe(const ExitStatus& status) {
  if (!status.signaled) return "exit status: " + std::to_string(status.value);
  std::string text = "signal: " + std::to_string(status.value);
  if (const char* abbrev = ::sigabbrev_np(status.value)) text += std::string(" (SIG") + abbrev + ")";
  return text;
}

std::expected<Child, std::string> Child::spawn(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, int stdout_fd) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Fd first_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (first_null.fd < 0) return std::unexpected(error_text(errno));
  Fd null_fd(above_stdio(first_null.fd));
  Fd out_fd(above_stdio(stdout_fd >= 0 ? stdout_fd : first_null.fd));
  if (null_fd.fd < 0 || out_fd.fd < 0) return std::unexpected(error_text(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(error_text(errno));
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  Fd report_child(above_stdio(report_write.fd));
  if (report_child.fd < 0) return std::unexpected(error_text(errno));

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(error_text(errno));
  if (pid == 0) run_child(parent, argv[0], argv.data(), null_fd.fd, out_fd.fd, report_child.fd);

  // The pid cannot be recycled before it is collected, so this descriptor names our child.
  const int pidfd = ::pidfd_open(pid, 0);
  const int pidfd_error = errno;
  report_write.reset();
  report_child.reset();

  // The report pipe closes unread at a successful exec; otherwise it carries the error.
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.fd, &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);

  if (pidfd < 0 || n > 0) {
    if (pidfd < 0) ::kill(pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    return std::unexpected(error_text(n > 0 ? child_error : pidfd_error));
  }
  return Child(pid, pidfd);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<ExitStatus> Child::collect(int flags) {
  if (status_ || fd_ < 0) return status_;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | flags);
  } while (rc < 0 && errno == EINTR);
  if (rc != 0 || info.si_pid == 0) return std::nullopt;
  status_ = from_siginfo(info);
  return status_;
}

std::optional<ExitStatus> Child::try_wait() { return collect(WNOHANG); }

std::optional<ExitStatus> Child::wait() { return collect(0); }

void Child::wait_until_ended(std::chrono::milliseconds timeout) const {
  if (fd_ < 0 || status_) return;
  // A process descriptor turns readable when its process ends.
  struct pollfd p {
    fd_, POLLIN, 0
  };
  while (::poll(&p, 1, static_cast<int>(timeout.count())) < 0 && errno == EINTR) {
  }
}

void Child::kill() {
  if (fd_ < 0 || status_) return;
  ::pidfd_send_signal(fd_, SIGKILL, nullptr, 0);
}

}  // namespace rtsp
