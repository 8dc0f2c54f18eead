// Local files: admission of a path, the file dialog, the local video library and its file,
// showing a file's folder, and drops on the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app_support.h"
#include "core/app_state.h"
#include "core/files.h"
#include "core/secrets.h"
#include "fake_platform.h"
#include "local/drop.h"
#include "local/videos.h"
#include "log_lines.h"
#include "pipe_in_place.h"
#include "shell/file_drag.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::LogLines;

// Writes the bytes exactly in binary mode, replacing any earlier contents; the tests then expect
// the registered size to equal the string's length, e.g. "1234567" gives 7.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Reads the whole file back byte for byte, so a test can check that a file was left exactly as
// written; a missing file reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Access and modification time both get the same seconds and nanoseconds; the assertion fails the
// test if utimensat refuses, and it returns only from this helper.
void set_mtime(const fs::path& path, time_t secs, long nsecs) {
  const struct timespec times[2] = {{secs, nsecs}, {secs, nsecs}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A platform whose file dialog answers what the test says and remembers how it was asked.
class DialogPlatform : public testing_support::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  // Records the title, filters and multiple flag of the latest call, then hands back whatever
  // answer the test stored beforehand.
  std::optional<std::vector<fs::path>> pick_files(std::string_view title,
                                                  const std::vector<shell::FileFilter>& filters,
                                                  bool multiple) override {
    asked_title = std::string(title);
    asked_filters = filters;
    asked_multiple = multiple;
    return answer;
  }
  // Set by each test before a pick: nullopt plays a cancelled dialog, and a list plays the user's
  // selection, which may include paths that are not videos or do not exist.
  std::optional<std::vector<fs::path>> answer;
  std::string asked_title;
  std::vector<shell::FileFilter> asked_filters;
  bool asked_multiple = false;
};

class Files : public ::testing::Test {
 protected:
  // The raw pointer is taken before the platform is moved into the app, because owned is empty
  // after the move; it points at the app's own platform for as long as the app keeps that
  // platform.
  void SetUp() override {
    testing_support::log_file();
    // Any test that installs another platform leaves this pointer aimed at the replaced one, so
    // such a test must not use it.
    auto owned = std::make_unique<DialogPlatform>(t.shared);
    dialog = owned.get();
    t.app->set_platform(std::move(owned));
    state = testing_support::manage_app_state(t);
    // All test videos live in this folder under the test root, separate from the app's data
    // directory.
    dir = t.root / "videos";
    fs::create_directories(dir);
  }

  // Copies the recorded events under the shared mutex, so callers can inspect the copy without
  // holding the lock.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(t.shared->mutex);
    return t.shared->events;
  }
  // Copied under the same mutex as events; it lists every target the platform was asked to open.
  std::vector<std::string> opened() {
    std::lock_guard lock(t.shared->mutex);
    return t.shared->opened;
  }
  // The library file name that the tests below write, corrupt and replace directly.
  fs::path library_file() const { return state->data_dir / "local-videos.json"; }

  testing_support::TestApp t;
  DialogPlatform* dialog = nullptr;
  std::shared_ptr<app::AppState> state;
  fs::path dir;
};

TEST_F(Files, RegisterAdmitsRegularVideoFilesOnly) {
  write_file(dir / "clip.MOV", "1234567");
  write_file(dir / "a.mp4", "abc");
  write_file(dir / "Mixed.WeBm", "w");
  write_file(dir / "archive.tar.mkv", "m");
  write_file(dir / ".mp4", "hidden");
  write_file(dir / "notes.txt", "t");
  write_file(dir / "mp4", "no dot");
  write_file(dir / "trailing.", "dot");
  // A folder with a video extension, and links to a video, to nothing and to that folder, check
  // that the extension alone is not enough.
  fs::create_directories(dir / "folder.mp4");
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");
  fs::create_symlink(dir / "missing.mp4", dir / "broken.mp4");
  fs::create_symlink(dir / "folder.mp4", dir / "dirlink.mp4");

  // Sizes are the byte counts of the contents written above; refused cases carry 0 only to fill
  // the field.
  const struct {
    const char* name;
    const char* type;  // nullptr: refused
    uint64_t size;
  } cases[] = {
      {"clip.MOV", "video/quicktime", 7},
      {"a.mp4", "video/mp4", 3},
      {"Mixed.WeBm", "video/webm", 1},
      {"archive.tar.mkv", "video/x-matroska", 1},
      {".mp4", nullptr, 0},
      {"notes.txt", nullptr, 0},
      {"mp4", nullptr, 0},
      {"trailing.", nullptr, 0},
      {"folder.mp4", nullptr, 0},
      {"link.mp4", "video/mp4", 3},
      {"broken.mp4", nullptr, 0},
      {"dirlink.mp4", nullptr, 0},
      {"absent.mp4", nullptr, 0},
  };
  // Each refused path must also stay out of the asset scope, and each admitted one must enter both
  // the scope and the shared file map under its id.
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    const auto file = app::register_file(*t.app, path);
    if (!c.type) {
      EXPECT_FALSE(file) << c.name;
      EXPECT_FALSE(t.app->asset_scope().allowed(path)) << c.name;
      continue;
    }
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->type, c.type);
    EXPECT_EQ(file->size, c.size) << c.name;
    EXPECT_EQ(file->path, path.string()) << "the path as given, links not resolved";
    EXPECT_TRUE(auth::valid_secret(file->id));
    EXPECT_TRUE(t.app->asset_scope().allowed(path));
    // The file map is shared state and is read under its mutex.
    std::lock_guard lock(state->files_mutex);
    ASSERT_EQ(state->files.count(file->id), 1u);
    EXPECT_EQ(state->files.at(file->id).path, path.string());
  }
  // Five admissions: the four plain videos and link.mp4; no refusal added anything to the map.
  EXPECT_EQ(state->files.size(), 5u);
}

TEST_F(Files, EveryVideoExtensionInAnyCase) {
  const std::pair<const char*, const char*> table[] = {
      {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"}, {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"avi", "video/x-msvideo"},
      {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"}, {"3gp", "video/3gpp"},
      {"ts", "video/mp2t"},        {"mts", "video/mp2t"},  {"m2ts", "video/mp2t"},
      {"wmv", "video/x-ms-wmv"},   {"flv", "video/x-flv"},
  };
  // The table must match the code's extension list in size, so a new extension fails here until
  // its type is added.
  ASSERT_EQ(std::size(table), std::size(app::kVideoExtensions));
  for (const auto& [ext, type] : table) {
    std::string upper = ext;
    // Uppercases ASCII only; the cast to unsigned char keeps std::toupper defined for bytes above
    // 127.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(app::video_type(std::string("x.") + ext), type) << ext;
    EXPECT_EQ(app::video_type("x." + upper), type) << upper;
  }
  // A trailing space after the extension is not trimmed, so the name is refused.
  EXPECT_EQ(app::video_type("x.mp4 "), std::nullopt);
  EXPECT_EQ(app::video_type("x.MP\xc4\xb0"), std::nullopt);  // no Unicode case folding
}

TEST_F(Files, TimesNamesAndFreshIds) {
  write_file(dir / "old.mp4", "x");
  write_file(dir / "new.mp4", "y");
  // A name with an invalid UTF-8 byte is still a file the user can choose, so it is admitted.
  write_file(dir / "bad\xff.mp4", "z");
  // A time before the epoch comes back as 0; the other traces as 1700000000 s plus 123456789 ns,
  // cut to whole milliseconds, which gives 1700000000123.
  set_mtime(dir / "old.mp4", -86400, 0);
  set_mtime(dir / "new.mp4", 1700000000, 123456789);

  EXPECT_EQ(app::register_file(*t.app, dir / "old.mp4")->last_modified, 0u);
  EXPECT_EQ(app::register_file(*t.app, dir / "new.mp4")->last_modified, 1700000000123u);
  const auto bad = app::register_file(*t.app, dir / "bad\xff.mp4");
  ASSERT_TRUE(bad);
  // The invalid byte is replaced in the name rather than dropped, so the name stays valid text for
  // the page.
  EXPECT_EQ(bad->name, "bad\xef\xbf\xbd.mp4");

  // Registering the same path twice yields two distinct ids, so an id never stands for a later
  // registration of the same file.
  const auto first = app::register_file(*t.app, dir / "new.mp4");
  const auto second = app::register_file(*t.app, dir / "new.mp4");
  EXPECT_NE(first->id, second->id);
  // The dump comparison pins the exact keys, including the camel-case lastModified, and their
  // order in the serialized record.
  EXPECT_EQ(to_json(*first).dump(), Json({{"id", first->id},
                                          {"name", "new.mp4"},
                                          {"size", 1},
                                          {"type", "video/mp4"},
                                          {"lastModified", 1700000000123u},
                                          {"path", (dir / "new.mp4").string()}})
                                        .dump());
}

TEST_F(Files, PickVideosAsksForVideosAndAdmitsWhatFits) {
  write_file(dir / "a.MOV", "1234");
  write_file(dir / "b.txt", "t");
  // Three paths: a video with an upper-case extension, a text file and a path that does not exist.
  dialog->answer = std::vector<fs::path>{dir / "a.MOV", dir / "b.txt", dir / "gone.mp4"};
  LogLines log;
  const auto answer = app::pick_videos(*t.app, true);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["type"], "video/quicktime");
  EXPECT_EQ((*answer)[0]["path"], (dir / "a.MOV").string());
  // The dialog offers one filter, with the extensions in lower case only; upper-case names such as
  // a.MOV are still admitted once picked.
  EXPECT_EQ(dialog->asked_title, "Choose a video");
  EXPECT_TRUE(dialog->asked_multiple);
  ASSERT_EQ(dialog->asked_filters.size(), 1u);
  EXPECT_EQ(dialog->asked_filters[0].name, "Videos");
  EXPECT_EQ(dialog->asked_filters[0].extensions,
            (std::vector<std::string>{"mp4", "m4v", "mov", "mkv", "webm", "avi", "mpg", "mpeg", "3gp", "ts",
                                      "mts", "m2ts", "wmv", "flv"}));
  // One log line per selected path, in selection order: the admitted file with its size and type,
  // then each refusal.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[files] picked " + (dir / "a.MOV").string() + " (4 bytes, video/quicktime)",
                             "[files] not a video: " + (dir / "b.txt").string(),
                             "[files] not a video: " + (dir / "gone.mp4").string(),
                         }));

  // Only files that are not videos: a failure the page can tell from a cancel, and log lines.
  dialog->answer = std::vector<fs::path>{dir / "b.txt"};
  LogLines refused;
  const auto none = app::pick_videos(*t.app, false);
  ASSERT_FALSE(none);
  // When every picked path is refused the answer is the kNotAVideo error, unlike a cancel, which
  // succeeds with an empty list.
  EXPECT_EQ(none.error(), app::kNotAVideo);
  EXPECT_EQ(refused.lines(), std::vector<std::string>{"[files] not a video: " + (dir / "b.txt").string()});

  // Cancelled: an empty list and no log line.
  dialog->answer = std::nullopt;
  LogLines quiet;
  const auto cancelled = app::pick_videos(*t.app, false);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->dump(), "[]");
  // The multiple flag reaches the dialog even when the user then cancels.
  EXPECT_FALSE(dialog->asked_multiple);
  EXPECT_TRUE(quiet.lines().empty());
}

// Any fault anywhere in the file, such as a size that is a string, missing, negative or
// fractional, a non-string path, a bare string entry, text after the object, an array, a truncated
// object or an empty file, yields no entries at all, not just the valid ones; extra keys and
// surrounding whitespace are accepted.
TEST_F(Files, LibraryFileReading) {
  const struct {
    const char* text;  // nullptr: no file
    size_t entries;
  } cases[] = {
      {nullptr, 0},
      {R"({"v1":{"path":"/a.mp4","size":3},"v2":{"size":4,"path":"/b.mp4","extra":true}})", 2},
      {" {\"v1\":{\"path\":\"/a.mp4\",\"size\":3}}\n\t ", 1},
      {"{}", 0},
      {R"({"v1":{"path":"/a.mp4","size":3},"v2":{"path":"/b.mp4","size":"4"}})", 0},
      {R"({"v1":{"path":"/a.mp4"}})", 0},
      {R"({"v1":{"path":"/a.mp4","size":-1}})", 0},
      {R"({"v1":{"path":"/a.mp4","size":1.5}})", 0},
      {R"({"v1":{"path":7,"size":1}})", 0},
      {R"({"v1":"/a.mp4"})", 0},
      {R"({"v1":{"path":"/a.mp4","size":3}} x)", 0},
      {R"([{"path":"/a.mp4","size":3}])", 0},
      {"{\"v1\":{\"path\":\"/a.mp4\",\"size\":3}", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // Each case starts from a clean state; the data directory may not exist yet, so it is created
    // before writing.
    fs::remove(library_file());
    fs::create_directories(state->data_dir);
    if (c.text) write_file(library_file(), c.text);
    EXPECT_EQ(app::read_library(state->data_dir).size(), c.entries) << (c.text ? c.text : "(none)");
    if (c.text) {
      EXPECT_EQ(read_file(library_file()), c.text) << "reading leaves the file alone";
    }
  }
  // Key order inside an entry does not matter, and unknown keys such as extra are ignored.
  write_file(library_file(), R"({"v2":{"size":4,"path":"/b.mp4","extra":true}})");
  const auto library = app::read_library(state->data_dir);
  EXPECT_EQ(library.at("v2").path, "/b.mp4");
  EXPECT_EQ(library.at("v2").size, 4u);

  // Start-up reads the file on the main thread: a named pipe in its place neither stalls it
  // nor yields entries.
  fs::remove(library_file());
  // Starts non-empty so the test can tell the call returned and replaced it with an empty map.
  std::map<std::string, app::LocalVideo> from_pipe{{"x", {}}};
  EXPECT_TRUE(testing_support::returns_despite_pipe(library_file(),
                                                    [&] { from_pipe = app::read_library(state->data_dir); }));
  EXPECT_TRUE(from_pipe.empty());
}

TEST_F(Files, RememberWritesTheWholeLibrary) {
  write_file(dir / "a.mp4", "aaa");
  write_file(dir / "b.mov", "bbbb");
  const auto a = app::register_file(*t.app, dir / "a.mp4");
  const auto b = app::register_file(*t.app, dir / "b.mov");

  // Each id breaks one rule: 65 characters, one over the longest accepted, a dot, empty, a space
  // and a non-ASCII character; each answer is null and nothing is stored.
  for (const std::string& bad_video : {std::string(65, 'v'), std::string("v.1"), std::string(""),
                                       std::string("v 1"), std::string("v\xc3\xa9")}) {
    EXPECT_EQ(app::remember_local_video(*t.app, a->id, bad_video)->dump(), "null");
  }
  // An id the file map does not hold is refused the same way, and no library file is created by
  // any of these.
  EXPECT_EQ(app::remember_local_video(*t.app, "no-such-file", "vid_1")->dump(), "null");
  EXPECT_FALSE(fs::exists(library_file()));
  EXPECT_TRUE(state->library.empty());

  // 64 characters is the longest video id accepted.
  const std::string longest(64, 'Z');
  ASSERT_TRUE(app::remember_local_video(*t.app, a->id, longest));
  ASSERT_TRUE(app::remember_local_video(*t.app, a->id, "vid-1"));
  ASSERT_TRUE(app::remember_local_video(*t.app, b->id, "vid-1"));  // replaces the first file
  // The whole library is rewritten compactly with keys in byte order, so the 64 upper-case Z key
  // sorts before vid-1, and vid-1 now holds b.mov with size 4.
  const std::string expected = "{\"" + longest + "\":{\"path\":\"" + (dir / "a.mp4").string() +
                               "\",\"size\":3},\"vid-1\":{\"path\":\"" + (dir / "b.mov").string() +
                               "\",\"size\":4}}";
  EXPECT_EQ(read_file(library_file()), expected);
  // A successful write leaves no temporary file next to the library.
  EXPECT_FALSE(fs::exists(state->data_dir / "local-videos.json.tmp"));
  EXPECT_EQ(app::read_library(state->data_dir).size(), 2u);
}

TEST_F(Files, MalformedLibraryIsReplacedOnlyByTheNextWrite) {
  fs::create_directories(state->data_dir);
  const std::string broken = R"({"old":{"path":"/x.mp4","size":"big"}})";
  write_file(library_file(), broken);
  // The malformed file loads as an empty library, and the page sees an empty object, but the file
  // itself is left in place.
  state->library = app::read_library(state->data_dir);
  EXPECT_TRUE(state->library.empty());
  EXPECT_EQ(app::local_videos(*t.app)->dump(), "{}");
  EXPECT_EQ(read_file(library_file()), broken);

  write_file(dir / "a.mp4", "aaa");
  const auto a = app::register_file(*t.app, dir / "a.mp4");
  ASSERT_TRUE(app::remember_local_video(*t.app, a->id, "new"));
  // The first write replaces the whole file, so the unreadable old entry is gone and only the new
  // one remains.
  EXPECT_EQ(read_file(library_file()), R"({"new":{"path":")" + (dir / "a.mp4").string() + R"(","size":3}})");
}

TEST_F(Files, FailedLibraryWriteKeepsTheOldFile) {
  fs::create_directories(state->data_dir);
  const std::string old = R"({"v":{"path":"/x.mp4","size":1}})";
  write_file(library_file(), old);
  fs::create_directories(state->data_dir / "local-videos.json.tmp");  // the temporary cannot be made
  // The write reports failure and the existing library file keeps its old contents.
  EXPECT_FALSE(app::write_library(state->data_dir, {{"w", app::LocalVideo{"/y.mp4", 2}}}));
  EXPECT_EQ(read_file(library_file()), old);
}

TEST_F(Files, LocalVideosAnswersOnlyUnchangedFiles) {
  write_file(dir / "kept.mp4", "kept");
  write_file(dir / "edited.mp4", "edited");
  write_file(dir / "deleted.mp4", "deleted");
  fs::create_directories(dir / "folder.mp4");
  // The library file is outside input: a regular file that is no video is never admitted.
  write_file(dir / "secret.txt", "token");
  write_file(dir / "no-extension", "token");
  // Each recorded size matches the contents written above, e.g. kept.mp4 holds 4 bytes; edited.mp4
  // was 6 bytes and becomes 11 below, so its size no longer matches.
  state->library = {
      {"kept", {(dir / "kept.mp4").string(), 4}},       {"edited", {(dir / "edited.mp4").string(), 6}},
      {"deleted", {(dir / "deleted.mp4").string(), 7}}, {"folder", {(dir / "folder.mp4").string(), 0}},
      {"secret", {(dir / "secret.txt").string(), 5}},   {"bare", {(dir / "no-extension").string(), 5}}};
  // The file on disk is saved first so the test can show that answering never rewrites it.
  ASSERT_TRUE(app::write_library(state->data_dir, state->library));
  const std::string on_disk = read_file(library_file());
  write_file(dir / "edited.mp4", "edited more");
  fs::remove(dir / "deleted.mp4");

  // Files in the library are not in the asset scope until local_videos admits them.
  EXPECT_FALSE(t.app->asset_scope().allowed(dir / "kept.mp4"));
  // Only an entry whose path is still a regular video file of the recorded size is answered, as id
  // to path, and only answered paths join the scope.
  const auto answer = app::local_videos(*t.app);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), Json({{"kept", (dir / "kept.mp4").string()}}).dump());
  EXPECT_TRUE(t.app->asset_scope().allowed(dir / "kept.mp4"));
  EXPECT_FALSE(t.app->asset_scope().allowed(dir / "edited.mp4"));
  EXPECT_FALSE(t.app->asset_scope().allowed(dir / "secret.txt"));
  EXPECT_FALSE(t.app->asset_scope().allowed(dir / "no-extension"));
  // Entries that were not answered stay in memory and on disk; nothing is pruned.
  EXPECT_EQ(state->library.size(), 6u);
  EXPECT_EQ(read_file(library_file()), on_disk);
}

TEST_F(Files, RevealOpensOnlyAnExistingParentFolder) {
  write_file(dir / "a.mp4", "a");
  // The file itself need not exist, a trailing slash makes the folder above the parent, and a
  // parent that is a file, is missing, or a root, empty or relative path opens nothing.
  const struct {
    std::string path;
    std::optional<std::string> opened;
  } cases[] = {
      {(dir / "a.mp4").string(), dir.string()},
      {(dir / "not-yet.mp4").string(), dir.string()},
      {dir.string() + "/", dir.parent_path().string()},
      {(dir / "a.mp4" / "inside").string(), std::nullopt},  // the parent is a file
      {(dir / "none" / "x.mp4").string(), std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"relative.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    const size_t before = opened().size();
    // The answer is null in every case, so the page cannot tell whether a folder was opened.
    EXPECT_EQ(app::reveal_file(*t.app, c.path)->dump(), "null") << c.path;
    const auto now = opened();
    if (c.opened) {
      ASSERT_EQ(now.size(), before + 1) << c.path;
      EXPECT_EQ(now.back(), *c.opened) << c.path;
    } else {
      EXPECT_EQ(now.size(), before) << c.path;
    }
  }
}

// Drops go through the tracker the GTK backend feeds, then the window's drag handler.
class Drops : public Files {
 protected:
  // Each event the tracker produces goes straight to the app's drag handler, the same route the
  // GTK backend uses.
  shell::FileDragTracker tracker{[this](const shell::FileDragEvent& e) { app::on_file_drag(*t.app, e); }};
  // Joins each event and payload with a space so a whole sequence compares as one vector.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events()) out.push_back(event + " " + payload);
    return out;
  }
};

TEST_F(Drops, DragThatLeavesGivesOverThenNotOver) {
  // Every motion is passed on as over true, so two motions give two events.
  tracker.motion();
  tracker.motion();
  // The ticket from leave is flushed at once, so the window is told over false.
  tracker.flush_left(tracker.leave());
  EXPECT_EQ(names(), (std::vector<std::string>{"drag-state {\"over\":true}", "drag-state {\"over\":true}",
                                               "drag-state {\"over\":false}"}));
}

TEST_F(Drops, LeaveBeforeDropIsNotTold) {
  write_file(dir / "clip.mov", "movie");
  write_file(dir / "notes.txt", "text");
  tracker.motion();
  // The ticket from this leave is still pending when the drop arrives.
  const uint64_t ticket = tracker.leave();  // GTK's leave just before the drop
  LogLines log;
  tracker.drop({dir / "clip.mov", dir / "notes.txt"});
  tracker.flush_left(ticket);  // too late: the drop came first

  const auto got = events();
  // Three events: over true, then the drop's own over false, then the dropped list; the stale
  // flush adds nothing.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first + got[0].second, "drag-state{\"over\":true}");
  EXPECT_EQ(got[1].first + got[1].second, "drag-state{\"over\":false}");
  EXPECT_EQ(got[2].first, "files-dropped");
  const Json dropped = Json::parse(got[2].second);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["type"], "video/quicktime");
  EXPECT_EQ(dropped[0]["name"], "clip.mov");
  // The log counts every dropped path and, separately, how many were admitted as videos.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[files] dropped 2 path(s), 1 video(s)"});
}

TEST_F(Drops, PathsArrivingAfterTheLeavePauseAreStillADrop) {
  write_file(dir / "clip.mp4", "movie");
  tracker.motion();
  const uint64_t ticket = tracker.leave();  // GTK's leave just before the drop
  // drop_started marks the drop as under way, so the flush that follows does not end it before the
  // paths arrive.
  tracker.drop_started();
  tracker.flush_left(ticket);  // the dragging program is slow to hand over the paths
  tracker.drop({dir / "clip.mp4"});

  const auto got = events();
  // Still exactly one over false, followed by the dropped list with the one video.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first + got[0].second, "drag-state{\"over\":true}");
  EXPECT_EQ(got[1].first + got[1].second, "drag-state{\"over\":false}");
  EXPECT_EQ(got[2].first, "files-dropped");
  EXPECT_EQ(Json::parse(got[2].second).size(), 1u);
}

TEST_F(Drops, LeaveThenComingBackStaysOver) {
  tracker.motion();
  const uint64_t ticket = tracker.leave();
  // A motion after the leave means the pointer came back, so that leave's ticket must not end the
  // drag.
  tracker.motion();  // back over the window before the leave was told
  tracker.flush_left(ticket);
  for (const auto& [event, payload] : events()) EXPECT_EQ(payload, "{\"over\":true}");
  EXPECT_TRUE(tracker.over());
  // A fresh leave flushed at once still gives over false.
  tracker.flush_left(tracker.leave());
  EXPECT_EQ(events().back().second, "{\"over\":false}");
}

// A drop's steps, events and log line together, in the order they happen: "drag-state"
// false, then the line under "files", then "files-dropped".
TEST_F(Drops, DropStepsComeInOrder) {
  class Ordered : public DialogPlatform {
   public:
    using DialogPlatform::DialogPlatform;
    // Catches up on log lines first, so lines written before this event land ahead of it in steps;
    // only drag-state keeps its payload in the step text.
    void emit(std::string_view event, const std::string& payload) override {
      catch_up();
      steps.push_back(event == "drag-state" ? std::string(event) + " " + payload : std::string(event));
      DialogPlatform::emit(event, payload);
    }
    // The log lines written since the last step.
    void catch_up() {
      // seen counts lines already moved into steps, so each log line is added only once.
      const auto lines = log.lines();
      for (size_t i = seen; i < lines.size(); ++i) steps.push_back(lines[i]);
      seen = lines.size();
    }
    LogLines log;
    size_t seen = 0;
    std::vector<std::string> steps;
  };
  // Replaces the fixture's platform for this test; events still reach the shared record through
  // the base class.
  auto owned = std::make_unique<Ordered>(t.shared);
  Ordered* ordered = owned.get();
  t.app->set_platform(std::move(owned));
  write_file(dir / "clip.mov", "movie");
  tracker.motion();
  tracker.drop({dir / "clip.mov"});
  // A last catch-up picks up any log lines written after the final event.
  ordered->catch_up();
  EXPECT_EQ(ordered->steps,
            (std::vector<std::string>{"drag-state {\"over\":true}", "drag-state {\"over\":false}",
                                      "[files] dropped 1 path(s), 1 video(s)", "files-dropped"}));
}

TEST_F(Drops, FolderOrTextOnlyGivesAnEmptyList) {
  // A folder named like a video counts as a dropped path but not as a video.
  fs::create_directories(dir / "folder.mp4");
  tracker.motion();
  LogLines log;
  tracker.drop({dir / "folder.mp4"});
  // The drop is still reported, with an empty list, so the page can end its drag state.
  EXPECT_EQ(events().back(), (std::pair<std::string, std::string>{"files-dropped", "[]"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[files] dropped 1 path(s), 0 video(s)"});
}

TEST_F(Drops, SameVideoTwiceGivesTwoRecords) {
  write_file(dir / "a.mp4", "a");
  tracker.motion();
  // The same path dropped twice is registered twice, giving two records with different ids and two
  // map entries.
  tracker.drop({dir / "a.mp4", dir / "a.mp4"});
  const Json dropped = Json::parse(events().back().second);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_NE(dropped[0]["id"], dropped[1]["id"]);
  std::lock_guard lock(state->files_mutex);
  EXPECT_EQ(state->files.size(), 2u);
}

}  // namespace
