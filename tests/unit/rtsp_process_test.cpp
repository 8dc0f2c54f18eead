// How ffmpeg is found and checked, and how its children are started: standard streams,
// descriptors, their end with the thread that started them, and the network they may reach.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "command_support.h"
#include "core/app_state.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "main/commands.h"
#include "rtsp/process.h"
#include "rtsp/rtsp.h"
#include "rtsp_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::kNewVersion;
using testing_support::kOldVersion;
using testing_support::listener;
using testing_support::process_gone;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TestApp;
using testing_support::write_file;

TEST(FfmpegLookup, FirstRegularFileThenAbsoluteSearchPathEntries) {
  TestApp t;
  const fs::path r = t.root;
  for (const char* dir : {"exe", "fixed", "path1", "path2", "rel", "dironly/ffmpeg", "plain"})
    fs::create_directories(r / dir);
  write_file(r / "fixed" / "ffmpeg", "");
  write_file(r / "path2" / "ffmpeg", "");
  write_file(r / "plain" / "ffmpeg", "", fs::perms::owner_read);
  write_file(r / "rel" / "ffmpeg", "");

  struct Case {
    rtsp::Lookup lookup;
    std::optional<fs::path> found;
  };
  const std::string rel = fs::relative(r / "rel", fs::current_path()).string();
  const Case cases[] = {
      {{{r / "exe" / "ffmpeg", r / "fixed" / "ffmpeg"}, (r / "path2").string()}, r / "fixed" / "ffmpeg"},
      // A folder named ffmpeg is no program.
      {{{r / "dironly" / "ffmpeg"}, ""}, std::nullopt},
      {{{}, (r / "path1").string() + ":" + (r / "path2").string()}, r / "path2" / "ffmpeg"},
      // On the search path it must be executable, and relative entries count for nothing.
      {{{}, (r / "plain").string() + ":" + rel + "::" + (r / "path1").string()}, std::nullopt},
      {{{}, ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rtsp::find_ffmpeg(c.lookup), c.found) << c.lookup.search_path;
}

TEST(FfmpegVersion, ReleasesBeforeFiveAreRefused) {
  struct Case {
    const char* output;
    bool usable;
  };
  const Case cases[] = {
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
       "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
       "libavutil      57. 28.100 / 57. 28.100\nlibavformat    59. 27.100 / 59. 27.100\n",
       true},
      {kOldVersion, false},
      {"ffmpeg version n4.3.1 Copyright\n", false},
      {"ffmpeg version 4.2.7\n", false},
      {"ffmpeg version 6.0\n", true},
      // Builds from source name no release; their demuxer library still tells.
      {"ffmpeg version N-109000-gabcdef Copyright\nlibavformat    60.  3.100 / 60.  3.100\n", true},
      {"ffmpeg version N-99000-gabcdef Copyright\nlibavformat    58. 45.100 / 58. 45.100\n", false},
      {"ffmpeg version N-109000-gabcdef Copyright\n", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rtsp::ffmpeg_new_enough(c.output), c.usable) << c.output;
}

TEST(FfmpegInstallHint, NamesThePackageManagerFound) {
  TestApp t;
  struct Case {
    const char* program;  // nullptr: none
    const char* hint;
  };
  const Case cases[] = {
      {"usr/bin/apt", "(e.g. `sudo apt install ffmpeg`)"},
      {"usr/bin/dnf", "(e.g. `sudo dnf install ffmpeg`)"},
      {"usr/bin/pacman", "(e.g. `sudo pacman -S ffmpeg`)"},
      {"usr/bin/zypper", "(e.g. `sudo zypper install ffmpeg`)"},
      {nullptr, "(e.g. with your distribution's package manager)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path root = t.root / std::to_string(n++);
    fs::create_directories(root / "usr" / "bin");
    if (c.program) write_file(root / c.program, "");
    EXPECT_EQ(rtsp::install_hint(root), c.hint);
  }
}

TEST(ChildProcess, GetsNullStandardStreamsAndNoOtherDescriptor) {
  // A descriptor this process leaves inheritable must not reach the child.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto child = rtsp::Child::spawn("/bin/sleep", {"600"});
  ::close(leaked);
  ASSERT_TRUE(child) << child.error().text;

  // The program may open files of its own for a moment while it starts (its locale); an
  // inherited descriptor would stay.
  const fs::path fds = "/proc/" + std::to_string(child->pid()) + "/fd";
  std::map<std::string, fs::path> open;
  for (int look = 0; look < 100; ++look) {
    open.clear();
    for (const auto& entry : fs::directory_iterator(fds)) {
      std::error_code gone;  // one of those files closed between the listing and the look
      auto target = fs::read_symlink(entry.path(), gone);
      if (!gone) open[entry.path().filename().string()] = std::move(target);
    }
    if (open.size() == 3) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(open,
            (std::map<std::string, fs::path>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));

  child->kill();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(rtsp::describe(*status), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  std::optional<rtsp::Child> child;
  std::thread([&] {
    auto started = rtsp::Child::spawn("/bin/sleep", {"600"});
    if (started) child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  child->wait_until_ended(60s);
  const auto status = child->try_wait();
  ASSERT_TRUE(status) << "the child outlived the thread that started it";
  EXPECT_EQ(rtsp::describe(*status), "signal: 9 (SIGKILL)");
}

rtsp::Endpoint loopback_endpoint(int family, uint16_t port) {
  rtsp::Endpoint endpoint;
  endpoint.family = family;
  endpoint.port = port;
  if (family == AF_INET6) {
    std::memcpy(endpoint.address.data(), &in6addr_loopback, sizeof in6addr_loopback);
  } else {
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    std::memcpy(endpoint.address.data(), &loopback, sizeof loopback);
  }
  return endpoint;
}

// A watched child reaches only the endpoints it was given over TCP, IPv4 or IPv6; UDP (name
// look-ups) is left alone.
TEST(ChildProcess, WatchedChildConnectsOnlyWhereAllowed) {
  const auto [allowed_fd, allowed] = listener();
  const auto [other_fd, other] = listener();
  const auto [allowed6_fd, allowed6] = listener(AF_INET6);
  const auto [other6_fd, other6] = listener(AF_INET6);
  ASSERT_GE(allowed_fd, 0);
  ASSERT_GE(other_fd, 0);
  ASSERT_GE(allowed6_fd, 0);
  ASSERT_GE(other6_fd, 0);
  const std::vector<rtsp::Endpoint> only_to = {loopback_endpoint(AF_INET, allowed),
                                               loopback_endpoint(AF_INET6, allowed6)};
  const std::string a = std::to_string(allowed);
  const std::string b = std::to_string(other);
  struct Case {
    std::string script;
    int exit_code;
  };
  const Case cases[] = {
      {"exec 3<>/dev/tcp/127.0.0.1/" + a, 0},
      {"exec 3<>/dev/tcp/127.0.0.1/" + b, 1},
      {"exec 3<>/dev/tcp/localhost/" + b, 1},
      {"exec 3<>/dev/udp/127.0.0.1/" + b, 0},
      {"exec 3<>/dev/tcp/::1/" + std::to_string(allowed6), 0},
      {"exec 3<>/dev/tcp/::1/" + std::to_string(other6), 1},
      {"exec 3<>/dev/tcp/::1/" + a, 1},  // the IPv4 endpoint's port on another address
  };
  for (const auto& c : cases) {
    auto child = rtsp::Child::spawn("/bin/bash", {"-c", c.script}, -1, &only_to);
    ASSERT_TRUE(child) << child.error().text;
    const auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(rtsp::describe(*status), "exit status: " + std::to_string(c.exit_code)) << c.script;
  }
  for (const int fd : {allowed_fd, other_fd, allowed6_fd, other6_fd}) ::close(fd);
}

// The number of this process's threads named `name`.
size_t threads_named(const std::string& name) {
  size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    if (std::getline(comm, found) && found == name) ++count;
  }
  return count;
}

// The watch ends with the child, even while something the child started still holds the
// filter (the system then never says that no task uses it on some kernels): no thread and no
// descriptors are left per camera start.
TEST(ChildProcess, TheConnectWatchEndsWithTheChild) {
  const auto [fd, port] = listener();
  ASSERT_GE(fd, 0);
  const std::vector<rtsp::Endpoint> only_to = {loopback_endpoint(AF_INET, port)};
  // Watches of children of earlier cases end first.
  const auto no_watch_left = [] {
    for (int i = 0; i < 500 && threads_named("connect-watch") > 0; ++i) std::this_thread::sleep_for(10ms);
    return threads_named("connect-watch") == 0;
  };
  ASSERT_TRUE(no_watch_left());
  TempDir dir;
  const fs::path pid_file = dir.path / "left";
  auto child =
      rtsp::Child::spawn("/bin/sh", {"-c", "sleep 600 & echo $! > " + pid_file.string()}, -1, &only_to);
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->wait());
  const pid_t left = std::stoi(read_file(pid_file));
  EXPECT_TRUE(no_watch_left()) << "the watch outlived its child";
  ::kill(left, SIGKILL);
  ::close(fd);
}

// Where the system gives no listener (a supervisor holds one on this process's filters
// already), the child runs unwatched, and the log says so once per run.
void spawn_where_a_listener_is_held() {
  int failed = 0;
  struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
  struct sock_fprog program = {1, allow};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program) < 0)
    std::_Exit(100);
  const auto [fd, port] = listener();
  const auto [other_fd, other] = listener();
  const std::vector<rtsp::Endpoint> only_to = {loopback_endpoint(AF_INET, port)};
  testing_support::LogLines log;
  for (int i = 0; i < 2; ++i) {
    auto child = rtsp::Child::spawn(
        "/bin/bash", {"-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(other)}, -1, &only_to);
    const auto status = child ? child->wait() : std::nullopt;
    if (!status || rtsp::describe(*status) != "exit status: 0") failed |= 1;
  }
  const std::vector<std::string> said = {
      "[rtsp] no connect watch for ffmpeg (Device or resource busy): its connects are not limited to the "
      "camera's address in this run"};
  if (log.lines() != said) failed |= 2;
  ::close(fd);
  ::close(other_fd);
  std::_Exit(failed);
}

TEST(ChildProcessDeathTest, WithoutAWatchTheLogSaysSoOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(spawn_where_a_listener_is_held(), ::testing::ExitedWithCode(0), "");
}

TEST(CameraHost, HostAndPortAsFfmpegReadsThem) {
  using rtsp::CameraHost;
  struct Case {
    const char* url;
    std::optional<CameraHost> host;
  };
  const Case cases[] = {
      {"rtsp://cam.local/live", CameraHost{"cam.local", 554}},
      {"RTSPS://cam.local/live", CameraHost{"cam.local", 322}},
      {"rtsp://u:p@10.0.0.5:8554/live?x=1", CameraHost{"10.0.0.5", 8554}},
      {"rtsp://u:p@x@h:1/a@b", CameraHost{"h", 1}},
      {"rtsp://[fe80::1]:9000/s", CameraHost{"fe80::1", 9000}},
      {"rtsp://[::1]/s", CameraHost{"::1", 554}},
      {"rtsp://h?q:5", CameraHost{"h", 554}},
      {"rtsp://", std::nullopt},
      {"rtsp://u:p@/x", std::nullopt},
      {"rtsp://h:0/x", std::nullopt},
      {"rtsp://h:65536/x", std::nullopt},
      {"rtsp://h:8x/x", std::nullopt},
      {"rtsp://[::1/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rtsp::camera_host(c.url), c.host) << c.url;
}

TEST(ChildProcess, ProgramThatCannotRunFailsWithTheSystemsText) {
  const auto child = rtsp::Child::spawn("/nonexistent/ffmpeg", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "No such file or directory");
}

}  // namespace
