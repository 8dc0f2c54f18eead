// What the shell serves: the embedded page, the capability, admitted local files and the
// loopback media endpoint's answers. The endpoint under load: shell_endpoint_load_test.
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

// Compresses `data` with Brotli at quality 5 and the default window, so the test tables can hold
// compressed bodies the way embedded assets do. The buffer is the encoder's worst-case bound plus
// a little room, so the whole output fits.
std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  // `size` is both in and out here: the buffer's capacity going in, the bytes actually written
  // coming out.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  // Trims the buffer to the length the encoder reported, dropping the unused tail.
  out.resize(size);
  return out;
}

// The table lookup is exact, with no leading-slash completion, case folding, extension guessing,
// trailing-slash tolerance or directory match. The script of 100000 identical bytes checks that a
// body far larger than its compressed form comes back whole.
TEST(AssetTable, ExactKeyLookupAndDecompression) {
  const std::string index = brotli("<!doctype html><div id=root></div>");
  const std::string script = brotli(std::string(100000, 'x'));
  const shell::Asset entries[] = {
      {"/assets/index.js", "text/javascript", reinterpret_cast<const unsigned char*>(script.data()),
       script.size()},
      {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(index.data()), index.size()},
  };
  const shell::AssetTable table{entries};
  // Each near miss of "/index.html" or "/assets/index.js" must find nothing.
  for (const char* missing : {"/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/assets/"})
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(shell::decompress(*table.find("/index.html")), "<!doctype html><div id=root></div>");
  EXPECT_EQ(shell::decompress(*table.find("/assets/index.js"))->size(), 100000u);
  // These eight bytes are not a Brotli stream, so decompression yields no value instead of partial
  // text.
  const shell::Asset corrupt{"/x", "text/plain", reinterpret_cast<const unsigned char*>("nonsense"), 8};
  EXPECT_FALSE(shell::decompress(corrupt));
}

// The type comes from the final extension only, compared without regard to case ("x.CSS"). A dot
// in a directory name ("/dir.v2/file") does not count, and a hashed name like "index-1.js" is
// still JavaScript.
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

// Permission is judged by window label as well as command: the unknown window "other" is refused
// even "status", and for "main" the event plugin may listen but not emit.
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
  // Worked cases against length 100. "bytes=-30" is a suffix, so start = 100 - 30 = 70 and end =
  // 99. "bytes=-500" clamps to the whole 0-99, and "bytes=90-1000" clamps its end to 99. A start
  // at or past the length, or any range of an empty file, is unsatisfiable. kNone means the header
  // is ignored: several ranges, wrong case or unit, spaces, a sign, a reversed or overflowing
  // number.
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
    // `range` is only meaningful when the result is satisfiable, so other cases check nothing
    // further.
    if (c.result == R::kSatisfiable) {
      EXPECT_EQ(range.start, c.start) << c.header;
      EXPECT_EQ(range.end, c.end) << c.header;
    }
  }
}

TEST_F(MediaEndpoint, ServesAdmittedFilesWithRanges) {
  // The admitted `video` is the 20 bytes "0123456789abcdefghij", served whole with its length when
  // no Range is sent.
  const auto whole = get(asset(video));
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole;
  EXPECT_NE(whole.find("content-type: video/mp4"), std::string::npos);
  EXPECT_NE(whole.find("content-length: 20\r\n"), std::string::npos);
  EXPECT_TRUE(whole.ends_with("\r\n\r\n0123456789abcdefghij"));

  // Inclusive range 5-9 gives five bytes, "56789", with the total 20 after the slash.
  const auto part = get(asset(video), "Range: bytes=5-9\r\n");
  EXPECT_TRUE(part.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part;
  EXPECT_NE(part.find("content-range: bytes 5-9/20"), std::string::npos);
  EXPECT_TRUE(part.ends_with("\r\n\r\n56789"));

  const auto past = get(asset(video), "Range: bytes=20-\r\n");
  EXPECT_TRUE(past.starts_with("HTTP/1.1 416")) << past;
  EXPECT_NE(past.find("content-range: bytes */20"), std::string::npos);

  // HEAD gets the same status and headers but no body, so the reply ends at the blank line.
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
  // Allowing a path with a NUL has no effect, so it stays not allowed afterwards.
  t.app->asset_scope().allow(with_nul);
  EXPECT_FALSE(t.app->asset_scope().allowed(with_nul));
}

// The head may take 16 KiB, its blank line included, and not a byte more; Host must be named
// once.
TEST_F(MediaEndpoint, HeadRules) {
  // The request line and our Host header, without the blank line that ends the head.
  const std::string start =
      "GET " + asset(video) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  // A head of exactly `size` bytes: the start, one padding header, the blank line.
  const auto head_of = [&](size_t size) {
    // `fixed` is the overhead around the padding, so the padding is `size - fixed.size()` bytes.
    // `size` must be at least the overhead or the subtraction wraps.
    const std::string fixed = start + "X-Pad: " + "\r\n\r\n";
    return start + "X-Pad: " + std::string(size - fixed.size(), 'p') + "\r\n\r\n";
  };
  // Ties the literal sizes in the cases below to the server's limit.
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
  // 64 << 20 = 67108864 bytes, the content-length checked below.
  static constexpr size_t kSize = 64 << 20;
  std::vector<std::thread> producers;
  // A second server on the same app with two handlers: "drop" discards its responder, and "pipe"
  // answers from a thread of its own.
  shell::LoopbackServer streaming(
      *t.app, {{"drop", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder) {}},
               {"pipe", [&](shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
                  int fds[2];
                  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
                  shell::Response r;
                  r.headers.emplace_back("content-type", "video/mp4");
                  // The body is the pipe's read end with a declared length; the server reads from
                  // it as the producer writes.
                  r.body = shell::Body::fd(fds[0], kSize);
                  producers.emplace_back(
                      [write_end = fds[1], respond = std::move(respond), r = std::move(r)]() mutable {
                        // Answers before writing, because the pipe holds little: once it fills,
                        // `write_all` blocks until the server starts reading.
                        respond(std::move(r));
                        std::string piece(1 << 16, '\0');
                        for (size_t sent = 0; sent < kSize; sent += piece.size()) {
                          for (size_t i = 0; i < piece.size(); ++i)
                            piece[i] = static_cast<char>((sent + i) % 251);
                          // A failed write, as when the server has closed its read end, stops the
                          // producer early.
                          if (!shell::write_all(write_end, piece)) break;
                        }
                        ::close(write_end);
                      });
                }}});
  ASSERT_TRUE(streaming.start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(streaming.port()) + "\r\n";
  const auto dropped =
      http(streaming.port(), "GET /" + streaming.token() + "/drop/x HTTP/1.1\r\n" + host + "\r\n");
  // The dropped responder turns into a 500 rather than a connection left hanging.
  EXPECT_TRUE(dropped.starts_with("HTTP/1.1 500")) << dropped;
  const auto streamed =
      http(streaming.port(), "GET /" + streaming.token() + "/pipe/x HTTP/1.1\r\n" + host + "\r\n");
  for (auto& p : producers) p.join();
  // The body starts after the first blank line.
  const size_t body = streamed.find("\r\n\r\n") + 4;
  ASSERT_TRUE(streamed.starts_with("HTTP/1.1 200")) << streamed.substr(0, 200);
  EXPECT_NE(streamed.find("content-length: 67108864\r\n"), std::string::npos);
  ASSERT_EQ(streamed.size() - body, kSize);
  bool same = true;
  // Samples every 4093rd byte against the offset-modulo-251 pattern instead of comparing all 64
  // MiB.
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
  // "unknown length" sends 3 MiB and ends when the pipe closes. "short producer" declares 4 MiB
  // but writes 1 MiB, and the reply holds just that 1 MiB.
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
                    // A null length leaves the body's size unknown, so only the pipe closing ends
                    // it.
                    r.body = shell::Body::fd(fds[0], c.length);
                    producers.emplace_back([write_end = fds[1], respond = std::move(respond),
                                            r = std::move(r), n = c.written]() mutable {
                      respond(std::move(r));
                      // In pieces with pauses, so the endpoint also finds the pipe empty.
                      const std::string piece(1 << 18, 'x');
                      // Pieces of 256 KiB divide both amounts exactly (12 pieces and 4), so
                      // exactly `n` bytes are written.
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
    // Every body byte must be the producer's 'x', with nothing of the server's own appended.
    EXPECT_EQ(reply.find_first_not_of('x', body), std::string::npos) << c.name;
  }
}

TEST_F(MediaEndpoint, KeepsTheConnectionForSequentialRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string one = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\n\r\n";
  const std::string two = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=18-\r\n\r\n";
  // Both requests go out in one write on one connection; the answers must come back in order on
  // it.
  const auto both = http(server->port(), one + two);
  // The first body, "01", is directly followed by the second status line, so the first reply
  // carried no extra bytes.
  EXPECT_NE(both.find("\r\n\r\n01HTTP/1.1 206"), std::string::npos) << both;
  // "bytes=18-" of the 20-byte file is "ij", the last two bytes.
  EXPECT_TRUE(both.ends_with("\r\n\r\nij"));
}

}  // namespace
