// Child processes for camera streams: started without a shell, watched and ended through a
// process descriptor, so a signal or a wait can never reach a recycled pid.
#pragma once
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rtsp {

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool signaled = false;
  int value = 0;
};

// "exit status: 3", or "signal: 11 (SIGSEGV)".
std::string describe(const ExitStatus& status);

// An IPv4 or IPv6 address with its port.
struct Endpoint {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;  // host order
  bool operator==(const Endpoint&) const = default;
};

// Why a child could not be started: the system's error text, and whether it was a child to be
// watched (`only_to`) that the system offered no watch for, with `WithoutWatch::kRefuse`.
struct SpawnError {
  std::string text;
  bool no_watch = false;
};

// What a child limited to endpoints does where the system offers no watch: runs unwatched (the
// log says so, once per run), or never runs its program.
enum class WithoutWatch { kRun, kRefuse };

class Child {
 public:
  // Starts `program` (an absolute path) with `args` and the inherited environment: standard
  // input and error on the null device, standard output on `stdout_fd` (it stays the
  // caller's) or the null device, no other descriptor inherited, default signal handling.
  // The child is killed when the calling thread ends, so start it from a thread that lives
  // as long as it should (never a pool worker). Fails with the system's error text.
  //
  // With `only_to`, every stream connection the child opens over IPv4 or IPv6 must go to one
  // of those endpoints; others are refused ("Connection refused"). Datagram and local sockets
  // (name look-ups) are not limited. A thread of this process answers the child's connects
  // until the child ends. Connections that would not pass through connect() are refused too:
  // a send that opens one (TCP fast open, "Operation not supported") and io_uring ("Function not
  // implemented"). Where the system offers no such watch, `without_watch` decides.
  static std::expected<Child, SpawnError> spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, int stdout_fd = -1,
                                                const std::vector<Endpoint>* only_to = nullptr,
                                                WithoutWatch without_watch = WithoutWatch::kRun);

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Lets go of the process descriptor only: the process itself is neither killed nor
  // collected here.
  ~Child();

  pid_t pid() const { return pid_; }
  bool started() const { return fd_ >= 0; }

  // Collects the child if it has ended, without blocking. Nothing while it runs (or when
  // the query itself fails).
  std::optional<ExitStatus> try_wait();
  // Blocks up to `timeout` or until the child ends, whichever comes first; collects nothing.
  void wait_until_ended(std::chrono::milliseconds timeout) const;
  // SIGKILL, unless the child has been collected already. Errors are ignored.
  void kill();
  // Blocks until the child has ended and collects it.
  std::optional<ExitStatus> wait();

 private:
  Child(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  std::optional<ExitStatus> collect(int flags);
  void release();

  pid_t pid_ = -1;
  int fd_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace rtsp
