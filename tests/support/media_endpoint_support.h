// The loopback media endpoint tests' fixture: an endpoint serving admitted files on the
// asset scheme, and plain HTTP exchanges with it.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "fake_platform.h"
#include "shell/loopback_server.h"
#include "shell/scheme.h"

namespace testing_support {

// Reads the whole response of one HTTP request sent to 127.0.0.1:port.
inline std::string http(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One send, then SHUT_WR so the server sees the end of the request. A failed connect returns
  // text instead of throwing, so it shows up in the test's comparison.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "connect failed";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[65536];
  // Stops when the peer closes (0) or on error (-1), so the result is the whole response only once
  // the server closes the connection.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Members initialize in declaration order, so t, and with it t.root, exists before video and
// secret are built from it.
struct MediaEndpoint : ::testing::Test {
  testing_support::TestApp t;
  std::filesystem::path video = t.root / "clip.mp4";
  std::filesystem::path secret = t.root / "secret.mp4";
  std::unique_ptr<shell::LoopbackServer> server;

  void SetUp() override {
    // Twenty known bytes let range tests check exact slices; for example, bytes=10-14 must give
    // "abcde".
    std::ofstream(video, std::ios::binary) << "0123456789abcdefghij";
    std::ofstream(secret, std::ios::binary) << "not admitted";
    // Only video is admitted to the asset scope; secret is written but never allowed, for refusal
    // checks.
    t.app->asset_scope().allow(video);
    server = std::make_unique<shell::LoopbackServer>(
        *t.app, std::map<std::string, shell::SchemeHandler>{{"asset", shell::serve_asset}});
    // ASSERT_TRUE in SetUp ends the test there if the server did not start.
    ASSERT_TRUE(server->start());
  }

  std::string get(const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                  std::string host = "") {
    // An empty host means the server's own address and port; passing one lets a test send a
    // different Host.
    if (host.empty()) host = "127.0.0.1:" + std::to_string(server->port());
    return http(server->port(),
                method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
  // Only '/' is encoded, as %2F, so the whole path is one segment after "/asset/". For example,
  // /tmp/a/clip.mp4 becomes %2Ftmp%2Fa%2Fclip.mp4 behind the server token.
  std::string asset(const std::filesystem::path& p) {
    std::string encoded;
    for (char c : p.string()) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    return "/" + server->token() + "/asset/" + encoded;
  }
};

}  // namespace testing_support
