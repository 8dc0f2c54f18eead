// Uploads to cloud storage against the stand-in's storage endpoint: what arrives, progress,
// refused targets and types, storage refusals, broken connections and cancellation.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "app_support.h"
#include "core/app_state.h"
#include "core/files.h"
#include "fake_platform.h"
#include "local/upload.h"
#include "log_lines.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::LogLines;
using testing_support::Standin;
using Clock = std::chrono::steady_clock;

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string random_bytes(size_t n) {
  std::mt19937_64 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(UploadTypes, ContentTypeRule) {
  const struct {
    std::string type;
    bool allowed;
  } cases[] = {
      {"video/", true},
      {"video/mp4", true},
      {"video/x-matroska", true},
      {"video/vnd.dlna.mpeg-tts+x", true},
      {"video/" + std::string(58, 'a'), true},  // 64 bytes
      {"video/" + std::string(59, 'a'), false},
      {"video", false},
      {"Video/mp4", false},
      {"VIDEO/MP4", false},
      {"video/mp4; codecs=avc1", false},
      {"video/mp4;codecs=avc1", false},
      {"audio/mp4", false},
      {"application/octet-stream", false},
      {"video/mp4\r\nX-Evil: 1", false},
      {"video/mp\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::allowed_content_type(c.type), c.allowed) << c.type;
}

class Uploads : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::log_file();
    s.reset();
    state = testing_support::manage_app_state(t);
    storage = app::Storage{"s3.velmora.localhost", s.ca_pem()};
  }

  std::string target(const std::string& key) const {
    return "https://bucket.s3.velmora.localhost:" + std::to_string(s.port()) + "/uploads/" + key +
           "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=3600&X-Amz-Signature=0123abcd";
  }

  app::PickedFile video(const std::string& name, const std::string& bytes) {
    const fs::path path = t.root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    auto file = app::register_file(*t.app, path);
    if (!file) throw std::runtime_error("not admitted: " + name);
    return *file;
  }

  struct Sent {
    shell::CommandResult result;
    std::vector<uint64_t> progress;
  };
  Sent send(const app::PickedFile& file, const std::string& url, const std::string& type = "video/mp4") {
    auto sink = std::make_shared<testing_support::RecordingSink>();
    shell::Channel channel(7, sink);
    Sent out{app::upload_file(*t.app, storage, file.id, url, type, channel), {}};
    std::lock_guard lock(sink->mutex);
    for (const auto& m : sink->messages) out.progress.push_back(std::stoull(m.json));
    return out;
  }

  Json stored() { return s.control("GET", "/__standin/storage"); }

  Standin& s = Standin::get();
  testing_support::TestApp t;
  std::shared_ptr<app::AppState> state;
  app::Storage storage;
};

TEST_F(Uploads, MillionBytesArriveIdentical) {
  const std::string bytes = random_bytes(1'000'000);
  const auto file = video("clip.mp4", bytes);
  LogLines log;
  const auto start = Clock::now();
  const auto sent = send(file, target("clip-1"));
  const auto took = Clock::now() - start;
  ASSERT_TRUE(sent.result) << sent.result.error();
  EXPECT_EQ(sent.result->dump(), "null");

  const Json objects = stored();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["key"], "clip-1");
  EXPECT_EQ(objects[0]["size"], 1'000'000);
  EXPECT_EQ(objects[0]["sha256"], sha256_hex(bytes));
  EXPECT_EQ(objects[0]["contentType"], "video/mp4");
  EXPECT_EQ(objects[0]["contentLength"], "1000000");
  EXPECT_EQ(objects[0]["userAgent"], "VelmoraDesktop/0.1.12");
  const auto requests = s.requests_to("/uploads/");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_FALSE(requests[0]["headers"].contains("expect"));
  EXPECT_FALSE(requests[0]["headers"].contains("transfer-encoding"));

  // Monotonic, throttled, ending with the size at hand-over and once more after the answer.
  ASSERT_GE(sent.progress.size(), 2u);
  for (size_t i = 1; i < sent.progress.size(); ++i) EXPECT_LE(sent.progress[i - 1], sent.progress[i]);
  EXPECT_EQ(sent.progress[sent.progress.size() - 1], 1'000'000u);
  EXPECT_EQ(sent.progress[sent.progress.size() - 2], 1'000'000u);
  const auto windows = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 120;
  EXPECT_LE(sent.progress.size(), static_cast<size_t>(windows) + 3);

  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[upload] start " + file.path + " (1000000 bytes, video/mp4)",
                                      "[upload] done clip.mp4"}));
  std::lock_guard lock(state->uploads_mutex);
  EXPECT_TRUE(state->uploads.empty());
}

TEST_F(Uploads, EmptyFileSendsZeroLengthAndOneProgressMessage) {
  const auto file = video("empty.webm", "");
  const auto sent = send(file, target("empty"), "video/webm");
  ASSERT_TRUE(sent.result) << sent.result.error();
  EXPECT_EQ(sent.progress, std::vector<uint64_t>{0});
  const Json objects = stored();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["size"], 0);
  EXPECT_EQ(objects[0]["contentLength"], "0");
  EXPECT_EQ(objects[0]["contentType"], "video/webm");
}

TEST_F(Uploads, LengthIsTheSizeWhenOpenedNotWhenRegistered) {
  auto file = video("grown.mp4", "short");
  std::ofstream(file.path, std::ios::binary) << "a little longer now";
  const auto sent = send(file, target("grown"));
  ASSERT_TRUE(sent.result) << sent.result.error();
  EXPECT_EQ(stored()[0]["size"], 19);
  EXPECT_EQ(sent.progress.back(), 19u);
}

TEST_F(Uploads, RefusalsBeforeAnyConnection) {
  const auto file = video("a.mp4", "abc");
  const std::string port = std::to_string(s.port());
  const struct {
    std::string file_id, url, type, error;
  } cases[] = {
      {file.id, "http://bucket.s3.velmora.localhost:" + port + "/uploads/x?X-Amz-Signature=1", "video/mp4",
       "Upload target not allowed"},
      {file.id, "https://www.velmora.localhost:" + port + "/uploads/x?X-Amz-Signature=1", "video/mp4",
       "Upload target not allowed"},
      {file.id, "https://s3.velmora.localhost:" + port + "/uploads/x", "video/mp4",
       "Upload target not allowed"},
      {file.id, "no url at all", "video/mp4", "Upload target not allowed"},
      {file.id, target("x"), "Video/mp4", "Upload target not allowed"},
      {file.id, target("x"), "video/mp4; codecs=avc1", "Upload target not allowed"},
      {"unknown-id", target("x"), "video/mp4", "Attach the video again."},
  };
  LogLines log;
  for (const auto& c : cases) {
    auto sink = std::make_shared<testing_support::RecordingSink>();
    const auto result = app::upload_file(*t.app, storage, c.file_id, c.url, c.type, shell::Channel(1, sink));
    EXPECT_EQ(result, std::unexpected(c.error)) << c.url << " " << c.type;
    EXPECT_TRUE(sink->messages.empty());
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(s.requests_to("/uploads/").empty());
}

TEST_F(Uploads, StorageAnswersAndBrokenConnections) {
  const auto file = video("clip.mkv", random_bytes(300'000));
  const struct {
    Json rule;
    std::string error;
  } cases[] = {
      {{{"path", "/uploads/r403"}, {"prefix", true}, {"status", 403}, {"body", "<Error/>"}},
       "Upload failed (403). Please try again."},
      {{{"path", "/uploads/r307"},
        {"prefix", true},
        {"status", 307},
        {"headers", {{"location", target("elsewhere")}}}},
       "Upload failed (307). Please try again."},
      {{{"path", "/uploads/r500"}, {"prefix", true}, {"status", 500}},
       "Upload failed (500). Please try again."},
      {{{"path", "/uploads/cut"}, {"prefix", true}, {"action", "destroy"}},
       "The upload was interrupted. Check your connection and try again."},
  };
  for (const auto& c : cases) {
    s.script(c.rule);
    LogLines log;
    const auto sent = send(file, target(c.rule["path"].get<std::string>().substr(9)), "video/x-matroska");
    EXPECT_EQ(sent.result, std::unexpected(c.error)) << c.rule.dump();
    EXPECT_EQ(log.lines().back(), "[upload] failed clip.mkv: " + c.error);
    if (!sent.progress.empty()) {
      EXPECT_LE(sent.progress.back(), 300'000u);
    }
  }
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(s.requests_to("/uploads/elsewhere").empty()) << "a redirect is not followed";
}

// The answer time-out counts from the moment the body has been sent, not from when its last
// chunk was handed to the connection: a slow uplink still has it in its buffers then.
TEST_F(Uploads, AnswerTimeOutStartsOnceTheBodyHasBeenSent) {
  storage.answer_timeout = std::chrono::milliseconds(1000);
  const auto file = video("slow.mp4", random_bytes(1 << 20));
  s.config(Json{{"storageReadPauseMs", 3000}});
  const auto slow = send(file, target("slow"));
  EXPECT_TRUE(slow.result) << slow.result.error();
  EXPECT_EQ(stored().size(), 1u);

  // Storage that takes the whole body but never answers fails after the time-out.
  s.reset();
  s.script({{"path", "/uploads/silent"}, {"prefix", true}, {"action", "stall"}});
  LogLines log;
  const auto silent = send(file, target("silent"));
  const std::string interrupted = "The upload was interrupted. Check your connection and try again.";
  EXPECT_EQ(silent.result, std::unexpected(interrupted));
  EXPECT_EQ(log.lines().back(), "[upload] failed slow.mp4: " + interrupted);
  EXPECT_EQ(silent.progress.back(), uint64_t{1} << 20) << "the whole body went out first";
}

// Storage that reads nothing for a while: the connection takes what its buffers hold and then
// nothing more. What it took is reported then, not only when storage reads again.
TEST_F(Uploads, ProgressOfBufferedBytesArrivesWhileStorageReadsNothing) {
  constexpr uint64_t kSize = uint64_t{32} << 20;
  const auto file = video("buffered.mp4", random_bytes(kSize));
  constexpr auto kPause = std::chrono::milliseconds(4000);
  s.config(Json{{"storageReadPauseMs", kPause.count()}});
  struct Timed : testing_support::RecordingSink {
    Clock::time_point start = Clock::now();
    std::vector<std::pair<Clock::duration, uint64_t>> seen;
    void deliver(uint64_t c, uint64_t i, const std::string& json) override {
      RecordingSink::deliver(c, i, json);
      std::lock_guard lock(mutex);
      seen.emplace_back(Clock::now() - start, std::stoull(json));
    }
  };
  auto sink = std::make_shared<Timed>();
  const auto result =
      app::upload_file(*t.app, storage, file.id, target("buffered"), "video/mp4", shell::Channel(5, sink));
  ASSERT_TRUE(result) << result.error();
  std::lock_guard lock(sink->mutex);
  ASSERT_FALSE(sink->seen.empty());
  const auto [first_at, first_count] = sink->seen.front();
  EXPECT_GT(first_count, 0u);
  EXPECT_LT(first_count, kSize) << "the buffers took the whole file";
  // Half the pause is far more than the 120 ms rule needs, and far less than the pause.
  EXPECT_LT(first_at, kPause / 2) << "the first count came only when storage read again";
  EXPECT_EQ(sink->seen.back().second, kSize);
}

TEST_F(Uploads, MovedOrRemovedFile) {
  const auto file = video("gone.mp4", "bytes");
  fs::remove(file.path);
  LogLines log;
  const auto sent = send(file, target("gone"));
  EXPECT_EQ(sent.result, std::unexpected(std::string("The video file can't be read. Was it moved?")));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[upload] start " + file.path + " (5 bytes, video/mp4)",
                             "[upload] failed gone.mp4: The video file can't be read. Was it moved?"}));
  EXPECT_TRUE(s.requests_to("/uploads/").empty());
}

TEST_F(Uploads, CancelAfterFirstProgressEndsWithinASecond) {
  const auto file = video("long.mp4", random_bytes(1'000'000));
  s.script({{"path", "/uploads/stalled"}, {"prefix", true}, {"action", "stall"}});

  auto first = std::make_shared<std::promise<void>>();
  struct FirstMessage : testing_support::RecordingSink {
    std::shared_ptr<std::promise<void>> first;
    bool told = false;
    void deliver(uint64_t c, uint64_t i, const std::string& json) override {
      RecordingSink::deliver(c, i, json);
      if (!told) first->set_value();
      told = true;
    }
  };
  auto sink = std::make_shared<FirstMessage>();
  sink->first = first;
  LogLines log;
  auto running = std::async(std::launch::async, [&] {
    return app::upload_file(*t.app, storage, file.id, target("stalled"), "video/mp4",
                            shell::Channel(3, sink));
  });
  ASSERT_EQ(first->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(app::cancel_upload(*t.app, file.id)->dump(), "null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
  EXPECT_EQ(running.get(), std::unexpected(std::string("aborted")));
  EXPECT_EQ(log.lines().back(), "[upload] failed long.mp4: aborted");
  std::lock_guard lock(state->uploads_mutex);
  EXPECT_TRUE(state->uploads.empty());
}

TEST_F(Uploads, CancelBeforeTheUploadRegistersStillCancelsIt) {
  const auto file = video("early.mp4", random_bytes(1000));
  s.script({{"path", "/uploads/early"}, {"prefix", true}, {"action", "stall"}});
  EXPECT_EQ(app::cancel_upload(*t.app, file.id)->dump(), "null");
  const auto start = Clock::now();
  const auto sent = send(file, target("early"));
  EXPECT_EQ(sent.result, std::unexpected(std::string("aborted")));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  // It was used up: the next upload of the file goes through.
  s.reset();
  const auto again = send(file, target("early-again"));
  EXPECT_TRUE(again.result) << again.result.error();
}

// A cancel that comes just after the file's upload ended (it crossed the answer) is late: a
// retry of the same file soon after uploads.
TEST_F(Uploads, LateCancelLeavesTheRetryAlone) {
  const auto file = video("retry.mp4", random_bytes(1000));
  for (const char* ending : {"done", "failed"}) {
    SCOPED_TRACE(ending);
    s.reset();
    if (std::string_view(ending) == "failed")
      s.script({{"path", "/uploads/first"}, {"prefix", true}, {"status", 500}, {"body", "no"}, {"times", 1}});
    const auto first = send(file, target("first"));
    EXPECT_EQ(first.result.has_value(), std::string_view(ending) == "done");
    EXPECT_EQ(app::cancel_upload(*t.app, file.id)->dump(), "null");
    const auto retry = send(file, target("retry"));
    EXPECT_TRUE(retry.result) << retry.result.error();
    EXPECT_EQ(s.requests_to("/uploads/retry").size(), 1u);
  }
}

// An upload refused before it registered has ended too: a cancel that comes after it (or
// before it, crossing it) leaves nothing that would abort the retry.
TEST_F(Uploads, CancelAroundARefusedUploadLeavesTheRetryAlone) {
  const std::string port = std::to_string(s.port());
  const struct {
    std::string label, url, type, error;
  } refusals[] = {
      {"target", "https://www.velmora.localhost:" + port + "/uploads/x", "video/mp4",
       "Upload target not allowed"},
      {"type", target("x"), "Video/mp4", "Upload target not allowed"},
  };
  for (const auto& refusal : refusals) {
    for (const bool cancel_first : {false, true}) {
      SCOPED_TRACE(refusal.label + (cancel_first ? ", cancel first" : ", cancel after"));
      s.reset();
      const auto file =
          video("refused-" + refusal.label + (cancel_first ? "-1" : "-2") + ".mp4", random_bytes(1000));
      if (cancel_first) {
        EXPECT_EQ(app::cancel_upload(*t.app, file.id)->dump(), "null");
      }
      const auto refused = send(file, refusal.url, refusal.type);
      EXPECT_EQ(refused.result, std::unexpected(refusal.error));
      if (!cancel_first) {
        EXPECT_EQ(app::cancel_upload(*t.app, file.id)->dump(), "null");
      }
      const auto retry = send(file, target("retry"));
      EXPECT_TRUE(retry.result) << retry.result.error();
      EXPECT_EQ(s.requests_to("/uploads/retry").size(), 1u);
    }
  }
  // A file the shell no longer knows leaves no mark behind either.
  EXPECT_EQ(send(app::PickedFile{"gone-id"}, target("x")).result,
            std::unexpected(std::string("Attach the video again.")));
  EXPECT_EQ(app::cancel_upload(*t.app, "gone-id")->dump(), "null");
  std::lock_guard lock(state->uploads_mutex);
  EXPECT_TRUE(state->uploads.empty());
}

TEST_F(Uploads, CancelWithoutUploadChangesNothingForOtherFiles) {
  const auto a = video("a.mp4", "aaaa");
  EXPECT_EQ(app::cancel_upload(*t.app, "some-other-id")->dump(), "null");
  const auto sent = send(a, target("a"));
  EXPECT_TRUE(sent.result) << sent.result.error();
}

}  // namespace
