// Start-up and exit steps: the setup hook builds the application state from the stored files,
// sweeps what earlier runs left, and attaches the drop handler; the exit event records a
// clean exit and stops every camera.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/app_state.h"
#include "core/secrets.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "main/setup.h"
#include "rtsp/rtsp.h"
#include "rtsp_support.h"
#include "shell/builder.h"
#include "shell/web_watchdog.h"
#include "updates/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::lines_of;
using testing_support::mode_of;
using testing_support::slurp;
using testing_support::spit;

// A platform that records which window the drop handler was attached to.
class DragPlatform : public testing_support::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  void on_file_drag(std::string_view window_label, shell::FileDragHandler handler) override {
    attached_to = std::string(window_label);
    attached = static_cast<bool>(handler);
  }
  std::string attached_to;
  bool attached = false;
};

void set_age(const fs::path& path, std::chrono::system_clock::duration age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const timespec times[2] = {at, at};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The log's lines without their times: "[tag] message".
std::vector<std::string> log_lines(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(slurp(data / "diagnostics" / "app.log")))
    out.push_back(line.substr(line.find(" [") + 1));
  return out;
}

TEST(Setup, NoDataFolderFailsTheStart) {
  auto shared = std::make_shared<testing_support::FakePlatform::Shared>();
  shell::App app(std::make_unique<testing_support::FakePlatform>(shared), "", "");
  EXPECT_EQ(app::setup(app), std::unexpected(std::string("No app data folder")));
  EXPECT_FALSE(app.try_get<app::AppState>());
}

// Diagnostics start once per process, so the start and the quit of one run are one case.
TEST(Setup, StartThenQuit) {
  testing_support::TestApp t;
  auto platform = std::make_unique<DragPlatform>(t.shared);
  DragPlatform* drag = platform.get();
  t.app->set_platform(std::move(platform));
  const fs::path data = t.root / "data";
  const fs::path live = t.root / "cache" / "live";

  // What earlier runs left: a session, its leftover temporary file, a library, pieces.
  const std::string token = "vlm_" + std::string(43, 'A');
  const uint64_t expires = auth::now_secs() + 3600;
  const std::string session =
      R"({"token":")" + token + R"(","expires_at":)" + std::to_string(expires) + R"(,"user_id":"usr_1"})";
  spit(data / "session.json", session);
  spit(data / "session.json.Xy12Zz34Ab56.tmp", session);
  spit(data / "local-videos.json", R"({"vid_1":{"path":"/videos/a.mp4","size":3}})");
  ::chmod(data.c_str(), 0755);  // as an earlier version left it
  fs::create_directories(live);
  for (const auto& [name, age] : std::vector<std::pair<std::string, std::chrono::system_clock::duration>>{
           {"live-old.webm", 7 * 24h + 1s}, {"live-recent.webm", 6 * 24h}}) {
    spit(live / name, "x");
    set_age(live / name, age);
  }

  // And what an update killed part-way left beside the program (this test's own executable).
  const fs::path program_file = updates::running_executable();
  std::string left_name(".");  // appended: g++ 12 warns wrongly on "." + std::string
  left_name += program_file.filename().string();
  left_name += ".update-Kil1ed";
  const fs::path update_left = program_file.parent_path() / left_name;
  spit(update_left, "part of a program");

  ASSERT_TRUE(app::setup(*t.app));

  EXPECT_EQ(mode_of(data), 0700u);
  auto* state = t.app->try_get<app::AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, data);
  ASSERT_TRUE(state->session);
  EXPECT_EQ(state->session->token, token);
  EXPECT_EQ(state->session->expires_at, expires);
  EXPECT_EQ(slurp(data / "session.json"), session) << "reading leaves the file alone";
  EXPECT_FALSE(fs::exists(data / "session.json.Xy12Zz34Ab56.tmp"));
  ASSERT_EQ(state->library.size(), 1u);
  EXPECT_EQ(state->library.at("vid_1").path, "/videos/a.mp4");
  // The sweep of old pieces runs on the blocking pool, so it may end a moment after the start.
  for (int i = 0; i < 500 && fs::exists(live / "live-old.webm"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(live / "live-old.webm"));
  for (int i = 0; i < 500 && fs::exists(update_left); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(update_left));
  EXPECT_TRUE(fs::exists(live / "live-recent.webm"));
  EXPECT_TRUE(drag->attached);
  EXPECT_EQ(drag->attached_to, "main");
  EXPECT_TRUE(fs::exists(data / "diagnostics" / "running"));
  const auto started = log_lines(data);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].starts_with("[app] start version 0.1.12 ")) << started[0];

  // Quit: a clean-exit record and every camera stopped; other run events change nothing.
  rtsp::RtspState cameras;
  auto camera = rtsp::Child::spawn("/bin/sleep", {"60"});
  ASSERT_TRUE(camera) << camera.error().text;
  const pid_t pid = camera->pid();
  fs::create_directories(t.root / "cache" / "rtsp" / "cam-1");
  cameras.sessions.emplace("cam-1", rtsp::Session{std::move(*camera), t.root / "cache" / "rtsp" / "cam-1"});
  t.app->state().manage(std::shared_ptr<rtsp::RtspState>(&cameras, [](rtsp::RtspState*) {}));

  app::on_run_event(*t.app, shell::RunEvent::kReady);
  app::on_run_event(*t.app, shell::RunEvent::kExitRequested);
  EXPECT_EQ(log_lines(data).size(), 1u);
  EXPECT_TRUE(fs::exists(data / "diagnostics" / "running"));

  // The watchdog's end of the web content: the line says how long it really went unanswered.
  shell::note_web_content_silence(std::chrono::milliseconds(34'800));
  app::on_run_event(*t.app, shell::RunEvent::kWebContentEnded);
  EXPECT_EQ(log_lines(data).back(),
            "[webview] window content stopped answering for 34 s; ended it to show the page again");

  app::on_run_event(*t.app, shell::RunEvent::kExit);
  EXPECT_EQ(log_lines(data).back(), "[app] quit");
  EXPECT_FALSE(fs::exists(data / "diagnostics" / "running"));
  EXPECT_TRUE(cameras.sessions.empty());
  EXPECT_FALSE(fs::exists(t.root / "cache" / "rtsp" / "cam-1"));
  EXPECT_NE(::kill(pid, 0), 0) << "the camera's process has ended and been collected";

  // An update's restart that failed: the loop resumes, and cameras may start again.
  EXPECT_TRUE(cameras.closed);
  app::on_run_event(*t.app, shell::RunEvent::kResumed);
  EXPECT_FALSE(cameras.closed);
  // cam-1's comeback (it fails: this session has no address) has ended once a later job of its
  // lane runs; `cameras` must outlive it.
  std::promise<void> lane_done;
  auto lane_ended = lane_done.get_future();
  ASSERT_TRUE(t.app->run_in_order("cam-1", [&] { lane_done.set_value(); }));
  lane_ended.wait();
}

// An update's restart that failed after the exit steps had stopped every camera: the cameras
// that ran come back by themselves, each with its id and address, so the page's players find
// their playlists again; a camera the page stopped meanwhile stays stopped.
TEST(Setup, AFailedRestartBringsBackTheCamerasThatRan) {
  testing_support::TestApp t;
  auto cameras = std::make_shared<rtsp::RtspState>();
  const fs::path bin = t.root / "bin";
  fs::create_directories(bin);
  // Notes its camera and the address in its input list, then plays.
  spit(bin / "ffmpeg",
       std::string("#!/bin/sh\nhere=$(dirname \"$0\")\n"
                   "if [ \"$1\" = -version ]; then printf '%s' '") +
           testing_support::kNewVersion +
           "'; exit 0; fi\n"
           "for last; do :; done; cam=$(basename \"$(dirname \"$last\")\")\n"
           "echo \"$cam $(sed -n \"s/^file '\\(.*\\)'$/\\1/p\" \"$8\")\" >> \"$here/started\"\n"
           "printf '#EXTM3U\\n' > \"$last\"; exec sleep 600\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  cameras->options.lookup = {{bin / "ffmpeg"}, ""};
  cameras->options.poll_interval = 20ms;
  t.app->state().manage(cameras);
  const auto pid_of = [&](const std::string& id) -> pid_t {
    std::lock_guard lock(cameras->mutex);
    const auto it = cameras->sessions.find(id);
    return it == cameras->sessions.end() ? 0 : it->second.child.pid();
  };

  const std::string one = "rtsp://user:secret@127.0.0.1:8554/one";
  const std::string two = "rtsp://127.0.0.1:8554/two";
  for (const auto& [id, url] : {std::pair{"cam-1", one}, std::pair{"cam-2", two}, std::pair{"cam-3", two}}) {
    const auto answer = rtsp::start(*t.app, cameras->options, id, url);
    ASSERT_TRUE(answer) << answer.error();
  }
  const pid_t before = pid_of("cam-1");

  app::on_run_event(*t.app, shell::RunEvent::kExit);
  EXPECT_EQ(pid_of("cam-1"), 0);
  EXPECT_TRUE(testing_support::process_gone(before));
  // The page's stop of a camera, run in its turn between the exit steps and the resumption.
  rtsp::stop(*t.app, "cam-3");
  app::on_run_event(*t.app, shell::RunEvent::kResumed);

  for (int i = 0; i < 1000 && (!pid_of("cam-1") || !pid_of("cam-2")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(pid_of("cam-1"), 0) << "cam-1 did not come back";
  ASSERT_NE(pid_of("cam-2"), 0) << "cam-2 did not come back";
  EXPECT_NE(pid_of("cam-1"), before);
  EXPECT_EQ(pid_of("cam-3"), 0);
  EXPECT_TRUE(fs::exists(t.root / "cache" / "rtsp" / "cam-1" / "stream.m3u8"));
  auto started = lines_of(slurp(bin / "started"));
  ASSERT_EQ(started.size(), 5u);
  std::sort(started.begin() + 3, started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"cam-1 " + one, "cam-2 " + two, "cam-3 " + two, "cam-1 " + one,
                                               "cam-2 " + two}));
  rtsp::stop(*t.app, "cam-1");
  rtsp::stop(*t.app, "cam-2");
}

}  // namespace
