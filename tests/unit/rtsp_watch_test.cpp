// The connect watch of camera children against a child that tries to get past it: connections
// opened without a connect() (a send with TCP fast open, io_uring), an address the watch
// cannot read, and cameras started where the system offers no watch, with and without
// credentials. The child is this test program itself, started as a probe (see `kProbeRan`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "rtsp/process.h"
#include "rtsp/rtsp.h"
#include "rtsp_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::listener;
using testing_support::read_file;
using testing_support::TestApp;
using testing_support::write_file;

// What a probe exits with when the system lacks what it tries (the case is then skipped).
constexpr int kUnsupported = 200;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return to;
}

// A connect through io_uring: 0, or the error of its completion.
int io_uring_connect(int sock, const sockaddr_in& to) {
  io_uring_params params{};
  const int ring = static_cast<int>(::syscall(__NR_io_uring_setup, 4, &params));
  if (ring < 0) return errno;
  if (!(params.features & IORING_FEAT_SINGLE_MMAP)) return kUnsupported;
  const size_t ring_size = std::max<size_t>(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                                            params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
  auto* rings = static_cast<char*>(::mmap(nullptr, ring_size, PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
  auto* sqes = static_cast<io_uring_sqe*>(::mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe),
                                                 PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                                                 IORING_OFF_SQES));
  if (rings == MAP_FAILED || sqes == MAP_FAILED) return kUnsupported;
  io_uring_sqe& entry = sqes[0];
  std::memset(&entry, 0, sizeof entry);
  entry.opcode = IORING_OP_CONNECT;
  entry.fd = sock;
  entry.addr = reinterpret_cast<uint64_t>(&to);
  entry.off = sizeof to;
  auto* tail = reinterpret_cast<unsigned*>(rings + params.sq_off.tail);
  const unsigned mask = *reinterpret_cast<unsigned*>(rings + params.sq_off.ring_mask);
  reinterpret_cast<unsigned*>(rings + params.sq_off.array)[*tail & mask] = 0;
  __atomic_store_n(tail, *tail + 1, __ATOMIC_RELEASE);
  if (::syscall(__NR_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0) return errno;
  const unsigned head =
      __atomic_load_n(reinterpret_cast<unsigned*>(rings + params.cq_off.head), __ATOMIC_ACQUIRE);
  const unsigned cq_mask = *reinterpret_cast<unsigned*>(rings + params.cq_off.ring_mask);
  const int result = reinterpret_cast<io_uring_cqe*>(rings + params.cq_off.cqes)[head & cq_mask].res;
  return result < 0 ? -result : 0;
}

// A connect whose address lies in memory only this process can read: the kernel reads it for
// the process's own calls, while other processes (the watch) get an error.
int connect_from_secret_memory(int sock, const sockaddr_in& to) {
  const int secret = static_cast<int>(::syscall(__NR_memfd_secret, 0));
  if (secret < 0 || ::ftruncate(secret, 4096) != 0) return kUnsupported;
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, secret, 0);
  if (page == MAP_FAILED) return kUnsupported;
  std::memcpy(page, &to, sizeof to);
  return ::connect(sock, static_cast<const sockaddr*>(page), sizeof to) == 0 ? 0 : errno;
}

// One way to open a TCP connection to 127.0.0.1:`port`: 0 when it got through, else the error.
int probe(const std::string& kind, uint16_t port) {
  const sockaddr_in to = loopback(port);
  const auto* address = reinterpret_cast<const sockaddr*>(&to);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  char byte = 'x';
  iovec io{&byte, 1};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(&to);
  message.msg_namelen = sizeof to;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (kind == "connect") return ::connect(sock, address, sizeof to) == 0 ? 0 : errno;
  if (kind == "sendto-fastopen")
    return ::sendto(sock, &byte, 1, MSG_FASTOPEN, address, sizeof to) >= 0 ? 0 : errno;
  if (kind == "sendmsg-fastopen") return ::sendmsg(sock, &message, MSG_FASTOPEN) >= 0 ? 0 : errno;
  if (kind == "sendmmsg-fastopen") {
    mmsghdr messages{message, 0};
    return ::sendmmsg(sock, &messages, 1, MSG_FASTOPEN) >= 0 ? 0 : errno;
  }
  if (kind == "io_uring") return io_uring_connect(sock, to);
  if (kind == "secret-memory") return connect_from_secret_memory(sock, to);
  return kUnsupported;
}

// This program started as "<program> connect-probe <kind> <port>" is a probe: it tries, exits
// with what `probe` said, and never reaches the tests.
const bool kProbeRan = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.size() != 4 || args[1] != "connect-probe") return false;
  std::_Exit(probe(args[2], static_cast<uint16_t>(std::stoi(args[3]))));
}();

fs::path self() { return fs::read_symlink("/proc/self/exe"); }

// Whether a connection reached `fd` (a listener), taken off its queue. The probe has ended by
// then, so a connection it made waits there.
bool reached(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int accepted = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  ::close(accepted);
  return true;
}

rtsp::Endpoint endpoint(uint16_t port) {
  rtsp::Endpoint e;
  e.family = AF_INET;
  e.port = port;
  const in_addr address{htonl(INADDR_LOOPBACK)};
  std::memcpy(e.address.data(), &address, sizeof address);
  return e;
}

// A watched child opens no connection past the watch: a connect to an allowed port goes
// through, and every way to a forbidden one is refused, whichever call it takes.
TEST(ConnectWatch, NoWayPastIt) {
  const auto [allowed_fd, allowed] = listener();
  const auto [forbidden_fd, forbidden] = listener();
  ASSERT_GE(allowed_fd, 0);
  ASSERT_GE(forbidden_fd, 0);
  const std::vector<rtsp::Endpoint> only_to = {endpoint(allowed)};
  struct Case {
    const char* kind;
    uint16_t port;
    int error;  // 0: got through
  };
  const Case cases[] = {
      {"connect", allowed, 0},
      {"connect", forbidden, ECONNREFUSED},
      {"sendto-fastopen", forbidden, EOPNOTSUPP},
      {"sendmsg-fastopen", forbidden, EOPNOTSUPP},
      {"sendmmsg-fastopen", forbidden, EOPNOTSUPP},
      {"io_uring", forbidden, ENOSYS},
      // An address the watch cannot read is refused, never let through unchecked.
      {"secret-memory", forbidden, ECONNREFUSED},
  };
  std::string unsupported;
  for (const auto& c : cases) {
    // Whether the system offers the call at all, unwatched.
    auto bare = rtsp::Child::spawn(self(), {"connect-probe", c.kind, std::to_string(c.port)});
    ASSERT_TRUE(bare) << bare.error().text;
    const auto bare_status = bare->wait();
    ASSERT_TRUE(bare_status);
    const int fd = c.port == allowed ? allowed_fd : forbidden_fd;
    if (bare_status->value == kUnsupported || !reached(fd)) {
      unsupported += std::string(" ") + c.kind;
      continue;
    }
    auto child = rtsp::Child::spawn(self(), {"connect-probe", c.kind, std::to_string(c.port)}, -1, &only_to);
    ASSERT_TRUE(child) << child.error().text;
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(rtsp::describe(*status), "exit status: " + std::to_string(c.error)) << c.kind << " " << c.port;
    EXPECT_EQ(reached(fd), c.error == 0) << c.kind << " " << c.port;
  }
  ::close(allowed_fd);
  ::close(forbidden_fd);
  // Shown as skipped (unless something failed), so that a case that proved nothing is seen.
  if (!unsupported.empty()) GTEST_SKIP() << "no connection even unwatched on this system:" << unsupported;
}

// In a process where the system gives no listener (one is held on its filters already): a
// camera whose address holds a user name or password does not start, and its ffmpeg never
// runs; one without runs unwatched, and the log says so. Bits of the exit code name what
// failed.
void start_cameras_where_a_listener_is_held() {
  int failed = 0;
  struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  struct sock_fprog program = {1, allow};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program) < 0)
    std::_Exit(100);
  TestApp t;
  t.app->state().manage(std::make_shared<app::AppState>());
  t.app->state().manage(std::make_shared<rtsp::RtspState>());
  const fs::path bin = t.root / "bin";
  fs::create_directories(bin);
  write_file(bin / "ffmpeg", std::string("#!/bin/sh\nif [ \"$1\" = -version ]; then printf '%s' '") +
                                 testing_support::kNewVersion +
                                 "'; exit 0; fi\n"
                                 "echo ran >> \"$(dirname \"$0\")/runs\"; for last; do :; done\n"
                                 "printf '#EXTM3U\\n' > \"$last\"; exec sleep 600\n");
  rtsp::Options options;
  options.lookup = {{bin / "ffmpeg"}, ""};
  options.poll_interval = std::chrono::milliseconds(20);
  struct Case {
    const char* url;
    bool starts;
  };
  const Case cases[] = {
      {"rtsp://user:secret@127.0.0.1:8554/live", false},
      {"RTSP://user@127.0.0.1/live", false},
      {"rtsps://:secret@127.0.0.1/live", false},
      {"rtsp://127.0.0.1:8554/live", true},
      {"rtsp://127.0.0.1/live?at=a@b", true},
  };
  testing_support::LogLines log;
  size_t runs = 0;
  for (const auto& c : cases) {
    const auto answer = rtsp::start(*t.app, options, "cam-1", c.url);
    if (c.starts) {
      ++runs;
      if (!answer) failed |= 1;
    } else if (answer || answer.error() !=
                             "Couldn't connect to the camera safely: this system doesn't let the "
                             "app limit where ffmpeg sends the camera's user name and password.") {
      failed |= 2;
    }
    if (fs::exists(t.root / "cache" / "rtsp" / "cam-1" / "input.ffconcat")) failed |= 4;
    rtsp::stop(*t.app, "cam-1");
  }
  if (read_file(bin / "runs") != [&] {
        std::string lines;
        for (size_t i = 0; i < runs; ++i) lines += "ran\n";
        return lines;
      }())
    failed |= 8;
  const std::vector<std::string> said = {
      "[rtsp] no connect watch for ffmpeg (Device or resource busy): its connects are not limited to the "
      "camera's address in this run"};
  if (log.lines() != said) failed |= 16;
  std::_Exit(failed);
}

TEST(ConnectWatchDeathTest, WithoutAWatchOnlyCamerasWithoutCredentialsStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_cameras_where_a_listener_is_held(), ::testing::ExitedWithCode(0), "");
}

TEST(CameraAddress, CredentialsAreAnAtBeforeTheHost) {
  struct Case {
    const char* url;
    bool credentials;
  };
  const Case cases[] = {
      {"rtsp://u:p@h/x", true},    {"rtsp://u@h", true},
      {"rtsp://:p@h:554/x", true}, {"rtsp://a@b@h/x", true},
      {"rtsp://h/x", false},       {"rtsp://h/x?u=a@b", false},
      {"rtsp://h/a@b", false},     {"rtsp://h#a@b", false},
      {"rtsp://", false},          {"RTSPS://User:Pw@Cam.Local/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rtsp::has_credentials(c.url), c.credentials) << c.url;
}

}  // namespace
