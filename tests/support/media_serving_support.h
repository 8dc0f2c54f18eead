// The media serving tests' fixture: a signed-in app on the stand-in with the media scheme and
// its loopback endpoint, and what the tests read back (answers, requests, log lines).
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app_support.h"
#include "build_config.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "media/media.h"
#include "process_log.h"
#include "shell/fd_io.h"
#include "shell/loopback_server.h"
#include "standin.h"

namespace testing_support {

using shell::Json;

// The byte the stand-in stores at offset `i` of a synthetic object.
inline char pattern(uint64_t i) { return static_cast<char>(i % 251); }
inline bool matches_pattern(const std::string& data, uint64_t from) {
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != pattern(from + i)) return false;
  return true;
}

inline std::string encode(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The diagnostics log of this test process.
// The media lines of this process's log (diagnostics start once per process).
inline std::vector<std::string> media_lines() {
  return testing_support::ProcessLog::get().messages(0, "media");
}

struct Got {
  int status = 0;
  shell::Headers headers;
  std::string body;
  bool streamed = false;             // the body came through a descriptor
  std::optional<uint64_t> declared;  // the body's announced length
  std::string header(std::string_view name) const {
    const auto v = shell::find_header(headers, name);
    return v ? std::string(*v) : std::string("<none>");
  }
};

class MediaServing : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ProcessLog::get();
    s.reset();
    state = testing_support::manage_app_state(t);
    context.service = s.service();
    context.storage_ca_pem = s.ca_pem();
    context.storage_domain = "s3.velmora.localhost";
    context.now = [this] { return base + offset; };
  }

  void sign_in(uint64_t lifetime = 3600) {
    std::lock_guard lock(state->session_mutex);
    state->session = auth::StoredSession{s.issue_token(), auth::now_secs() + lifetime, "usr_demo_0001"};
  }

  // One scheme request as the shell hands it over, served on a thread of its own; the body
  // is read to its end here, as the shell would.
  Got fetch(const std::string& uri, std::optional<std::string> range = std::nullopt) {
    shell::Headers headers;
    if (range) headers.emplace_back("range", *range);
    std::promise<shell::Response> promise;
    auto future = promise.get_future();
    std::thread task([&] {
      media::serve(*t.app, context, media::request_path(uri), media::request_range(headers),
                   [&](shell::Response r) { promise.set_value(std::move(r)); });
    });
    shell::Response r = future.get();
    Got got;
    got.status = r.status;
    got.headers = r.headers;
    got.declared = r.body.length();
    if (r.body.is_fd()) {
      got.streamed = true;
      const int fd = r.body.release_fd();
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.body.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    } else {
      got.body = std::string(r.body.view());
    }
    task.join();
    return got;
  }
  Got fetch_path(const std::string& service_path, std::optional<std::string> range = std::nullopt) {
    return fetch("velmora-media://localhost/" + encode(service_path), std::move(range));
  }

  // One request through the loopback media endpoint, as a media element sends it. The body is
  // checked against the stand-in's pattern as it arrives, never held; the growth of this
  // process's resident memory while it came is noted.
  struct Streamed {
    std::string head;  // status line and headers
    uint64_t length = 0;
    bool pattern = true;
    long growth_kib = 0;
    bool has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
  };
  Streamed through_endpoint(const std::string& service_path, const std::string& range) {
    if (!endpoint) {
      endpoint = std::make_unique<shell::LoopbackServer>(
          *t.app,
          std::map<std::string, shell::SchemeHandler>{
              {"velmora-media", [this](shell::App& app, shell::SchemeRequest r, shell::SchemeResponder a) {
                 media::handle_with(context, app, std::move(r), std::move(a));
               }}});
      EXPECT_TRUE(endpoint->start());
    }
    const shell::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Streamed got;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return got;
    const std::string request = "GET /" + endpoint->token() + "/velmora-media/" + encode(service_path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(endpoint->port()) +
                                "\r\nRange: " + range + "\r\n\r\n";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    const long before = resident_kib();
    std::string data;
    uint64_t declared = 0, next_check = 0;
    std::vector<char> buffer(1 << 16);
    pollfd p{fd.get(), POLLIN, 0};
    while (::poll(&p, 1, 20'000) > 0) {
      const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      data.append(buffer.data(), static_cast<size_t>(n));
      if (got.head.empty()) {
        const size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        got.head = data.substr(0, end + 2);
        const size_t at = got.head.find("content-length: ");
        if (at != std::string::npos) declared = std::stoull(got.head.substr(at + 16));
        data.erase(0, end + 4);
      }
      got.pattern = got.pattern && matches_pattern(data, range_start(range) + got.length);
      got.length += data.size();
      data.clear();
      if (got.length >= next_check) {
        got.growth_kib = std::max(got.growth_kib, resident_kib() - before);
        next_check += 16 << 20;
      }
      if (got.length >= declared) break;
    }
    return got;
  }
  static uint64_t range_start(const std::string& range) {
    return range.starts_with("bytes=") ? std::stoull(range.substr(6)) : 0;
  }
  static long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
  }

  size_t service_requests(const std::string& path) {
    size_t n = 0;
    for (auto& r : s.requests())
      if (r["path"] == path) ++n;
    return n;
  }
  std::vector<Json> storage_requests() { return s.requests_to("/media-objects/"); }

  Standin& s = Standin::get();
  testing_support::TestApp t;
  std::shared_ptr<app::AppState> state;
  media::Context context;
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::chrono::seconds offset{0};
  std::unique_ptr<shell::LoopbackServer> endpoint;
};

}  // namespace testing_support
