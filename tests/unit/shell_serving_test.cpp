// What the shell serves: the embedded page, the capability, admitted local files and the
// loopback media endpoint.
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
#include "shell/assets.h"
#include "shell/fd_io.h"
#include "shell/loopback_server.h"
#include "shell/scheme.h"

namespace {

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(AssetTable, ExactKeyLookupAndDecompression) {
  const std::string index = brotli("<!doctype html><div id=root></div>");
  const std::string script = brotli(std::string(100000, 'x'));
  const shell::Asset entries[] = {
      {"/assets/index.js", "text/javascript", reinterpret_cast<const unsigned char*>(script.data()),
       script.size()},
      {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(index.data()), index.size()},
  };
  const shell::AssetTable table{entries};
  for (const char* missing : {"/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets/"})
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(shell::decompress(*table.find("/index.html")), "<!doctype html><div id=root></div>");
  EXPECT_EQ(shell::decompress(*table.find("/assets/index.js"))->size(), 100000u);
  const shell::Asset corrupt{"/x", "text/plain", reinterpret_cast<const unsigned char*>("nonsense"), 8};
  EXPECT_FALSE(shell::decompress(corrupt));
}

TEST(AssetTable, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/index-1.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/index.html", "text/html"},
      {"/assets/x.CSS", "text/css"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/hero.png", "image/png"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(shell::mime_for(path), mime) << path;
}

TEST(Config, Capability) {
  const auto config = app::make_config(nullptr);
  EXPECT_EQ(config.commands.size(), 27u);
  EXPECT_EQ(config.capabilities.at(0).permissions.size(), 29u);
  EXPECT_TRUE(config.capabilities.at(0).permissions.contains("allow-remember-local-video"));
  EXPECT_FALSE(shell::command_allowed(config, "other", "status"));
  EXPECT_TRUE(shell::command_allowed(config, "main", "plugin:event|listen"));
  EXPECT_FALSE(shell::command_allowed(config, "main", "plugin:event|emit"));
}

TEST(Ranges, SingleRangesResolveAgainstTheLength) {
  struct Case {
    const char* header;
    uint64_t length;
    shell::RangeResult result;
    uint64_t start, end;
  };
  using R = shell::RangeResult;
  const Case cases[] = {
      {"bytes=0-", 100, R::kSatisfiable, 0, 99},
      {"bytes=10-19", 100, R::kSatisfiable, 10, 19},
      {"bytes=90-1000", 100, R::kSatisfiable, 90, 99},
      {"bytes=-30", 100, R::kSatisfiable, 70, 99},
      {"bytes=-500", 100, R::kSatisfiable, 0, 99},
      {"bytes=100-", 100, R::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, R::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-9", 100, R::kNone, 0, 0},
      {"BYTES=0-", 100, R::kNone, 0, 0},
      {"bytes= 0-1", 100, R::kNone, 0, 0},
      {"bytes=+5-", 100, R::kNone, 0, 0},
      {"bytes=5-2", 100, R::kNone, 0, 0},
      {"bytes=99999999999999999999-", 100, R::kNone, 0, 0},
      {"items=0-1", 100, R::kNone, 0, 0},
  };
  for (const auto& c : cases) {
    shell::ByteRange range;
    EXPECT_EQ(shell::parse_range(c.header, c.length, range), c.result) << c.header;
    if (c.result == R::kSatisfiable) {
      EXPECT_EQ(range.start, c.start) << c.header;
      EXPECT_EQ(range.end, c.end) << c.header;
    }
  }
}

// Reads the whole response of one HTTP request sent to 127.0.0.1:port.
std::string http(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

struct MediaEndpoint : ::testing::Test {
  testing_support::TestApp t;
  std::filesystem::path video = t.root / "clip.mp4";
  std::filesystem::path secret = t.root / "secret.mp4";
  std::unique_ptr<shell::LoopbackServer> server;

  void SetUp() override {
    std::ofstream(video, std::ios::binary) << "0123456789abcdefghij";
    std::ofstream(secret, std::ios::binary) << "not admitted";
    t.app->asset_scope().allow(video);
    server = std::make_unique<shell::LoopbackServer>(
        *t.app, std::map<std::string, shell::SchemeHandler>{{"asset", shell::serve_asset}});
    ASSERT_TRUE(server->start());
  }

  std::string get(const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                  std::string host = "") {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(server->port());
    return http(server->port(),
                method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
  std::string asset(const std::filesystem::path& p) {
    std::string encoded;
    for (char c : p.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return "/" + server->token() + "/asset/" + encoded;
  }
};

TEST_F(MediaEndpoint, ServesAdmittedFilesWithRanges) {
  const auto whole = get(asset(video));
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole;
  EXPECT_NE(whole.find("content-type: video/mp4"), std::string::npos);
  EXPECT_NE(whole.find("content-length: 20\r\n"), std::string::npos);
  EXPECT_TRUE(whole.ends_with("\r\n\r\n0123456789abcdefghij"));

  const auto part = get(asset(video), "Range: bytes=5-9\r\n");
  EXPECT_TRUE(part.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part;
  EXPECT_NE(part.find("content-range: bytes 5-9/20"), std::string::npos);
  EXPECT_TRUE(part.ends_with("\r\n\r\n56789"));

  const auto past = get(asset(video), "Range: bytes=20-\r\n");
  EXPECT_TRUE(past.starts_with("HTTP/1.1 416")) << past;
  EXPECT_NE(past.find("content-range: bytes */20"), std::string::npos);

  const auto head = get(asset(video), "", "HEAD");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(MediaEndpoint, RefusesEverythingElse) {
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string what, response_prefix;
    std::string reply;
  };
  const Case cases[] = {
      {"file not admitted", "HTTP/1.1 403", get(asset(secret))},
      {"wrong token", "HTTP/1.1 404", get("/" + std::string(64, '0') + "/asset/%2Ftmp")},
      {"no token", "HTTP/1.1 404", get("/asset/%2Ftmp")},
      {"unknown scheme", "HTTP/1.1 404", get("/" + server->token() + "/file/%2Fetc%2Fpasswd")},
      {"POST", "HTTP/1.1 405", get(asset(video), "", "POST")},
      {"other host", "HTTP/1.1 400", get(asset(video), "", "GET", "localhost:" + port)},
      {"host without port", "HTTP/1.1 400", get(asset(video), "", "GET", "127.0.0.1")},
      {"a body", "HTTP/1.1 400", get(asset(video), "Content-Length: 3\r\n")},
      {"relative path", "HTTP/1.1 400", get("/" + server->token() + "/asset/tmp%2Fx")},
      {"broken escape", "HTTP/1.1 400", get("/" + server->token() + "/asset/%2Ftmp%2")},
      // The file system would stop at the NUL and open the admitted file, served as HTML.
      {"NUL after an admitted file", "HTTP/1.1 400", get(asset(video) + "%00.html")},
      {"NUL after an admitted file, escaped slash", "HTTP/1.1 400", get(asset(video) + "%00%2Fx.svg")},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.reply.starts_with(c.response_prefix)) << c.what << ": " << c.reply;
  // The scope itself never holds or admits a path with a NUL in it.
  const std::string with_nul = video.string() + std::string("\0.html", 6);
  EXPECT_FALSE(t.app->asset_scope().allowed(with_nul));
  t.app->asset_scope().allow(with_nul);
  EXPECT_FALSE(t.app->asset_scope().allowed(with_nul));
}

// The head may take 16 KiB, its blank line included, and not a byte more; Host must be named
// once.
TEST_F(MediaEndpoint, HeadRules) {
  const std::string start =
      "GET " + asset(video) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  // A head of exactly `size` bytes: the start, one padding header, the blank line.
  const auto head_of = [&](size_t size) {
    const std::string fixed = start + "X-Pad: " + "\r\n\r\n";
    return start + "X-Pad: " + std::string(size - fixed.size(), 'p') + "\r\n\r\n";
  };
  ASSERT_EQ(head_of(shell::LoopbackServer::kMaxHead).size(), 16384u);
  const std::string port = std::to_string(server->port());
  const struct {
    const char* what;
    std::string request;
    std::string response_prefix;
  } cases[] = {
      {"a head of 16 KiB", head_of(16384), "HTTP/1.1 200"},
      {"a head one byte longer", head_of(16385), "HTTP/1.1 431"},
      {"a head one read longer", head_of(16384 + 4000), "HTTP/1.1 431"},
      {"no end within 16 KiB", start + std::string(20000, 'x'), "HTTP/1.1 431"},
      {"a second Host after ours", start + "Host: evil.example\r\n\r\n", "HTTP/1.1 400"},
      {"a second Host before ours",
       "GET " + asset(video) + " HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
       "HTTP/1.1 400"},
      {"ours twice", start + "host: 127.0.0.1:" + port + "\r\n\r\n", "HTTP/1.1 400"},
      {"no Host", "GET " + asset(video) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    const std::string reply = http(server->port(), c.request);
    EXPECT_TRUE(reply.starts_with(c.response_prefix)) << c.what << ": " << reply.substr(0, 40);
  }
}

// A handler that lets its responder go unanswered fails the request instead of leaving it
// open; a body from a pipe is streamed as it is produced, whole.
TEST_F(MediaEndpoint, AnswersFromOtherThreadsAndStreams) {
  static constexpr size_t kSize = 64 << 20;
  std::vector<std::thread> producers;
  shell::LoopbackServer streaming(
      *t.app, {{"drop", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder) {}},
               {"pipe", [&](shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
                  int fds[2];
                  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
                  shell::Response r;
                  r.headers.emplace_back("content-type", "video/mp4");
                  r.body = shell::Body::fd(fds[0], kSize);
                  producers.emplace_back(
                      [write_end = fds[1], respond = std::move(respond), r = std::move(r)]() mutable {
                        respond(std::move(r));
                        std::string piece(1 << 16, '\0');
                        for (size_t sent = 0; sent < kSize; sent += piece.size()) {
                          for (size_t i = 0; i < piece.size(); ++i)
                            piece[i] = static_cast<char>((sent + i) % 251);
                          if (!shell::write_all(write_end, piece)) break;
                        }
                        ::close(write_end);
                      });
                }}});
  ASSERT_TRUE(streaming.start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(streaming.port()) + "\r\n";
  const auto dropped =
      http(streaming.port(), "GET /" + streaming.token() + "/drop/x HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_TRUE(dropped.starts_with("HTTP/1.1 500")) << dropped;
  const auto streamed =
      http(streaming.port(), "GET /" + streaming.token() + "/pipe/x HTTP/1.1\r\n" + host + "\r\n");
  for (auto& p : producers) p.join();
  const size_t body = streamed.find("\r\n\r\n") + 4;
  ASSERT_TRUE(streamed.starts_with("HTTP/1.1 200")) << streamed.substr(0, 200);
  EXPECT_NE(streamed.find("content-length: 67108864\r\n"), std::string::npos);
  ASSERT_EQ(streamed.size() - body, kSize);
  bool same = true;
  for (size_t i = 0; i < kSize && same; i += 4093) same = streamed[body + i] == static_cast<char>(i % 251);
  EXPECT_TRUE(same);
}

// Pipe bodies that end on their own: one of unknown length ends with the pipe, one whose
// producer stops short of its length ends the connection after what came.
TEST_F(MediaEndpoint, PipeBodiesEndWithTheirProducer) {
  struct Case {
    const char* name;
    std::optional<uint64_t> length;
    size_t written;
  };
  const Case cases[] = {
      {"unknown length", std::nullopt, 3 << 20},
      {"short producer", 4u << 20, 1 << 20},
  };
  for (const auto& c : cases) {
    std::vector<std::thread> producers;
    shell::LoopbackServer streaming(
        *t.app, {{"pipe", [&](shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
                    int fds[2];
                    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
                    shell::Response r;
                    r.headers.emplace_back("content-type", "video/mp4");
                    r.body = shell::Body::fd(fds[0], c.length);
                    producers.emplace_back([write_end = fds[1], respond = std::move(respond),
                                            r = std::move(r), n = c.written]() mutable {
                      respond(std::move(r));
                      // In pieces with pauses, so the endpoint also finds the pipe empty.
                      const std::string piece(1 << 18, 'x');
                      for (size_t sent = 0; sent < n; sent += piece.size()) {
                        if (!shell::write_all(write_end, piece)) break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                      }
                      ::close(write_end);
                    });
                  }}});
    ASSERT_TRUE(streaming.start()) << c.name;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(streaming.port()) + "\r\n";
    const auto reply =
        http(streaming.port(), "GET /" + streaming.token() + "/pipe/x HTTP/1.1\r\n" + host + "\r\n");
    for (auto& p : producers) p.join();
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << c.name << ": " << reply.substr(0, 200);
    const size_t body = reply.find("\r\n\r\n") + 4;
    EXPECT_EQ(reply.size() - body, c.written) << c.name;
    EXPECT_EQ(reply.find_first_not_of('x', body), std::string::npos) << c.name;
  }
}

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

TEST_F(MediaEndpoint, KeepsTheConnectionForSequentialRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string one = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\n\r\n";
  const std::string two = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=18-\r\n\r\n";
  const auto both = http(server->port(), one + two);
  EXPECT_NE(both.find("\r\n\r\n01HTTP/1.1 206"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nij"));
}

}  // namespace
