// Camera stream sessions: starting ffmpeg (fake ones here, shell scripts that behave like it),
// waiting for the first playlist, the failure sentences, and stopping that kills, collects
// and cleans up. How ffmpeg is found and how its children are started: rtsp_process_test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "command_support.h"
#include "core/app_state.h"
#include "diagnostics_support.h"
#include "fake_platform.h"
#include "log_lines.h"
#include "main/commands.h"
#include "rtsp/process.h"
#include "rtsp/rtsp.h"
#include "rtsp_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::kNewVersion;
using testing_support::kOldVersion;
using testing_support::listener;
using testing_support::process_gone;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::TestApp;
using testing_support::write_file;

// Fake ffmpeg bodies. Every fake answers "-version", notes its pid beside itself, and has the
// playlist path (its last argument) in $last.
constexpr const char* kReady = "sleep 0.3; printf '#EXTM3U\\n' > \"$last\"; exec sleep 600";
// Notes its arguments, and its input list with the list's mode.
constexpr const char* kDumpArgs =
    "printf '%s\\n' \"$@\" > \"$here/args\"; prev=\n"
    "for a; do if [ \"$prev\" = -i ]; then cp \"$a\" \"$here/input\"; stat -c %a \"$a\" > "
    "\"$here/input-mode\"; fi; "
    "prev=$a; done\n"
    "printf '#EXTM3U\\n' > \"$last\"; exec sleep 600";
// Ready only once the test opens the gate beside it named after the camera (its folder).
// Notes "<camera> <pid>" in "cameras" beside it.
constexpr const char* kGated =
    "cam=$(basename \"$(dirname \"$last\")\"); echo \"$cam $$\" >> \"$here/cameras\"\n"
    "while [ ! -e \"$here/gate-$cam\" ]; do sleep 0.02; done; printf '#EXTM3U\\n' > \"$last\"; exec sleep "
    "600";
constexpr const char* kExit3 = "exit 3";
constexpr const char* kSegfault = "kill -SEGV $$";
constexpr const char* kHang = "exec sleep 600";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::string exited_sentence(const std::string& status) {
  return "Couldn't connect to the camera (ffmpeg exited: " + status + "). Check the address and credentials.";
}
const std::string kInTime =
    "Couldn't connect to the camera in time. Check the address, credentials, and that it's reachable on this "
    "network.";

class CameraSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<app::AppState>();
    state->data_dir = t.root / "data";
    t.app->state().manage(state);
    t.app->state().manage(cameras_);
    fs::create_directories(bin_);
  }

  // Options that find only the fake ffmpeg with `body` (installed under `name`).
  rtsp::Options fake(const std::string& body, const std::string& version = kNewVersion,
                     const std::string& name = "ffmpeg") {
    const fs::path dir = bin_ / name;
    fs::create_directories(dir);
    write_file(dir / "ffmpeg",
               "#!/bin/sh\nhere=$(dirname \"$0\")\n"
               "if [ \"$1\" = -version ]; then echo >> \"$here/versions\"; printf '%s' '" +
                   version +
                   "'; exit 0; fi\n"
                   "echo $$ > \"$here/pid\"; echo $$ >> \"$here/pids\"\n"
                   "for last; do :; done\n" +
                   body + "\n");
    rtsp::Options options;
    options.lookup = {{dir / "ffmpeg"}, ""};
    options.deadline = 5s;
    options.poll_interval = 20ms;
    options.install_hint = "(e.g. `get ffmpeg`)";
    return options;
  }
  pid_t fake_pid(const std::string& name = "ffmpeg") { return std::stoi(read_file(bin_ / name / "pid")); }

  std::expected<std::string, std::string> start(const rtsp::Options& options, const std::string& id,
                                                const std::string& url = "rtsp://camera.local/live") {
    return rtsp::start(*t.app, options, id, url);
  }
  bool running(const std::string& id) {
    std::lock_guard lock(cameras_->mutex);
    return cameras_->sessions.contains(id);
  }
  fs::path folder(const std::string& id) { return t.root / "cache" / "rtsp" / id; }

  TestApp t;
  std::shared_ptr<rtsp::RtspState> cameras_ = std::make_shared<rtsp::RtspState>();
  fs::path bin_ = t.root / "bin";
};

TEST_F(CameraSessions, ReadyCameraAnswersItsAddressAndStopsCleanly) {
  const auto answer = start(fake(kReady), "cam-1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "velmora-rtsp://localhost/cam-1/stream.m3u8");
  const pid_t pid = fake_pid();
  EXPECT_TRUE(running("cam-1"));
  EXPECT_EQ(read_file(folder("cam-1") / "stream.m3u8"), "#EXTM3U\n");
  EXPECT_FALSE(process_gone(pid));

  // The page's stop: killed, collected (no zombie left), folder gone; a second stop is a
  // no-op answering null.
  for (int i = 0; i < 2; ++i) {
    const auto stopped = testing_support::run_command(*t.app, "rtsp_stop", {{"cameraId", "cam-1"}});
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(running("cam-1"));
  EXPECT_FALSE(fs::exists(folder("cam-1")));
}

TEST_F(CameraSessions, FfmpegThatEndsOrNeverWritesAPlaylistGivesItsSentence) {
  struct Case {
    const char* body;
    std::string sentence;
  };
  const Case cases[] = {
      {kExit3, exited_sentence("exit status: 3")},
      {kSegfault, exited_sentence("signal: 11 (SIGSEGV)")},
      // A playlist that stays empty is not ready either.
      {"touch \"$last\"; exec sleep 600", kInTime},
      {kHang, kInTime},
  };
  for (const auto& c : cases) {
    auto options = fake(c.body);
    options.deadline = 400ms;
    const auto answer = start(options, "cam-1");
    ASSERT_FALSE(answer) << c.body;
    EXPECT_EQ(answer.error(), c.sentence) << c.body;
    EXPECT_TRUE(process_gone(fake_pid())) << c.body;
    EXPECT_FALSE(running("cam-1")) << c.body;
    EXPECT_FALSE(fs::exists(folder("cam-1"))) << c.body;
  }
}

TEST_F(CameraSessions, CameraIdsAndAddresses) {
  const std::string long_tail(2048 - std::string("rtsp://h/").size(), 'x');
  struct Case {
    std::string id;
    std::string url;
    std::optional<std::string> ffmpeg_gets;  // nothing: refused with `sentence`
    const char* sentence = "";
  };
  const char* kBadAddress = "Enter an rtsp:// (or rtsps://) address.";
  const Case cases[] = {
      {std::string(64, 'a'), "rtsp://h/x", "rtsp://h/x"},
      {"Cam_9-x", "rtsps://h/x", "rtsps://h/x"},
      {std::string(65, 'a'), "rtsp://h/x", std::nullopt, "Invalid camera"},
      {"", "rtsp://h/x", std::nullopt, "Invalid camera"},
      {"cam.1", "rtsp://h/x", std::nullopt, "Invalid camera"},
      {"cam/1", "rtsp://h/x", std::nullopt, "Invalid camera"},
      // Only the scheme is lower-cased; credentials, host and path reach ffmpeg as typed.
      {"c", "RTSP://Admin:P%40ss@Cam.Local:554/Live?Ch=1", "rtsp://Admin:P%40ss@Cam.Local:554/Live?Ch=1"},
      {"c", "RtSpS://h/X", "rtsps://h/X"},
      {"c", "rtsp://", "rtsp://"},
      // Inside the list's quotes a quote is closed, escaped and opened again; nothing else
      // (a backslash, a "#", a blank) means anything there.
      {"c", "rtsp://it's:a\\b #c@h/x'", "rtsp://it'\\''s:a\\b #c@h/x'\\''"},
      {"c", "rtsp://h/" + long_tail, "rtsp://h/" + long_tail},
      {"c", "rtsp://h/" + long_tail + "x", std::nullopt, kBadAddress},
      {"c", "", std::nullopt, kBadAddress},
      {"c", "http://h/x", std::nullopt, kBadAddress},
      {"c", "rtspx://h/x", std::nullopt, kBadAddress},
      {"c", " rtsp://h/x", std::nullopt, kBadAddress},
      {"c", "rtsp://h/x\n", std::nullopt, kBadAddress},
      {"c", "rtsp://h/x\r-y", std::nullopt, kBadAddress},
      {"c", std::string("rtsp://h/x\0y", 12), std::nullopt, kBadAddress},
      {"c", "rtsp://h/x\ty", std::nullopt, kBadAddress},
      {"c", "rtsp://h/x\x7f", std::nullopt, kBadAddress},
  };
  const auto options = fake(kDumpArgs);
  for (const auto& c : cases) {
    fs::remove(bin_ / "ffmpeg" / "args");
    const auto answer = start(options, c.id, c.url);
    if (!c.ffmpeg_gets) {
      ASSERT_FALSE(answer) << c.id << " " << c.url;
      EXPECT_EQ(answer.error(), c.sentence) << c.id << " " << c.url;
      EXPECT_FALSE(fs::exists(bin_ / "ffmpeg" / "args")) << "ffmpeg ran for " << c.url;
      continue;
    }
    ASSERT_TRUE(answer) << c.id << " " << c.url << ": " << answer.error();
    EXPECT_EQ(*answer, "velmora-rtsp://localhost/" + c.id + "/stream.m3u8");
    // The address reaches ffmpeg in a list only this account can read, never on the command
    // line, which every local account can read.
    const std::vector<std::string> expected = {"-protocol_whitelist",
                                               "file,tcp,tls,udp,rtp,rtsp,rtsps",
                                               "-f",
                                               "concat",
                                               "-safe",
                                               "0",
                                               "-i",
                                               (folder(c.id) / "input.ffconcat").string(),
                                               "-an",
                                               "-c:v",
                                               "copy",
                                               "-f",
                                               "hls",
                                               "-hls_time",
                                               "1",
                                               "-hls_list_size",
                                               "6",
                                               "-hls_flags",
                                               "delete_segments+append_list+independent_segments",
                                               "-hls_allow_cache",
                                               "0",
                                               (folder(c.id) / "stream.m3u8").string()};
    EXPECT_EQ(lines_of(read_file(bin_ / "ffmpeg" / "args")), expected);
    EXPECT_EQ(read_file(bin_ / "ffmpeg" / "input"),
              "ffconcat version 1.0\nfile '" + *c.ffmpeg_gets +
                  "'\noption rtsp_transport tcp\noption timeout 8000000\n");
    EXPECT_EQ(read_file(bin_ / "ffmpeg" / "input-mode"), "600\n");
    // Once the camera is ready the list is gone.
    EXPECT_FALSE(fs::exists(folder(c.id) / "input.ffconcat"));
    rtsp::stop(*t.app, c.id);
  }
}

TEST_F(CameraSessions, RefusalsBeforeTheStartLeaveARunningCameraAlone) {
  ASSERT_TRUE(start(fake(kReady, kNewVersion, "good"), "cam-1"));
  const pid_t pid = fake_pid("good");

  auto missing = fake(kReady);
  missing.lookup = {{bin_ / "nowhere" / "ffmpeg", bin_}, "relative/bin:" + (bin_ / "nowhere").string()};
  auto not_executable = fake(kReady, kNewVersion, "plain");
  fs::permissions(bin_ / "plain" / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    rtsp::Options options;
    std::string url;
    std::string sentence;
  };
  const Case cases[] = {
      {"no ffmpeg", missing, "rtsp://h/x",
       "ffmpeg isn't installed on this computer. Install it (e.g. `get ffmpeg`) to connect a camera by its "
       "network address."},
      {"too old", fake(kReady, kOldVersion, "old"), "rtsp://h/x",
       "ffmpeg 5.0 or newer isn't installed on this computer. Install it (e.g. `get ffmpeg`) to connect a "
       "camera by its network address."},
      {"not startable", not_executable, "rtsp://h/x", "Couldn't start ffmpeg: Permission denied"},
      {"bad address", fake(kReady), "ftp://h/x", "Enter an rtsp:// (or rtsps://) address."},
  };
  for (const auto& c : cases) {
    const auto answer = start(c.options, "cam-1", c.url);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.sentence) << c.what;
    EXPECT_TRUE(running("cam-1")) << c.what;
    EXPECT_FALSE(process_gone(pid)) << c.what;
    EXPECT_TRUE(fs::exists(folder("cam-1") / "stream.m3u8")) << c.what;
  }
  EXPECT_FALSE(fs::exists(bin_ / "old" / "pid")) << "an ffmpeg older than 5.0 was started for a camera";
  rtsp::stop(*t.app, "cam-1");
}

TEST_F(CameraSessions, StartingARunningCameraAgainReplacesItsProcess) {
  const auto options = fake(kReady);
  ASSERT_TRUE(start(options, "cam-1"));
  const pid_t first = fake_pid();
  write_file(folder("cam-1") / "stale.ts", "old");
  const auto again = start(options, "cam-1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "velmora-rtsp://localhost/cam-1/stream.m3u8");
  const pid_t second = fake_pid();
  EXPECT_NE(first, second);
  EXPECT_TRUE(process_gone(first));
  EXPECT_FALSE(process_gone(second));
  EXPECT_FALSE(fs::exists(folder("cam-1") / "stale.ts"));
  // ffmpeg was asked its version once, not at every start.
  EXPECT_EQ(read_file(bin_ / "ffmpeg" / "versions"), "\n");
  rtsp::stop(*t.app, "cam-1");
}

TEST_F(CameraSessions, LaterFailuresStopThePreviousSession) {
  ASSERT_TRUE(start(fake(kReady), "cam-1"));
  const pid_t pid = fake_pid();
  // The cameras' folder turns into a file: no working folder can be made.
  fs::remove_all(t.root / "cache" / "rtsp");
  write_file(t.root / "cache" / "rtsp", "");
  const auto answer = start(fake(kReady), "cam-1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't create a working folder");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(running("cam-1"));

  // Without a cache folder at all.
  shell::App no_cache(std::make_unique<testing_support::FakePlatform>(t.shared), t.root / "data", "");
  no_cache.state().manage(std::make_shared<rtsp::RtspState>());
  const auto answer2 = rtsp::start(no_cache, fake(kReady), "cam-1", "rtsp://h/x");
  ASSERT_FALSE(answer2);
  EXPECT_EQ(answer2.error(), "No cache folder");
}

// The input list holds the camera's password: an ffmpeg that cannot be started leaves none.
TEST_F(CameraSessions, AnFfmpegThatCannotStartLeavesNoInputList) {
  const auto options = fake(kReady);
  cameras_->new_enough.emplace(bin_ / "ffmpeg" / "ffmpeg", true);  // known from an earlier start
  fs::permissions(bin_ / "ffmpeg" / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  const auto answer = start(options, "cam-1", "rtsp://user:secret@camera.local/live");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't start ffmpeg: Permission denied");
  EXPECT_FALSE(fs::exists(folder("cam-1")));
}

TEST_F(CameraSessions, StoppingEveryCameraAtExitEndsThemAll) {
  const auto a = fake(kReady, kNewVersion, "a");
  const auto b = fake(kReady, kNewVersion, "b");
  ASSERT_TRUE(start(a, "cam-a"));
  ASSERT_TRUE(start(b, "cam-b"));
  const pid_t pid_a = fake_pid("a");
  const pid_t pid_b = fake_pid("b");
  rtsp::stop_all(*cameras_);
  EXPECT_TRUE(process_gone(pid_a));
  EXPECT_TRUE(process_gone(pid_b));
  EXPECT_FALSE(fs::exists(folder("cam-a")));
  EXPECT_FALSE(fs::exists(folder("cam-b")));
  EXPECT_TRUE(cameras_->sessions.empty());

  // A start still waiting for its camera ends its ffmpeg and adds no session, though the
  // camera becomes ready soon after.
  cameras_->closed = false;
  std::optional<std::expected<std::string, std::string>> answer;
  std::thread starting([&] { answer = start(fake(kReady), "cam-c"); });
  while (!fs::exists(bin_ / "ffmpeg" / "pid")) std::this_thread::sleep_for(10ms);
  rtsp::stop_all(*cameras_);
  starting.join();
  ASSERT_TRUE(answer && !*answer);
  EXPECT_TRUE(process_gone(fake_pid()));
  EXPECT_FALSE(running("cam-c"));
  EXPECT_FALSE(fs::exists(folder("cam-c")));
}

// The page's starts and stops, through the command table: those of one camera queued in the
// order asked and never overlapping, different cameras starting side by side, on threads that
// outlive them, while the caller (the main thread) is free at once.
TEST_F(CameraSessions, EachCamerasStartsAndStopsKeepTheirOrderWhileCamerasStartTogether) {
  cameras_->options = fake(kGated);
  cameras_->options.deadline = 120s;  // a start waits for its gate, however busy the machine
  std::mutex mutex;
  std::vector<std::string> answers;
  std::set<std::thread::id> threads;
  const auto ask = [&](const std::string& name, shell::Json args) {
    const std::string label = name + " " + args["cameraId"].get<std::string>();
    shell::Invoke invoke{shell::InvokeRequest{name, std::move(args), {}, "main"},
                         shell::Responder([&, label](shell::Responder::Answer a) {
                           std::lock_guard lock(mutex);
                           answers.push_back(label + ": " + (a.ok ? "" : "failed ") + a.json);
                           threads.insert(std::this_thread::get_id());
                         }),
                         std::make_shared<testing_support::RecordingSink>()};
    ASSERT_TRUE(app::handle(*t.app, invoke));
  };
  const auto answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size();
  };
  const auto started = [&] { return lines_of(read_file(bin_ / "ffmpeg" / "cameras")); };
  const auto wait_until = [](const auto& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  };
  const std::string url = "rtsp://camera.local/live";
  ask("rtsp_start", {{"cameraId", "cam-1"}, {"url", url}});
  ask("rtsp_stop", {{"cameraId", "cam-1"}});
  ask("rtsp_start", {{"cameraId", "cam-1"}, {"url", url}});
  ask("rtsp_start", {{"cameraId", "cam-2"}, {"url", url}});
  ask("rtsp_stop", {{"cameraId", "cam-1"}});
  EXPECT_EQ(answered(), 0u) << "the caller waited for a camera";

  // cam-2 starts while cam-1's first start still waits for its camera, and answers first.
  wait_until([&] { return started().size() >= 2; });
  ASSERT_EQ(started().size(), 2u) << "cam-2 waited behind cam-1";
  EXPECT_NE(started()[0].substr(0, 6), started()[1].substr(0, 6));
  write_file(bin_ / "ffmpeg" / "gate-cam-2", "");
  wait_until([&] { return answered() >= 1; });
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers,
              std::vector<std::string>{"rtsp_start cam-2: \"velmora-rtsp://localhost/cam-2/stream.m3u8\""});
  }
  EXPECT_TRUE(running("cam-2"));
  EXPECT_FALSE(running("cam-1"));
  EXPECT_EQ(started().size(), 2u) << "cam-1's stop or second start overtook its first start";

  write_file(bin_ / "ffmpeg" / "gate-cam-1", "");
  wait_until([&] { return answered() >= 5; });
  std::lock_guard lock(mutex);
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "rtsp_start cam-2: \"velmora-rtsp://localhost/cam-2/stream.m3u8\"",
                         "rtsp_start cam-1: \"velmora-rtsp://localhost/cam-1/stream.m3u8\"",
                         "rtsp_stop cam-1: null",
                         "rtsp_start cam-1: \"velmora-rtsp://localhost/cam-1/stream.m3u8\"",
                         "rtsp_stop cam-1: null",
                     }));
  EXPECT_GE(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_FALSE(running("cam-1"));
  ASSERT_TRUE(running("cam-2"));
  // Three ffmpegs started, cam-1's second after cam-2's: both of cam-1 ended, cam-2's lives on
  // after its command answered.
  const auto ffmpegs = started();
  ASSERT_EQ(ffmpegs.size(), 3u);
  EXPECT_TRUE(ffmpegs[2].starts_with("cam-1 "));
  for (const auto& line : ffmpegs)
    EXPECT_EQ(process_gone(std::stoi(line.substr(6))), line.starts_with("cam-1 ")) << line;
  rtsp::stop(*t.app, "cam-2");
}

// ffmpeg runs watched: it reaches the camera's host and port and nothing else (where a
// redirect would take the credentials).
TEST_F(CameraSessions, FfmpegReachesOnlyTheCamera) {
  const auto [camera_fd, camera] = listener();
  const auto [other_fd, other] = listener();
  ASSERT_GE(camera_fd, 0);
  ASSERT_GE(other_fd, 0);
  // In ffmpeg's own process (the watch reads the socket from it), as ffmpeg would connect.
  const std::string body = "exec bash -c 'for port in " + std::to_string(camera) + " " +
                           std::to_string(other) +
                           "; do if : 3<>/dev/tcp/127.0.0.1/$port; then echo reached; else echo refused; fi; "
                           "done > \"$1/reach\" 2>/dev/null; printf \"#EXTM3U\\n\" > \"$2\"; exec sleep 600' "
                           "bash \"$here\" \"$last\"";
  const auto answer =
      start(fake(body), "cam-1", "rtsp://user:secret@127.0.0.1:" + std::to_string(camera) + "/live");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(bin_ / "ffmpeg" / "reach"), "reached\nrefused\n");
  rtsp::stop(*t.app, "cam-1");
  ::close(camera_fd);
  ::close(other_fd);
}

}  // namespace
