// `save_media` against the stand-in: the dialog, writing from memory and from storage, and
// failures that must leave an existing file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "app_support.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "media/media.h"
#include "process_log.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::Standin;

// True when each byte at offset i equals i modulo 251. For example, byte 250 holds 250 and byte
// 251 wraps back to 0. An empty string matches.
bool matches_pattern(const std::string& data) {
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] != static_cast<char>(i % 251)) return false;
  return true;
}

// The media lines of this process's log (diagnostics start once per process).
std::vector<std::string> media_lines() { return testing_support::ProcessLog::get().messages(0, "media"); }

// A platform whose save dialog answers with a fixed choice and records what it proposed.
class SavePlatform : public testing_support::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  // Records every suggested name in call order and answers with the preset choice. The default
  // empty choice plays a cancelled dialog.
  std::optional<fs::path> save_file(std::string_view suggested) override {
    proposed.emplace_back(suggested);
    return choice;
  }
  std::optional<fs::path> choice;
  std::vector<std::string> proposed;
};

class SaveMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process log is touched first, so it already exists before any code under test can write
    // a media line that media_lines later reads.
    testing_support::ProcessLog::get();
    s.reset();
    state = testing_support::manage_app_state(t);
    auto owned = std::make_unique<SavePlatform>(t.shared);
    // The app takes ownership of the platform; the fixture keeps only this raw pointer, which
    // stays valid as long as t does.
    platform = owned.get();
    t.app->set_platform(std::move(owned));
    context.service = s.service();
    context.storage_ca_pem = s.ca_pem();
    // Storage addresses must lie under this domain. A redirect to any other host is refused with
    // "Unexpected media location".
    context.storage_domain = "s3.velmora.localhost";
    folder = t.root / "Downloads";
    fs::create_directories(folder);
  }

  // The session expires an hour after now, so it outlives every test here. It is written under
  // session_mutex, the same lock the tests hold when they read it.
  void sign_in() {
    std::lock_guard lock(state->session_mutex);
    state->session = auth::StoredSession{s.issue_token(), auth::now_secs() + 3600, "usr_demo_0001"};
  }

  // Every save in this file goes through this helper, proposing "video.mp4" unless a test names
  // another file.
  std::expected<Json, std::string> save(const std::string& path, const std::string& name = "video.mp4") {
    return media::save_media(*t.app, context, path, name);
  }

  std::vector<std::string> folder_names() { return testing_support::names_in(folder); }

  Standin& s = Standin::get();
  testing_support::TestApp t;
  SavePlatform* platform = nullptr;
  std::shared_ptr<app::AppState> state;
  media::Context context;
  fs::path folder;
};

// Both calls are made signed out, yet the first gets the path sentence rather than the sign-in
// one. So the path is checked before the session, and both checks come before the dialog, the file
// and any log line.
TEST_F(SaveMedia, RefusedPathsAndMissingSessionsFailBeforeTheDialog) {
  platform->choice = folder / "a.mp4";
  auto refused = save("/api/videos/v1/other");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This file can't be downloaded.");
  auto signed_out = save("/api/videos/bytes-10/stream?download=1");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in to Velmora.");
  EXPECT_TRUE(platform->proposed.empty());
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(media_lines().empty());
}

TEST_F(SaveMedia, ACancelledDialogAnswersNullAndWritesNothing) {
  sign_in();
  // The proposed name drops the slash, colon and newline: "a/b:c\n.webm" becomes "abc.webm".
  const auto result = save("/api/videos/bytes-10/stream?download=1", "a/b:c\n.webm");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_null());
  ASSERT_EQ(platform->proposed.size(), 1u);
  EXPECT_EQ(platform->proposed[0], "abc.webm");
  EXPECT_TRUE(folder_names().empty());
  // A cancel returns before the service is asked, so the dialog comes before any request.
  EXPECT_TRUE(s.requests_to("/api/videos/").empty());
  EXPECT_TRUE(media_lines().empty());
}

TEST_F(SaveMedia, AVideoIsStreamedFromStorageIntoTheChosenFile) {
  sign_in();
  // A space and a non-ASCII letter in the name check that such paths are written as given.
  const fs::path target = folder / "Clip é.mp4";
  platform->choice = target;
  const std::string path = "/api/videos/bytes-5000000/stream?download=1";
  // The second round writes over the first round's file. Its size and pattern are checked again,
  // and each round adds one service request.
  for (int round = 1; round <= 2; ++round) {
    const auto result = save(path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(target.string()));
    const std::string written = testing_support::slurp(target);
    EXPECT_EQ(written.size(), 5000000u);
    EXPECT_TRUE(matches_pattern(written));
    // "download=1" always asks the service anew.
    EXPECT_EQ(s.requests_to(path).size(), static_cast<size_t>(round));
  }
  // One storage request is made per round, and the first carried no Range header, so the whole
  // object was asked for.
  const auto storage = s.requests_to("/media-objects/");
  ASSERT_EQ(storage.size(), 2u);
  EXPECT_FALSE(storage[0]["headers"].contains("range"));
  // The file has the usual permissions and nothing else was left in the folder.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // With the common umask 022 this expects 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // A single name in the folder shows that no temporary or partial file was left beside the
  // target.
  EXPECT_EQ(folder_names(), std::vector<std::string>{target.filename().string()});
  EXPECT_TRUE(media_lines().empty());
}

TEST_F(SaveMedia, AClipShownBeforeIsSavedFromMemory) {
  sign_in();
  const std::string clip = "/api/videos/clip?videoId=sample&startSec=0&endSec=4";
  // The clip is resolved once here (one clip request) and stored in state->clips. The saved file
  // must equal the body kept there.
  ASSERT_TRUE(media::resolve(*state, context, clip, *state->token(), true));
  ASSERT_EQ(s.requests_to("/api/videos/clip").size(), 1u);
  platform->choice = folder / "clip.webm";
  const auto result = save(clip);
  ASSERT_TRUE(result) << result.error();
  // The count is still one, so the save used the clip in memory and did not ask the service.
  EXPECT_EQ(s.requests_to("/api/videos/clip").size(), 1u);
  EXPECT_EQ(testing_support::slurp(folder / "clip.webm"), *state->clips.front().body);
}

TEST_F(SaveMedia, FailuresLeaveAnExistingFileAsItWas) {
  sign_in();
  const fs::path target = folder / "keep.mp4";
  const std::string path = "/api/videos/bytes-2000000/stream?download=1";
  const std::string storage = "/media-objects/";
  // In the last two cases the answer is a redirect: one goes to a foreign host, and one points at
  // the right host but has a TAB in its query. Both are refused as an unexpected location.
  const struct {
    const char* what;
    Json config;  // storage switches
    Json rule;    // a scripted answer, or null
    std::string sentence;
  } cases[] = {
      {"storage cut at half", Json{{"storageCutAt", 0.5}}, nullptr, "Download interrupted."},
      {"storage refuses", nullptr, Json{{"path", storage}, {"prefix", true}, {"status", 403}, {"times", 1}},
       "Download failed."},
      {"storage unreachable", nullptr,
       Json{{"path", storage}, {"prefix", true}, {"action", "destroy"}, {"times", 1}},
       "Download failed. Check your connection."},
      {"service unreachable", nullptr, Json{{"path", path}, {"action", "destroy"}, {"times", 1}},
       "Velmora could not be reached"},
      {"service refuses", nullptr, Json{{"path", path}, {"status", 500}, {"body", "{}"}, {"times", 1}},
       "Media request failed (500)"},
      {"redirect elsewhere", nullptr,
       Json{{"path", path},
            {"status", 302},
            {"headers", {{"location", "https://example.invalid/x"}}},
            {"times", 1}},
       "Unexpected media location"},
      {"redirect with a TAB in it", nullptr,
       Json{{"path", path},
            {"status", 302},
            {"headers",
             {{"location", "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) +
                               "/media-objects/bytes-2000000?\tX-Amz-Signature=0"}}},
            {"times", 1}},
       "Unexpected media location"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset s and a new session before applying only its own config or
    // script.
    s.reset();
    sign_in();
    if (!c.config.is_null()) s.config(c.config);
    if (!c.rule.is_null()) s.script(c.rule);
    // The target is rewritten before every case, so each case checks its own failure against a
    // known original.
    testing_support::spit(target, "the original");
    platform->choice = target;
    const auto lines_before = media_lines().size();
    const auto result = save(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.sentence);
    EXPECT_EQ(testing_support::slurp(target), "the original");
    // Only keep.mp4 remains, so a failed download leaves no partial file under another name.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"keep.mp4"});
    const auto lines = media_lines();
    ASSERT_EQ(lines.size(), lines_before + 1);
    // Exactly one line is logged per failure, and it names the path without its query. For
    // example, ".../stream?download=1" is logged as ".../stream".
    EXPECT_EQ(lines.back(), "save failed /api/videos/bytes-2000000/stream: " + c.sentence);
  }
  // Nothing at the chosen place before: nothing after a failure either.
  s.reset();
  sign_in();
  // Storage is cut at half again, this time with nothing at the chosen place beforehand.
  s.config(Json{{"storageCutAt", 0.5}});
  platform->choice = folder / "new.mp4";
  EXPECT_FALSE(save(path));
  EXPECT_FALSE(fs::exists(folder / "new.mp4"));
}

TEST_F(SaveMedia, ADownloadThatGoesSilentIsInterrupted) {
  sign_in();
  // Storage stops sending halfway, and the save must give up after 1.5 s of silence. The 10 s
  // bound shows it did not wait indefinitely.
  context.download_idle_limit = std::chrono::milliseconds(1500);
  s.config(Json{{"storageStallAt", 0.5}});
  platform->choice = folder / "stalled.mp4";
  const auto started = std::chrono::steady_clock::now();
  const auto result = save("/api/videos/bytes-2000000/stream");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download interrupted.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The interrupted file is not left behind.
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(SaveMedia, AnUncreatableFileFailsBeforeTheService) {
  sign_in();
  // The parent folder does not exist, so the file cannot be created. No service request was made,
  // so the file is created before the network is used.
  platform->choice = folder / "missing-folder" / "x.mp4";
  const auto result = save("/api/videos/bytes-10/stream");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Couldn't create the file.");
  EXPECT_TRUE(s.requests_to("/api/videos/").empty());
}

}  // namespace
