#include "rtsp/process.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "diagnostics/diagnostics.h"
#include "shell/app.h"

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

// Reports `err` to the parent over the report pipe and ends the child: every way out before
// the program runs says why, or the parent would take the child for started. A negative `err`
// is a watch the system refused a child that must not run unwatched.
[[noreturn]] void fail_child(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;  // no connect watch on other machines
#endif

// Offset of the low 32 bits of system call argument `n` (both machines are little-endian).
constexpr uint32_t arg_low(int n) { return offsetof(struct seccomp_data, args) + 8 * n; }

// In the child: hands every connect() of this process and its threads to a listener, refuses
// the other ways to open a connection, and sends the listener's descriptor over `guard_fd`.
// When the system refuses, a message without one carries its error; with `required` the child
// then ends, reporting the refusal negated, before its program can run. Async-signal-safe.
void install_connect_watch(int guard_fd, bool required, int report_fd) {
  int listener = -1;
  int refusal = ENOSYS;  // no watch on this machine
  if (kArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    refusal = errno;
  } else if (kArch != 0) {
    // A TCP socket also connects at a send with MSG_FASTOPEN, to the send's address, without
    // a connect(); and io_uring connects without any system call the filter sees. ffmpeg needs
    // neither.
    struct sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 12),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_connect, 11, 0),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 11, 0),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_enter, 10, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_register, 9, 0),
        /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 4, 0),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendmmsg, 3, 0),
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendmsg, 0, 4),
        /* 10 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)),  // sendmsg's flags
        /* 11 */ BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, 1, 0, 0),
        /* 12 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(3)),  // sendto's and sendmmsg's
        /* 13 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MSG_FASTOPEN, 3, 0),
        /* 14 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 15 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        /* 17 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    listener = static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    refusal = listener >= 0 ? 0 : errno;
  }
  struct iovec io = {&refusal, sizeof refusal};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (listener >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
  }
  (void)!::sendmsg(guard_fd, &message, MSG_NOSIGNAL);
  if (listener >= 0) ::close(listener);
  if (listener < 0 && required) fail_child(report_fd, -refusal);
}

// The listener the child sent, or -1 with the system's refusal in `refusal`.
int receive_listener(int guard_fd, int& refusal) {
  refusal = EPROTO;  // no word from the child
  struct iovec io = {&refusal, sizeof refusal};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr message {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(guard_fd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
      return fd;
    }
  }
  return -1;
}

std::optional<Endpoint> endpoint_of(const sockaddr_storage& address, size_t length) {
  Endpoint e;
  if (address.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    e.family = AF_INET;
    std::memcpy(e.address.data(), &in.sin_addr, sizeof in.sin_addr);
    e.port = ntohs(in.sin_port);
    return e;
  }
  if (address.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    e.family = AF_INET6;
    std::memcpy(e.address.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    e.port = ntohs(in6.sin6_port);
    return e;
  }
  return std::nullopt;
}

// Says once per watch why the child's connects cannot be checked: each is then refused, name
// look-ups included, and the page sees only that ffmpeg exited.
void cannot_check(bool& said, const char* step, int err) {
  if (std::exchange(said, true)) return;
  diagnostics::log("rtsp", std::string("connect watch cannot read ffmpeg's connects (") + step + ": " +
                               error_text(err) + "); they are refused");
}

// Whether the child's connect() of `request` may go ahead.
bool may_connect(const seccomp_notif& request, int listener, int pidfd, const std::vector<Endpoint>& only_to,
                 bool& said) {
  sockaddr_storage address{};
  const size_t wanted = std::min<uint64_t>(request.data.args[2], sizeof address);
  const std::string mem = "/proc/" + std::to_string(request.pid) + "/mem";
  const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    cannot_check(said, "its memory", errno);
    return false;
  }
  const ssize_t n = ::pread(fd, &address, wanted, static_cast<off_t>(request.data.args[1]));
  const int read_error = errno;
  ::close(fd);
  // The thread may have ended and its id been reused while its memory was read.
  auto id = request.id;
  if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return false;
  if (n < 0) cannot_check(said, "its memory", read_error);
  if (n < static_cast<ssize_t>(sizeof(sa_family_t))) return false;
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return true;
  const int socket = ::pidfd_getfd(pidfd, static_cast<int>(request.data.args[0]), 0);
  if (socket < 0) {
    // A descriptor the child does not have is its own mistake; anything else is the system's.
    if (errno != EBADF) cannot_check(said, "its socket", errno);
    return false;
  }
  int type = 0;
  socklen_t type_length = sizeof type;
  const bool known = ::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0;
  ::close(socket);
  if (!known) return false;
  if (type != SOCK_STREAM) return true;
  const auto endpoint = endpoint_of(address, static_cast<size_t>(n));
  return endpoint && std::find(only_to.begin(), only_to.end(), *endpoint) != only_to.end();
}

// Answers the child's connects until it has ended, or no process uses the watch any more
// (kernels before 5.8 never say so). Once the watch has gone, connects of what the child left
// running fail.
void watch_connects(int listener, int pidfd, std::vector<Endpoint> only_to) {
  shell::set_thread_name("connect-watch");
  bool said = false;
  for (;;) {
    struct pollfd p[2] = {{listener, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!(p[0].revents & POLLIN)) break;  // hung up, or the child has ended
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      break;
    }
    seccomp_notif_resp response{};
    response.id = request.id;
    if (may_connect(request, listener, pidfd, only_to, said)) {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
      response.error = -ECONNREFUSED;
    }
    // A system that cannot let a connect go ahead from here (before Linux 5.5) would keep it
    // waiting: giving the watch up instead fails this and every later connect.
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT) break;
  }
  ::close(listener);
  ::close(pidfd);
}

// Says once per run that the system gave no connect watch (a supervisor holds the only
// listener the kernel allows, say): ffmpeg then connects wherever it is told.
void unwatched(int refusal) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  diagnostics::log("rtsp", "no connect watch for ffmpeg (" + error_text(refusal) +
                               "): its connects are not limited to the camera's address in this run");
}

// Between fork and exec only async-signal-safe calls: the parent may have other threads
// holding locks that this copy would wait on for ever.

[[noreturn]] void run_child(pid_t parent, const char* program, char* const* argv, int null_fd, int out_fd,
                            int report_fd, int guard_fd, bool watch_required) {
  // Dies with the thread that started it, so an orphan never keeps a camera open.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(report_fd, errno);
  if (::getppid() != parent) fail_child(report_fd, ESRCH);  // the parent is gone already

  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &plain, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) fail_child(report_fd, errno);
  // Everything else closes at exec; the report pipe must stay open until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
  }
  if (guard_fd >= 0) install_connect_watch(guard_fd, watch_required, report_fd);
  ::execve(program, argv, environ);
  fail_child(report_fd, errno);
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

std::expected<Child, SpawnError> Child::spawn(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, int stdout_fd,
                                              const std::vector<Endpoint>* only_to,
                                              WithoutWatch without_watch) {
  const auto failed = [](int err) { return std::unexpected(SpawnError{error_text(err)}); };
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Fd first_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (first_null.fd < 0) return failed(errno);
  Fd null_fd(above_stdio(first_null.fd));
  Fd out_fd(above_stdio(stdout_fd >= 0 ? stdout_fd : first_null.fd));
  if (null_fd.fd < 0 || out_fd.fd < 0) return failed(errno);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  Fd report_read(report[0]);
  Fd report_write(report[1]);
  Fd report_child(above_stdio(report_write.fd));
  if (report_child.fd < 0) return failed(errno);

  Fd guard_parent;
  Fd guard_child;
  if (only_to) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return failed(errno);
    guard_parent.fd = pair[0];
    guard_child.fd = above_stdio(pair[1]);
    ::close(pair[1]);
    if (guard_child.fd < 0) return failed(errno);
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return failed(errno);
  if (pid == 0)
    run_child(parent, argv[0], argv.data(), null_fd.fd, out_fd.fd, report_child.fd, guard_child.fd,
              without_watch == WithoutWatch::kRefuse);
  guard_child.reset();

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
    if (n > 0 && child_error < 0) return std::unexpected(SpawnError{error_text(-child_error), true});
    return failed(n > 0 ? child_error : pidfd_error);
  }
  if (only_to) {
    // The child sent its listener before it ran the program.
    int refusal = 0;
    const int listener = receive_listener(guard_parent.fd, refusal);
    if (listener < 0) unwatched(refusal);
    const int watch_pidfd = listener >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : -1;
    bool watched = false;
    if (listener >= 0 && watch_pidfd >= 0) {
      try {
        std::thread(watch_connects, listener, watch_pidfd, *only_to).detach();
        watched = true;
      } catch (const std::exception&) {
      }
    }
    if (listener >= 0 && !watched) {
      // Unanswered, its connects would wait for ever.
      if (watch_pidfd >= 0) ::close(watch_pidfd);
      ::close(listener);
      ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
      int ignored = 0;
      while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
      return failed(EAGAIN);
    }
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
