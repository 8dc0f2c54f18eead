// What the shell serves: the embedded page, the capability, admitted local files and the
// loopback media endpoint.
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "fake_platform.h"
#include "main/app_config.h"
#include "shell/assets.h"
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

TEST_F(MediaEndpoint, KeepsTheConnectionForSequentialRequests) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
  const std::string one = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\n\r\n";
  const std::string two = "GET " + asset(video) + " HTTP/1.1\r\n" + host + "Range: bytes=18-\r\n\r\n";
  const auto both = http(server->port(), one + two);
  EXPECT_NE(both.find("\r\n\r\n01HTTP/1.1 206"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nij"));
}

}  // namespace
