// The camera scheme: which request paths reach which file of a running camera's folder, and
// what every answer carries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "fake_platform.h"
#include "rtsp/rtsp.h"
#include "rtsp/rtsp_scheme.h"
#include "threads_refused.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TestApp;

constexpr const char* kPlaylist = "#EXTM3U\n#EXTINF:1.0,\nstream0.ts\n";
constexpr const char* kSegment = "\x47segment bytes";

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string body_of(shell::Response& response) {
  if (!response.body.is_fd()) return std::string(response.body.view());
  const int fd = response.body.release_fd();
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

std::string header(const shell::Response& response, std::string_view name) {
  return std::string(shell::find_header(response.headers, name).value_or("(none)"));
}

// One running camera "cam-1" whose folder holds a playlist, a segment and a sub-folder; a
// stopped camera's folder and a file beside the folders that no request may reach.
class CameraScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path rtsp = t.root / "cache" / "rtsp";
    fs::create_directories(rtsp / "cam-1" / "sub");
    fs::create_directories(rtsp / "cam-2");
    write_file(rtsp / "cam-1" / "stream.m3u8", kPlaylist);
    write_file(rtsp / "cam-1" / "stream0.ts", kSegment);
    write_file(rtsp / "cam-1" / "sub" / "x.ts", "nested");
    write_file(rtsp / "cam-1" / "notes.txt", "notes");
    write_file(rtsp / "cam-2" / "stream.m3u8", kPlaylist);
    write_file(rtsp / "secret.ts", "secret");
    cameras->sessions.emplace("cam-1", rtsp::Session{rtsp::Child(), rtsp / "cam-1"});
    t.app->state().manage(cameras);
  }
  TestApp t;
  std::shared_ptr<rtsp::RtspState> cameras = std::make_shared<rtsp::RtspState>();
};

TEST_F(CameraScheme, RoutesPathsToFilesOfRunningCameras) {
  constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";
  constexpr const char* kSegmentType = "video/mp2t";
  struct Case {
    std::string path;
    int status;
    const char* type = nullptr;
    const char* body = "";
  };
  const Case cases[] = {
      {"/cam-1/stream.m3u8", 200, kPlaylistType, kPlaylist},
      {"/cam-1/stream0.ts", 200, kSegmentType, kSegment},
      {"///cam-1/stream.m3u8", 200, kPlaylistType, kPlaylist},
      // Decoding comes first: an encoded slash separates like a plain one.
      {"/cam-1%2Fstream.m3u8", 200, kPlaylistType, kPlaylist},
      {"/%63am-1/stream%30.ts", 200, kSegmentType, kSegment},
      {"/cam-1/stream1.ts", 404},
      {"/cam-2/stream.m3u8", 404},
      {"/cam-3/stream.m3u8", 404},
      {"/cam-1", 400},
      {"/cam-1/", 400},
      {"/", 400},
      {"", 400},
      {"/" + std::string(65, 'c') + "/stream.m3u8", 400},
      {"/cam.1/stream.m3u8", 400},
      {"/cam-1/../secret.ts", 400},
      {"/cam-1/%2E%2E/secret.ts", 400},
      {"/cam-1%2F..%2Fsecret.ts", 400},
      {"/cam-1/..secret.ts", 400},
      {"/cam-1/sub/x.ts", 400},
      {"/cam-1/sub%2Fx.ts", 400},
      {"/cam-1/notes.txt", 400},
      {"/cam-1/stream.m3u8.bak", 400},
      // A NUL would cut the name to "stream.m3u8" when opening it.
      {"/cam-1/stream.m3u8%00.ts", 400},
  };
  for (const auto& c : cases) {
    auto response = rtsp::serve(*t.app, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(header(response, "access-control-allow-origin"), "*") << c.path;
    EXPECT_EQ(body_of(response), c.body) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(header(response, "content-type"), c.type) << c.path;
      EXPECT_EQ(header(response, "cache-control"), "no-store") << c.path;
    } else {
      EXPECT_EQ(response.headers.size(), 1u) << c.path;
    }
  }
}

// Only regular files in the camera's own folder are served: a link placed there, a FIFO, or a
// link in place of the camera's folder or of the cameras' folder is never followed. A cache
// folder reached through a link (the user's to place) is served as usual.
TEST_F(CameraScheme, ServesOnlyRegularFilesNeverThroughLinks) {
  const fs::path cache = t.root / "cache";
  const fs::path rtsp = cache / "rtsp";
  fs::create_symlink("/etc/passwd", rtsp / "cam-1" / "passwd.m3u8");
  fs::create_symlink("stream0.ts", rtsp / "cam-1" / "again.ts");
  ASSERT_EQ(::mkfifo((rtsp / "cam-1" / "fifo.ts").c_str(), 0600), 0);
  // cam-2's folder becomes a link to a folder elsewhere.
  fs::create_directories(t.root / "elsewhere");
  write_file(t.root / "elsewhere" / "stream.m3u8", kPlaylist);
  fs::remove_all(rtsp / "cam-2");
  fs::create_directory_symlink(t.root / "elsewhere", rtsp / "cam-2");
  // cam-3's session names a cameras' folder that is a link; cam-4's a cache folder that is.
  fs::create_directories(t.root / "other" / "rtsp" / "cam-3");
  write_file(t.root / "other" / "rtsp" / "cam-3" / "stream.m3u8", kPlaylist);
  fs::create_directories(t.root / "linked");
  fs::create_directory_symlink(t.root / "other" / "rtsp", t.root / "linked" / "rtsp");
  fs::create_directory_symlink(cache, t.root / "cache-link");
  {
    std::lock_guard lock(cameras->mutex);
    cameras->sessions.emplace("cam-2", rtsp::Session{rtsp::Child(), rtsp / "cam-2"});
    cameras->sessions.emplace("cam-3", rtsp::Session{rtsp::Child(), t.root / "linked" / "rtsp" / "cam-3"});
    cameras->sessions.emplace("cam-4",
                              rtsp::Session{rtsp::Child(), t.root / "cache-link" / "rtsp" / "cam-1"});
  }
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"/cam-1/stream.m3u8", 200}, {"/cam-1/passwd.m3u8", 404}, {"/cam-1/again.ts", 404},
      {"/cam-1/fifo.ts", 404},     {"/cam-2/stream.m3u8", 404}, {"/cam-3/stream.m3u8", 404},
      {"/cam-4/stream.m3u8", 200},
  };
  for (const auto& c : cases) {
    auto response = rtsp::serve(*t.app, c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(body_of(response), kPlaylist) << c.path;
    }
  }
}

TEST_F(CameraScheme, StoppedCameraIsNoLongerServed) {
  EXPECT_EQ(rtsp::serve(*t.app, "/cam-1/stream.m3u8").status, 200);
  rtsp::stop(*t.app, "cam-1");
  EXPECT_EQ(rtsp::serve(*t.app, "/cam-1/stream.m3u8").status, 404);
  EXPECT_FALSE(fs::exists(t.root / "cache" / "rtsp" / "cam-1"));
}

TEST_F(CameraScheme, EntryAnswersFromThePoolWithTheAddressPathAlone) {
  auto answer = std::make_shared<std::promise<shell::Response>>();
  auto future = answer->get_future();
  shell::SchemeRequest request{"GET", "velmora-rtsp://localhost/cam-1/stream.m3u8?_=1#top", {}, "main"};
  rtsp::handle_scheme(*t.app, std::move(request),
                      [answer](shell::Response r) { answer->set_value(std::move(r)); });
  auto response = future.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(body_of(response), kPlaylist);
}

// When the system refuses a thread, a request is answered 503 at once and the process goes on.
// Exits 0 when it did.
[[noreturn]] void answer_without_threads() {
  TestApp t;
  auto cameras = std::make_shared<rtsp::RtspState>();
  t.app->state().manage(cameras);
  std::optional<int> status;
  {
    const testing_support::ThreadsRefused refused;
    rtsp::handle_scheme(*t.app,
                        shell::SchemeRequest{"GET", "velmora-rtsp://localhost/cam-1/stream.m3u8", {}, "main"},
                        [&](shell::Response r) { status = r.status; });
  }
  std::_Exit(status == 503 ? 0 : 1);
}

TEST(CameraSchemeDeathTest, BusyWhenNoThreadIsFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(answer_without_threads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
