// The loopback media endpoint under load: a flood of idle connections, the cap on connections
// and who makes room at it, peers that never read, and a thread that sleeps while nothing is due.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "fake_platform.h"
#include "main/commands.h"
#include "media_endpoint_support.h"
#include "shell/assets.h"
#include "shell/fd_io.h"
#include "shell/loopback_server.h"
#include "shell/scheme.h"

namespace {

using testing_support::http;
using testing_support::MediaEndpoint;

// One HTTP exchange on a new connection, read until the reply ends with `body` or nothing more
// comes for `ms`: what came back until then.
std::string http_within(uint16_t port, const std::string& request, std::string_view body, int ms = 10'000) {
  const shell::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return "no socket";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  pollfd p{fd.get(), POLLIN, 0};
  while (!out.ends_with(body) && ::poll(&p, 1, ms) > 0) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

size_t threads_now() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// With the usual limit of descriptors lowered, 1,000 idle connections are opened to the
// endpoint by another process: admitted files are still served, the rest of the process can
// still open descriptors, no thread is spent per connection, and running out of descriptors
// for a moment only pauses accepting. Exits 0 when all of that holds.
[[noreturn]] void serve_under_a_flood() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  testing_support::TestApp t;
  const auto video = t.root / "clip.mp4";
  std::ofstream(video, std::ios::binary) << "0123456789";
  t.app->asset_scope().allow(video);
  shell::LoopbackServer server(*t.app, {{"asset", shell::serve_asset}});
  if (!server.start()) std::_Exit(10);
  std::string encoded;
  for (char c : video.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string get = "GET /" + server.token() + "/asset/" + encoded +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  const size_t threads_before = threads_now();

  // Another process holds 1,000 connections open and says nothing on them.
  int ready[2];
  if (::pipe(ready) != 0) std::_Exit(11);
  const pid_t flood = ::fork();
  if (flood == 0) {
    rlimit own{hard, hard};
    ::setrlimit(RLIMIT_NOFILE, &own);
    for (int i = 0; i < 1000; ++i) {
      // Not waiting for each to be taken in: a server that stops accepting cannot hold this up.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(server.port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 ||
          (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS))
        ::_exit(1);
    }
    [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) std::_Exit(12);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the endpoint has taken them in

  int failed = 0;
  // Media is served.
  if (!http_within(server.port(), get, "\r\n\r\n0123456789").ends_with("\r\n\r\n0123456789")) failed |= 1;
  // The rest of the program still has descriptors to work with (its service calls, say).
  std::vector<shell::UniqueFd> spare;
  for (int i = 0; i < 64; ++i) {
    spare.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (spare.back().get() < 0) failed |= 2;
  }
  spare.clear();
  // No thread for idle connections.
  if (threads_now() > threads_before + 2) failed |= 4;

  // Every descriptor taken for a moment: accepting pauses, then goes on.
  ::kill(flood, SIGKILL);
  ::waitpid(flood, nullptr, 0);
  std::vector<shell::UniqueFd> hog;
  for (;;) {
    shell::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) break;
    hog.push_back(std::move(fd));
  }
  const pid_t late = ::fork();
  if (late == 0) {
    rlimit own{hard, hard};
    ::setrlimit(RLIMIT_NOFILE, &own);
    ::_exit(http_within(server.port(), get, "0123456789").ends_with("0123456789") ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its connection waits meanwhile
  hog.clear();
  int status = 0;
  ::waitpid(late, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed |= 8;
  if (!http_within(server.port(), get, "0123456789").ends_with("0123456789")) failed |= 16;
  std::_Exit(failed);
}

TEST(MediaEndpointDeathTest, IdleConnectionsCannotStarveTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(serve_under_a_flood(), ::testing::ExitedWithCode(0), "");
}

// A connection to 127.0.0.1:port, or -1.
shell::UniqueFd connect_to(uint16_t port) {
  shell::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// Whether the endpoint has closed `fd` (waiting up to `ms` for it to say so).
bool closed_by_peer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// At the cap, the connection that has moved no byte for longest makes room: not the newest,
// not the one accepted first when it has spoken since.
TEST_F(MediaEndpoint, AtTheCapTheConnectionStillForLongestMakesRoom) {
  shell::LoopbackServer capped(*t.app, {{"asset", shell::serve_asset}}, shell::LoopbackServer::Limits{4});
  ASSERT_TRUE(capped.start());
  std::vector<shell::UniqueFd> held;  // accepted in this order, a moment apart
  for (int i = 0; i < 4; ++i) {
    held.push_back(connect_to(capped.port()));
    ASSERT_GE(held.back().get(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // The first starts a request, so the second is now the one still for longest.
  ASSERT_EQ(::send(held[0].get(), "GET ", 4, MSG_NOSIGNAL), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  std::string encoded;
  for (char c : video.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string get = "GET /" + capped.token() + "/asset/" + encoded +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capped.port()) + "\r\n\r\n";
  EXPECT_TRUE(http_within(capped.port(), get, "0123456789abcdefghij").ends_with("0123456789abcdefghij"));
  EXPECT_TRUE(closed_by_peer(held[1].get(), 2000));
  for (const int kept : {0, 2, 3}) EXPECT_FALSE(closed_by_peer(held[kept].get(), 100)) << kept;
}

// A connection whose answer is still being made is never closed to make room: at the cap, with
// every connection waiting for its answer, a new one is turned away, and the answers still
// arrive.
TEST_F(MediaEndpoint, ConnectionsWaitingForTheirAnswerAreNeverClosedForRoom) {
  std::mutex mutex;
  std::vector<shell::SchemeResponder> held;
  shell::LoopbackServer capped(*t.app,
                               {{"hold",
                                 [&](shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
                                   std::lock_guard lock(mutex);
                                   held.push_back(std::move(respond));
                                 }}},
                               shell::LoopbackServer::Limits{2});
  ASSERT_TRUE(capped.start());
  const std::string get = "GET /" + capped.token() +
                          "/hold/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capped.port()) + "\r\n\r\n";
  std::vector<shell::UniqueFd> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(connect_to(capped.port()));
    ASSERT_EQ(::send(waiting.back().get(), get.data(), get.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(get.size()));
  }
  const auto held_now = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  for (int i = 0; i < 1000 && held_now() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held_now(), 2u);

  const shell::UniqueFd late = connect_to(capped.port());
  EXPECT_TRUE(closed_by_peer(late.get(), 5000)) << "a connection waiting for its answer made room";
  for (auto& respond : held) {
    shell::Response r;
    r.body = shell::Body::bytes(std::string("made"));
    respond(std::move(r));
  }
  for (const auto& fd : waiting) {
    std::string reply;
    char buf[4096];
    pollfd p{fd.get(), POLLIN, 0};
    while (!reply.ends_with("\r\n\r\nmade") && ::poll(&p, 1, 5000) > 0) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200") && reply.ends_with("\r\n\r\nmade")) << reply;
  }
}

// Connections that send requests ahead and never read the answers stall with unread bytes;
// when they fill the endpoint, they make room for a client that reads, again and again.
TEST_F(MediaEndpoint, ConnectionsThatNeverReadTheirAnswersCannotBlockMedia) {
  const auto large = t.root / "large.mp4";
  std::string content(1 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::ofstream(large, std::ios::binary) << content;
  t.app->asset_scope().allow(large);
  shell::LoopbackServer capped(*t.app, {{"asset", shell::serve_asset}});
  ASSERT_TRUE(capped.start());
  std::string encoded;
  for (char c : large.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  const std::string get = "GET /" + capped.token() + "/asset/" + encoded +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(capped.port()) + "\r\n\r\n";
  std::string ahead;
  for (int i = 0; i < 64; ++i) ahead += get;

  std::vector<shell::UniqueFd> stuck;
  const auto stall_one = [&] {
    stuck.push_back(connect_to(capped.port()));
    ::send(stuck.back().get(), ahead.data(), ahead.size(), MSG_NOSIGNAL);
  };
  for (size_t i = 0; i < shell::LoopbackServer::Limits{}.connections; ++i) stall_one();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their answers fill the sockets
  for (int round = 0; round < 20; ++round) {
    stall_one();  // and more keep coming
    const std::string reply = http_within(capped.port(), get, content);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200") && reply.ends_with(content))
        << "round " << round << ": " << reply.substr(0, 60);
  }
}

// The voluntary context switches of this process's thread named `name` (the first one).
std::optional<long> switches_of(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    std::getline(comm, found);
    if (found != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  }
  return std::nullopt;
}

// With nothing connected and nothing due, the endpoint's thread sleeps: before any connection,
// and after one came, was answered and went.
TEST_F(MediaEndpoint, ItsThreadSleepsWhileNothingIsDue) {
  const auto quiet_for = [](std::chrono::milliseconds span) {
    const auto before = switches_of("media-endpoint");
    std::this_thread::sleep_for(span);
    const auto after = switches_of("media-endpoint");
    return before && after ? *after - *before : -1;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread has started and named itself
  EXPECT_EQ(quiet_for(std::chrono::milliseconds(1500)), 0) << "never connected";
  EXPECT_TRUE(get(asset(video)).ends_with("0123456789abcdefghij"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the endpoint sees it close
  EXPECT_EQ(quiet_for(std::chrono::milliseconds(1500)), 0) << "after a connection";
}

}  // namespace
