// The media scheme against the stand-in: statuses, ranged pass-through from storage, the
// signed-address and clip caches, storage that misbehaves, and the log lines.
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

namespace {

using shell::Json;
using testing_support::Standin;

// The byte the stand-in stores at offset `i` of a synthetic object.
char pattern(uint64_t i) { return static_cast<char>(i % 251); }
bool matches_pattern(const std::string& data, uint64_t from) {
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != pattern(from + i)) return false;
  return true;
}

std::string encode(std::string_view path) {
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
std::vector<std::string> media_lines() { return testing_support::ProcessLog::get().messages(0, "media"); }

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

TEST_F(MediaServing, RedirectedVideoPassesStorageRangesThroughInWindowsOf4MiB) {
  sign_in();
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    std::optional<std::string> range;
    std::optional<std::string> sent;  // the Range sent to storage
    int status;
    std::string content_range;
    uint64_t from, length;
  } cases[] = {
      {"bytes=0-", "bytes=0-4194303", 206, "bytes 0-4194303/10000000", 0, 4194304},
      {"bytes=10-20", "bytes=10-20", 206, "bytes 10-20/10000000", 10, 11},
      {"bytes=0-99999999", "bytes=0-4194303", 206, "bytes 0-4194303/10000000", 0, 4194304},
      {" bytes=+9999990 - ", "bytes=9999990-14194293", 206, "bytes 9999990-9999999/10000000", 9999990, 10},
      {"bytes=18446744073709551610-", "bytes=18446744073709551610-18446744073709551615", 416, "<none>", 0, 0},
      {"bytes=10000000-", "bytes=10000000-14194303", 416, "<none>", 0, 0},
      {std::nullopt, std::nullopt, 200, "<none>", 0, 10000000},
      {"bytes=-500", std::nullopt, 200, "<none>", 0, 10000000},
      {"bytes=0-1,5-9", std::nullopt, 200, "<none>", 0, 10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("no range"));
    const size_t before = storage_requests().size();
    const Got got = fetch_path(path, c.range);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.header("content-range"), c.content_range);
    EXPECT_EQ(got.header("access-control-allow-origin"), "*");
    EXPECT_EQ(got.body.size(), c.length);
    EXPECT_TRUE(matches_pattern(got.body, c.from));
    if (c.status != 416) {
      EXPECT_TRUE(got.streamed);
      EXPECT_EQ(got.declared, c.length);
      EXPECT_EQ(got.header("content-type"), "video/mp4");
      EXPECT_EQ(got.header("accept-ranges"), "bytes");
      EXPECT_EQ(got.header("cache-control"), "no-store");
    } else {
      EXPECT_EQ(got.headers.size(), 1u);
    }
    const auto sent = storage_requests();
    ASSERT_EQ(sent.size(), before + 1);
    const Json& headers = sent.back()["headers"];
    if (c.sent) {
      EXPECT_EQ(headers.value("range", ""), *c.sent);
    } else {
      EXPECT_FALSE(headers.contains("range"));
    }
    EXPECT_EQ(headers.value("user-agent", ""), std::string("VelmoraDesktop/") + velmora::build::kVersion);
  }
  // One resolution served every request; the 416s were logged.
  EXPECT_EQ(service_requests(path), 1u);
  const auto lines = media_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), path + " -> 416"), 2);
}

// A media element's open range, asked through the loopback endpoint, is answered to the end
// of the object in one answer, fetched from storage window by window; bounded ranges keep the
// window, and the page's own requests of the scheme keep the window for open ranges too.
TEST_F(MediaServing, OpenRangesThroughTheEndpointRunToTheEndWindowByWindow) {
  sign_in();
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    std::string range;
    std::string status, content_range;
    uint64_t length;
    std::vector<std::string> sent;  // the Ranges sent to storage
  } cases[] = {
      {"bytes=1000-",
       "206",
       "bytes 1000-9999999/10000000",
       9999000,
       {"bytes=1000-4195303", "bytes=4195304-8389607", "bytes=8389608-9999999"}},
      {"bytes=0-99999999", "206", "bytes 0-4194303/10000000", 4194304, {"bytes=0-4194303"}},
      {"bytes=10-20", "206", "bytes 10-20/10000000", 11, {"bytes=10-20"}},
      {"bytes=9999990-", "206", "bytes 9999990-9999999/10000000", 10, {"bytes=9999990-14194293"}},
      {"bytes=10000000-", "416", "", 0, {"bytes=10000000-14194303"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const size_t before = storage_requests().size();
    const Streamed got = through_endpoint(path, c.range);
    EXPECT_TRUE(got.head.starts_with("HTTP/1.1 " + c.status)) << got.head;
    if (c.content_range.empty()) {
      EXPECT_EQ(got.head.find("content-range"), std::string::npos) << got.head;
    } else {
      EXPECT_TRUE(got.has("content-range: " + c.content_range)) << got.head;
    }
    EXPECT_TRUE(got.has("content-length: " + std::to_string(c.length))) << got.head;
    EXPECT_EQ(got.length, c.length);
    EXPECT_TRUE(got.pattern);
    std::vector<std::string> sent;
    const auto storage = storage_requests();
    for (size_t i = before; i < storage.size(); ++i) sent.push_back(storage[i]["headers"].value("range", ""));
    EXPECT_EQ(sent, c.sent);
  }

  // The page's own request of the scheme: one window.
  std::promise<shell::Response> promise;
  shell::SchemeRequest request;
  request.method = "GET";
  request.uri = "velmora-media://localhost/" + encode(path);
  request.headers.emplace_back("range", "bytes=1000-");
  media::handle_with(context, *t.app, std::move(request),
                     [&](shell::Response r) { promise.set_value(std::move(r)); });
  shell::Response page = promise.get_future().get();
  EXPECT_EQ(page.status, 206);
  EXPECT_EQ(*shell::find_header(page.headers, "content-range"), "bytes 1000-4195303/10000000");
  EXPECT_EQ(page.body.length(), 4194304u);
  // Read to its end, so the stream's writer is done before the fixture goes away.
  const shell::UniqueFd body(page.body.release_fd());
  uint64_t read_total = 0;
  char buffer[65536];
  for (ssize_t n; (n = ::read(body.get(), buffer, sizeof buffer)) > 0;)
    read_total += static_cast<uint64_t>(n);
  EXPECT_EQ(read_total, 4194304u);
}

// 1 GiB from an offset: the whole rest, byte for byte, while this process's memory stays flat.
TEST_F(MediaServing, AnOpenRangeOf1GiBStreamsWithFlatMemory) {
  sign_in();
  const Streamed got = through_endpoint("/api/videos/bytes-1073741824/stream", "bytes=1000-");
  EXPECT_TRUE(got.head.starts_with("HTTP/1.1 206")) << got.head;
  EXPECT_TRUE(got.has("content-range: bytes 1000-1073741823/1073741824")) << got.head;
  EXPECT_EQ(got.length, 1073741824u - 1000);
  EXPECT_TRUE(got.pattern);
  EXPECT_LT(got.growth_kib, 64 * 1024);
  RecordProperty("growth_kib", std::to_string(got.growth_kib));
  EXPECT_EQ(storage_requests().size(), 256u);  // 4 MiB windows from 1000
}

// Each window of an open range answered to the end resumes once after a break, from a fresh
// address that then serves the later windows; a second break in one window ends the answer.
TEST_F(MediaServing, EachWindowOfAnOpenRangeResumesOnceAfterABreak) {
  const std::string path = "/api/videos/bytes-20000000/stream";
  // Windows from 1000: 1000-4195303, 4195304-8389607, 8389608-12583911, 12583912-16778215,
  // 16778216-19999999; the stand-in cuts the chosen answers after half their body.
  const struct {
    const char* what;
    std::vector<int> cut;  // storage answers, counted from 1
    bool whole;
    size_t resolutions;
    std::vector<std::string> resumed;  // Ranges asked again
  } cases[] = {
      {"a break in the third window", {3}, true, 2, {"bytes=10486760-12583911"}},
      {"a break in the second and in the fourth",
       {2, 5},
       true,
       3,
       {"bytes=6292456-8389607", "bytes=14681064-16778215"}},
      {"two breaks in the third", {3, 4}, false, 2, {"bytes=10486760-12583911"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageCutAt", 0.5}, {"storageCutAnswers", c.cut}});
    const size_t lines_before = media_lines().size();
    const Streamed got = through_endpoint(path, "bytes=1000-");
    EXPECT_TRUE(got.has("content-range: bytes 1000-19999999/20000000")) << got.head;
    EXPECT_TRUE(got.pattern);
    EXPECT_EQ(service_requests(path), c.resolutions);
    std::vector<std::string> resumed;
    const auto storage = storage_requests();
    for (size_t i = 1; i < storage.size(); ++i) {
      const std::string range = storage[i]["headers"].value("range", "");
      const std::string previous_end = storage[i - 1]["headers"].value("range", "");
      // A window starts right after the previous one's end; anything else is a resumption.
      const uint64_t end = std::stoull(previous_end.substr(previous_end.find('-') + 1));
      if (std::stoull(range.substr(6)) != end + 1) resumed.push_back(range);
    }
    EXPECT_EQ(resumed, c.resumed);
    // The page has seen the body end: a broken address is forgotten by then.
    std::unique_lock lock(state->signed_urls_mutex);
    const bool kept = state->signed_urls.contains(path);
    lock.unlock();
    if (c.whole) {
      EXPECT_EQ(got.length, 20000000u - 1000);
      EXPECT_TRUE(kept);
      EXPECT_EQ(media_lines().size(), lines_before);
    } else {
      EXPECT_LT(got.length, 20000000u - 1000);
      EXPECT_GT(got.length, 10486760u - 1000);
      EXPECT_FALSE(kept);
      const auto lines = media_lines();
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back(), path + " -> storage answer broke off");
    }
  }
}

TEST_F(MediaServing, StatusesForPathsSessionsAndTheService) {
  const std::string bad_location = "/api/videos/elsewhere/stream";
  s.script(
      Json{{"path", bad_location},
           {"status", 302},
           {"headers", {{"location", "https://www.velmora.localhost:" + std::to_string(s.port()) + "/x"}}}});
  const struct {
    bool signed_in;
    std::string uri;
    int status;
    std::string logged;  // the log line; empty: none
  } cases[] = {
      {true, "velmora-media://localhost/api/videos/bytes-10/stream", 403,
       "api/videos/bytes-10/stream -> 403"},
      {true, "velmora-media://localhost/", 403, " -> 403"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fother%3Fa%3Db", 403,
       "/api/videos/v1/other -> 403"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2F%FF%2Fstream", 400,
       "/api/videos/\xEF\xBF\xBD/stream -> 400"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2F%FF%2Fstream", 400,
       "/api/videos/\xEF\xBF\xBD/stream -> 400"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2Fv1%2Fother", 403, "/api/videos/v1/other -> 403"},
      {false, "velmora-media://localhost/%2Fapi%2Fvideos%2Fbytes-10%2Fstream", 401,
       "/api/videos/bytes-10/stream -> 401"},
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fmissing%2Fstream", 502,
       "/api/videos/missing/stream -> 502"},
      {true, "velmora-media://localhost/" + encode(bad_location), 502, bad_location + " -> 502"},
      // A query written after the encoded path is not part of it.
      {true, "velmora-media://localhost/%2Fapi%2Fvideos%2Fbytes-10%2Fstream?download=1", 200, ""},
      {true, "velmora-media://localhost/%2Fapi%2Fcameras%2Fc1%2Fsnapshot%3Fv%3D5", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    {
      std::lock_guard lock(state->session_mutex);
      state->session.reset();
    }
    if (c.signed_in) sign_in();
    const auto lines_before = media_lines().size();
    const Got got = fetch(c.uri);
    EXPECT_EQ(got.status, c.status);
    if (c.status >= 400) {
      EXPECT_TRUE(got.body.empty());
      EXPECT_EQ(got.header("access-control-allow-origin"), "*");
    }
    const auto lines = media_lines();
    if (c.logged.empty()) {
      EXPECT_EQ(lines.size(), lines_before);
    } else {
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back(), c.logged);
    }
  }
  // Refused requests never reached the service.
  EXPECT_EQ(service_requests("/api/videos/v1/other"), 0u);
  EXPECT_EQ(service_requests("/api/videos/bytes-10/stream?download=1"), 0u);
  EXPECT_EQ(service_requests("/api/videos/bytes-10/stream"), 1u);
  EXPECT_EQ(service_requests("/api/cameras/c1/snapshot?v=5"), 1u);
}

// The token is taken before any check, so a refused request drops an expired session too.
TEST_F(MediaServing, AnExpiredSessionIsDroppedAndAnswered401) {
  const std::pair<std::string, int> cases[] = {
      {"velmora-media://localhost/" + encode("/api/videos/bytes-10/stream"), 401},
      {"velmora-media://localhost/" + encode("/api/other/path"), 403},
      {"velmora-media://localhost/", 403},
      {"velmora-media://localhost/%FF", 400},
  };
  for (const auto& [uri, status] : cases) {
    sign_in(0);
    EXPECT_EQ(fetch(uri).status, status) << uri;
    std::lock_guard lock(state->session_mutex);
    EXPECT_FALSE(state->session.has_value()) << uri;
  }
  EXPECT_TRUE(s.requests_to("/api/").empty());
}

TEST_F(MediaServing, SignedAddressesAreReusedFor2700Seconds) {
  sign_in();
  const std::string path = "/api/videos/bytes-1000/stream";
  const std::pair<int, size_t> steps[] = {{0, 1}, {2699, 1}, {2700, 2}, {2700 + 2699, 2}, {2700 + 2700, 3}};
  for (const auto& [seconds, resolutions] : steps) {
    offset = std::chrono::seconds(seconds);
    EXPECT_EQ(fetch_path(path, "bytes=0-").status, 206) << seconds;
    EXPECT_EQ(service_requests(path), resolutions) << seconds;
  }
}

TEST_F(MediaServing, ARefusedAddressIsResolvedOnceMoreThen502) {
  sign_in();
  const std::string path = "/api/videos/bytes-1000/stream";
  const std::string stale = "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) +
                            "/media-objects/bytes-1000?X-Amz-Expires=1&X-Amz-Signature=00";
  state->signed_urls[path] = app::SignedUrl{stale, base};

  // The stored address is refused; a fresh one serves.
  EXPECT_EQ(fetch_path(path, "bytes=0-9").status, 206);
  EXPECT_EQ(service_requests(path), 1u);
  EXPECT_NE(state->signed_urls.at(path).url, stale);

  // Storage refuses every address: one more resolution, then 502.
  s.script(Json{{"path", "/media-objects/"}, {"prefix", true}, {"status", 403}, {"body", "denied"}});
  const size_t storage_before = storage_requests().size();
  EXPECT_EQ(fetch_path(path, "bytes=0-9").status, 502);
  EXPECT_EQ(service_requests(path), 2u);
  EXPECT_EQ(storage_requests().size(), storage_before + 2);
}

TEST_F(MediaServing, StorageThatIgnoresTheRangeIsReadOnlyUpToTheWindow) {
  for (bool length_known : {true, false}) {
    SCOPED_TRACE(length_known ? "with a length" : "chunked");
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageRanges", "ignore"}, {"storageNoLength", !length_known}});
    // A small object: the whole of it, as storage sent it.
    const Got small = fetch_path("/api/videos/bytes-1000/stream", "bytes=10-");
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body.size(), 1000u);
    EXPECT_TRUE(matches_pattern(small.body, 0));
    EXPECT_EQ(small.header("content-range"), "<none>");
    EXPECT_EQ(small.streamed, length_known);
    // A large one is a failure (twice: the stored address, then a fresh one).
    const std::string large = "/api/videos/bytes-100000000/stream";
    EXPECT_EQ(fetch_path(large, "bytes=0-").status, 502);
    EXPECT_EQ(service_requests(large), 2u);
  }
}

// Without a range, a body of unknown length is held in memory up to 32 MiB; a body of known
// length is streamed whatever its size (the platform's media player asks for whole videos).
TEST_F(MediaServing, WholeObjects) {
  sign_in();
  for (bool length_known : {true, false}) {
    SCOPED_TRACE(length_known ? "with a length" : "chunked");
    s.config(Json{{"storageNoLength", !length_known}});
    const Got fits = fetch_path("/api/videos/bytes-33554432/stream");
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body.size(), 33554432u);
    EXPECT_EQ(fits.header("content-type"), "video/mp4");
    EXPECT_EQ(fits.streamed, length_known);
    const Got larger = fetch_path("/api/videos/bytes-33554433/stream");
    if (length_known) {
      EXPECT_EQ(larger.status, 200);
      EXPECT_EQ(larger.body.size(), 33554433u);
      EXPECT_TRUE(matches_pattern(larger.body, 0));
    } else {
      EXPECT_EQ(larger.status, 502);
    }
  }
}

TEST_F(MediaServing, DefaultContentTypesDifferWithAndWithoutARange) {
  sign_in();
  const std::string path = "/api/videos/typeless/stream";
  const std::string object = "/media-objects/typeless";
  s.script(
      Json{{"path", path},
           {"status", 302},
           {"headers",
            {{"location", "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) + object}}}});
  // Storage answers without a Content-Type (the stand-in adds none to empty bodies).
  s.script(
      Json{{"path", object}, {"status", 206}, {"times", 1}, {"headers", {{"content-range", "bytes 0-0/0"}}}});
  s.script(Json{{"path", object}, {"status", 204}, {"times", 1}});
  const Got ranged = fetch_path(path, "bytes=0-");
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.header("content-type"), "video/mp4");
  EXPECT_EQ(ranged.header("content-range"), "bytes 0-0/0");
  const Got whole = fetch_path(path);
  EXPECT_EQ(whole.status, 200);  // whatever 2xx storage sent
  EXPECT_EQ(whole.header("content-type"), "application/octet-stream");
  EXPECT_EQ(whole.header("content-range"), "<none>");
}

// The head has gone to the page when a storage answer breaks off, so the rest of the same
// bytes is fetched once from a freshly resolved address; a second break ends the stream.
TEST_F(MediaServing, AStorageAnswerCutMidwayGoesOnFromAFreshAddressOnce) {
  const std::string path = "/api/videos/bytes-10000000/stream";
  const struct {
    const char* what;
    std::optional<std::string> range;
    uint64_t declared;
  } requests[] = {
      {"a range", "bytes=1000-", 4194304},
      {"the whole object", std::nullopt, 10000000},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.what);
    const uint64_t from = r.range ? 1000 : 0;
    // One break: the player still gets every byte of the range, in order.
    s.reset();
    sign_in();
    state->signed_urls.clear();
    s.config(Json{{"storageCutAt", 0.5}, {"storageCuts", 1}});
    const Got resumed = fetch_path(path, r.range);
    EXPECT_EQ(resumed.status, r.range ? 206 : 200);
    EXPECT_EQ(resumed.declared, r.declared);
    EXPECT_EQ(resumed.body.size(), r.declared);
    EXPECT_TRUE(matches_pattern(resumed.body, from));
    EXPECT_EQ(service_requests(path), 2u) << "resolved again for the rest";
    const auto storage = storage_requests();
    ASSERT_EQ(storage.size(), 2u);
    EXPECT_EQ(storage[1]["headers"]["range"],
              "bytes=" + std::to_string(from + r.declared / 2) + "-" + std::to_string(from + r.declared - 1));
    EXPECT_TRUE(state->signed_urls.contains(path)) << "the fresh address is kept";

    // Two breaks: the stream ends short, and the address is forgotten.
    s.reset();
    sign_in();
    state->signed_urls.clear();
    const size_t lines_before = media_lines().size();
    s.config(Json{{"storageCutAt", 0.5}});
    const Got cut = fetch_path(path, r.range);
    EXPECT_EQ(cut.declared, r.declared);
    EXPECT_LT(cut.body.size(), r.declared);
    EXPECT_GT(cut.body.size(), r.declared / 2);
    EXPECT_TRUE(matches_pattern(cut.body, from));
    EXPECT_EQ(service_requests(path), 2u);
    EXPECT_EQ(storage_requests().size(), 2u);
    EXPECT_FALSE(state->signed_urls.contains(path));
    const auto lines = media_lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back(), path + " -> storage answer broke off");
  }
}

TEST_F(MediaServing, ASeventhClipPushesOutTheOldest) {
  sign_in();
  auto clip = [](int n) {
    return "/api/videos/clip?videoId=bytes-1000&startSec=" + std::to_string(n) + "&endSec=9";
  };
  for (int n = 1; n <= 7; ++n) ASSERT_EQ(fetch_path(clip(n)).status, 200);
  ASSERT_EQ(state->clips.size(), 6u);
  EXPECT_EQ(state->clips.front().key, clip(2));
  // Cached clips are served from memory, ranges included.
  for (int n = 2; n <= 7; ++n) {
    const Got got = fetch_path(clip(n), "bytes=100-");
    EXPECT_EQ(got.status, 206);
    EXPECT_EQ(got.header("content-range"), "bytes 100-999/1000");
    EXPECT_FALSE(got.streamed);
    EXPECT_TRUE(matches_pattern(got.body, 100));
  }
  EXPECT_EQ(s.requests_to("/api/videos/clip").size(), 7u);
  // The pushed-out one goes to the service again.
  EXPECT_EQ(fetch_path(clip(1)).status, 200);
  EXPECT_EQ(s.requests_to("/api/videos/clip").size(), 8u);
  EXPECT_EQ(service_requests(clip(1)), 2u);
}

TEST_F(MediaServing, ImagesAndClipsKeepTheServicesContentType) {
  sign_in();
  const Got image = fetch_path("/api/cameras/alerts/a1/image");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.header("content-type"), "image/png");
  EXPECT_TRUE(image.body.starts_with("\x89PNG"));
  const Got sample = fetch_path("/api/videos/clip?videoId=sample&startSec=0&endSec=4", "bytes=0-3");
  EXPECT_EQ(sample.status, 206);
  EXPECT_EQ(sample.header("content-type"), "video/webm");
  EXPECT_EQ(sample.body, "\x1a\x45\xdf\xa3");
  // A type that is not plain visible text (a TAB in it) is not passed on.
  const std::string tabbed = "/api/videos/clip?videoId=tabbed";
  s.script(Json{{"path", tabbed}, {"headers", {{"content-type", "video/webm\tx=1"}}}, {"body", "data"}});
  const Got typed = fetch_path(tabbed);
  EXPECT_EQ(typed.status, 200);
  EXPECT_EQ(typed.header("content-type"), "video/mp4");
  EXPECT_EQ(typed.body, "data");
}

TEST_F(MediaServing, ServiceBodiesOver300MiBAreRefusedUnread) {
  sign_in();
  const std::string path = "/api/videos/clip?videoId=bytes-314572801";
  const auto resolved = media::resolve(*state, context, path, *state->token(), true);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), "Clip is too large");
  EXPECT_TRUE(state->clips.empty());
}

}  // namespace
