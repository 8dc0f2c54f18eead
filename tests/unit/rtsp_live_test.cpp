// Recorded live pieces: storing a piece for upload (name, type, permissions, nothing
// half-written, the sentences) and the start-up sweep of pieces older than a week.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "command_support.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "main/app_state.h"
#include "rtsp/live.h"
#include "rtsp/rtsp.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing_support::LogLines;
using testing_support::TestApp;

// Reads the whole file as raw bytes. A missing file gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the folder's entry names in sorted order. A missing folder, or an error while listing,
// ends the listing quietly with whatever was read so far.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Wraps the bytes in a save_segment request. The x-ext header is added only when an extension is
// given.
shell::InvokeRequest piece(std::string bytes, std::optional<std::string> ext = std::nullopt) {
  shell::InvokeRequest request{"save_segment", std::move(bytes), {}, "main"};
  if (ext) request.headers.emplace_back("x-ext", *ext);
  return request;
}

class LivePieces : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state is managed by the app, so the save_segment command works on the same state this
    // test inspects.
    state->data_dir = t.root / "data";
    t.app->state().manage(state);
  }
  fs::path live() const { return t.root / "cache" / "live"; }
  TestApp t;
  std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
};

TEST_F(LivePieces, StoresThePieceOwnerOnlyUnderANameOfItsType) {
  // With no umask to help, the file's own mode must keep other accounts out.
  const mode_t old_umask = ::umask(0);
  struct Case {
    std::optional<std::string> ext;
    const char* extension;
    const char* type;
  };
  // Only the exact lowercase "mp4" gives an .mp4 piece. Upper case, a trailing space, an empty
  // value, another extension or no header all give .webm.
  const Case cases[] = {
      {"mp4", "mp4", "video/mp4"},          {"webm", "webm", "video/webm"}, {"MP4", "webm", "video/webm"},
      {"mp4 ", "webm", "video/webm"},       {"", "webm", "video/webm"},     {"mkv", "webm", "video/webm"},
      {std::nullopt, "webm", "video/webm"},
  };
  // A name is "live-", then 13 or more digits not starting with 0, then a dash, six characters
  // from letters, digits, '_' and '-', and then the extension.
  const std::regex shape(R"(live-[1-9][0-9]{12,}-[A-Za-z0-9_-]{6}\.(mp4|webm))");
  std::set<std::string> names;
  for (const auto& c : cases) {
    // The content differs per case and includes a NUL and 0xFF, so the piece is stored byte for
    // byte.
    const std::string bytes = "piece " + c.ext.value_or("none") + std::string(1, '\0') + "\xff";
    const auto answer = testing_support::run_request(*t.app, piece(bytes, c.ext));
    ASSERT_TRUE(answer) << answer.error();
    const fs::path path = (*answer)["path"].get<std::string>();
    const std::string name = path.filename().string();
    EXPECT_EQ(path.parent_path(), live());
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    EXPECT_TRUE(name.ends_with(std::string(".") + c.extension)) << name;
    EXPECT_EQ((*answer)["type"], c.type);
    EXPECT_EQ((*answer)["name"], name);
    EXPECT_EQ((*answer)["size"], bytes.size());
    EXPECT_EQ(read_file(path), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 also checks that the setuid, setgid and sticky bits are off.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    // Admitted for upload like a picked file.
    std::lock_guard lock(state->files_mutex);
    EXPECT_TRUE(state->files.contains((*answer)["id"].get<std::string>()));
    names.insert(name);
  }
  ::umask(old_umask);
  // Pieces stored within the same millisecond still get names of their own, and nothing
  // else is left in the folder.
  EXPECT_EQ(names.size(), std::size(cases));
  EXPECT_EQ(entries(live()), std::vector<std::string>(names.begin(), names.end()));
}

TEST_F(LivePieces, RefusesWhatIsNoPiece) {
  struct Case {
    std::variant<Json, std::string> payload;
    const char* sentence;
  };
  // A JSON object or array is refused as "Invalid segment". An empty byte string is refused for
  // its size.
  const Case cases[] = {
      {Json{{"bytes", "abc"}}, "Invalid segment"},
      {Json::array({1, 2, 3}), "Invalid segment"},
      {std::string(), "Invalid segment size"},
  };
  for (const auto& c : cases) {
    const auto answer =
        testing_support::run_request(*t.app, shell::InvokeRequest{"save_segment", c.payload, {}, "main"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
  }
  // Refused requests do not even create the live folder.
  EXPECT_FALSE(fs::exists(live()));
}

TEST(LivePieceSize, OneByteToOneGibibyte) {
  struct Case {
    uint64_t size;
    bool valid;
  };
  // 1,073,741,824 bytes (1 GiB) is the largest valid size. Zero, one byte over and UINT64_MAX are
  // invalid.
  const Case cases[] = {
      {0, false}, {1, true}, {1'073'741'824, true}, {1'073'741'825, false}, {UINT64_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rtsp::valid_piece_size(c.size), c.valid) << c.size;
}

TEST_F(LivePieces, FailedWriteLeavesNothingBehindAndIsLogged) {
  LogLines log;
  // Files may grow to 4 KiB only: the write of a 10,000-byte piece fails part-way.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer = testing_support::run_request(*t.app, piece(std::string(10'000, 'v'), "mp4"));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't save the segment");
  EXPECT_EQ(entries(live()), std::vector<std::string>{});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[live] segment write failed (10000 bytes): File too large"});
  std::lock_guard lock(state->files_mutex);
  // A failed piece is not admitted for upload.
  EXPECT_TRUE(state->files.empty());
}

TEST_F(LivePieces, FolderFailures) {
  // "live" is a file: no folder for pieces.
  fs::create_directories(t.root / "cache");
  // A regular file named live blocks the folder from being created.
  std::ofstream(live()) << "in the way";
  auto answer = testing_support::run_request(*t.app, piece("x"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't create the live folder");

  // This app is built with an empty third argument and gets "No cache folder".
  shell::App no_cache(std::make_unique<testing_support::FakePlatform>(t.shared), t.root / "data", "");
  no_cache.state().manage(state);
  answer = testing_support::run_request(no_cache, piece("x"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No cache folder");
}

// Sets both the access and the modification time. For example, 1750000000.123 s becomes tv_sec
// 1750000000 and tv_nsec 123000000. AT_SYMLINK_NOFOLLOW changes a link's own times, not its
// target's.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const struct timespec times[2] = {
      {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)},
      {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LivePieceSweep, DeletesEntriesOlderThanAWeekOnly) {
  TestApp t;
  const fs::path live = t.root / "cache" / "live";
  fs::create_directories(live / "old-folder");
  // The extra 123 ms checks that ages are compared below whole seconds.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000)) + 123ms;
  const std::chrono::system_clock::duration week = 7 * 24h;
  struct Entry {
    const char* name;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  // Exactly seven days stays, but seven days and one microsecond goes. A file dated in the future
  // stays.
  const Entry files[] = {
      {"live-1-aaaaaa.webm", week, true},  // exactly seven days
      {"live-2-bbbbbb.webm", week + 1us, false},
      {"live-3-cccccc.mp4", 8 * 24h, false},
      {"live-4-dddddd.mp4", 6 * 24h, true},
      {"unrelated.txt", 8 * 24h, false},  // any entry, not only pieces
      {"from-the-future.webm", -24h, true},
  };
  for (const auto& f : files) {
    std::ofstream(live / f.name) << "x";
    set_mtime(live / f.name, now - f.age);
  }
  // The folder is 30 days old, yet it stays: the sweep removes only entries that are not folders.
  set_mtime(live / "old-folder", now - 30 * 24h);
  // An old link goes; the file it points to is not touched.
  std::ofstream(t.root / "target.mp4") << "kept";
  // Only the link's own time is old. The target file outside live must survive the sweep.
  fs::create_symlink(t.root / "target.mp4", live / "old-link.mp4");
  set_mtime(live / "old-link.mp4", now - 8 * 24h);
  // An old named pipe goes too (and nothing waits on it).
  ASSERT_EQ(::mkfifo((live / "old-pipe").c_str(), 0600), 0);
  set_mtime(live / "old-pipe", now - 8 * 24h);

  rtsp::delete_old_pieces(t.root / "cache", now);

  std::vector<std::string> expected = {"old-folder"};
  for (const auto& f : files)
    if (f.stays) expected.push_back(f.name);
  std::sort(expected.begin(), expected.end());
  // Each old file, the old link and the old pipe are gone. The folder and the entries younger than
  // a week remain.
  EXPECT_EQ(entries(live), expected);
  EXPECT_EQ(read_file(t.root / "target.mp4"), "kept");

  // A missing folder, or no cache folder at all, is no error.
  rtsp::delete_old_pieces(t.root / "elsewhere", now);
  rtsp::delete_old_pieces("", now);
}

TEST(StreamFolderSweep, RemovesWorkingFoldersLeftByACrash) {
  TestApp t;
  fs::create_directories(t.root / "cache" / "rtsp" / "cam-1");
  std::ofstream(t.root / "cache" / "rtsp" / "cam-1" / "stream.m3u8") << "#EXTM3U\n";
  fs::create_directories(t.root / "cache" / "live");
  rtsp::remove_stream_folders(t.root / "cache");
  // The crash-left rtsp folder goes with its contents, while live is kept.
  EXPECT_EQ(entries(t.root / "cache"), std::vector<std::string>{"live"});
}

}  // namespace
