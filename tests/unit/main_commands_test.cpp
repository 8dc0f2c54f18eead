// The command table: its rows, name selection, threads, argument decoding texts, and answers.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "app_support.h"
#include "core/app_state.h"
#include "fake_platform.h"
#include "main/commands.h"
#include "media/media.h"
#include "rtsp/live.h"
#include "rtsp/rtsp.h"
#include "threads_refused.h"
#include "updates/updates.h"

namespace {

using shell::Json;
using testing_support::TestApp;

struct Outcome {
  bool handled = false;
  bool ok = false;
  std::string json;
};

Outcome call(shell::App& app, const std::string& name, shell::Payload payload) {
  auto promise = std::make_shared<std::promise<shell::Responder::Answer>>();
  auto future = promise->get_future();
  shell::Invoke invoke{
      shell::InvokeRequest{name, std::move(payload), {}, "main"},
      shell::Responder([promise](shell::Responder::Answer a) { promise->set_value(std::move(a)); }),
      std::make_shared<testing_support::RecordingSink>()};
  Outcome out;
  out.handled = app::handle(app, invoke);
  if (!out.handled) return out;
  auto answer = future.get();
  out.ok = answer.ok;
  out.json = answer.json;
  return out;
}

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the program puts under management before the loop runs, as main() does.
    testing_support::manage_app_state(t);
    t.app->state().manage(std::make_shared<updates::Updates>());
    t.app->state().manage(std::make_shared<rtsp::RtspState>());
  }
  TestApp t;
};

// The page's interface and the table must name the same commands, each on its thread.
TEST(CommandRows, NamesAndThreadsMatchThePageInterface) {
  using shell::Runs;
  const std::map<std::string, Runs> expected = {
      {"status", Runs::kMain},
      {"sign_in", Runs::kTask},
      {"sign_out", Runs::kTask},
      {"api", Runs::kTask},
      {"pick_videos", Runs::kTask},
      {"upload_file", Runs::kTask},
      {"cancel_upload", Runs::kMain},
      {"local_videos", Runs::kMain},
      {"remember_local_video", Runs::kMain},
      {"save_media", Runs::kTask},
      {"reveal_file", Runs::kMain},
      {"open_external", Runs::kMain},
      {"open_pricing", Runs::kMain},
      {"save_segment", Runs::kTask},
      {"rtsp_start", Runs::kInOrder},
      {"rtsp_stop", Runs::kInOrder},
      {"crash_report_pending", Runs::kTask},
      {"crash_report_preview", Runs::kTask},
      {"crash_report_send", Runs::kTask},
      {"crash_report_dismiss", Runs::kTask},
      {"diag_log", Runs::kTask},
      {"page_loaded", Runs::kTask},
      {"notify", Runs::kMain},
      {"notification_permission", Runs::kMain},
      {"install_update", Runs::kTask},
      {"check_update", Runs::kTask},
      {"install_claude_desktop", Runs::kTask},
  };
  std::map<std::string, Runs> gathered;
  for (const auto& row : app::command_table())
    EXPECT_TRUE(gathered.emplace(std::string(row.name), row.runs).second) << "listed twice: " << row.name;
  EXPECT_EQ(gathered, expected);

  // Every name the page's interface invokes, `invoke<T>('name'` or `.invoke('name'`, is a row.
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/web/src/bridge/nativeBridge.ts");
  ASSERT_TRUE(in) << "the page's interface moved";
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::regex call(R"(\binvoke(?:<[^(]*>)?\(\s*'([a-z_]+)')");
  std::set<std::string> invoked;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    invoked.insert((*it)[1].str());
  for (const char* known : {"status", "local_videos", "save_segment"})
    EXPECT_TRUE(invoked.contains(known)) << "not found in the page's interface: " << known;
  for (const auto& name : invoked) EXPECT_TRUE(expected.contains(name)) << "the page invokes " << name;
}

// A recorded piece may be larger than any body held in memory: its body is written to a file
// in the live folder as it arrives, up to 1 GiB; no other command's is.
TEST_F(CommandTable, OnlyPiecesAreWrittenToAFileAsTheyArrive) {
  const auto place = app::body_file_place(*t.app, "save_segment");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->folder, t.app->cache_dir() / "live");
  EXPECT_EQ(place->prefix, ".live-");
  EXPECT_EQ(place->limit, rtsp::kMaxPiece);
  for (const char* other : {"status", "rtsp_start", "Save_segment"})
    EXPECT_FALSE(app::body_file_place(*t.app, other)) << other;
}

TEST_F(CommandTable, UnknownNamesAreNotHandled) {
  for (const char* name :
       {"Status", "STATUS", "ab", "abcdefghijklmnopqrstuvwx", "", "status ", "plugin:dialog|open"}) {
    EXPECT_FALSE(call(*t.app, name, Json::object()).handled) << name;
  }
}

struct DecodeCase {
  const char* name;
  shell::Payload payload;
  const char* failure;  // nullptr: decoding passes and the body answers
};

TEST_F(CommandTable, ArgumentDecoding) {
  const DecodeCase cases[] = {
      {"notification_permission", Json::object(),
       "invalid args `request` for command `notification_permission`: command "
       "notification_permission missing required key request"},
      {"notification_permission", Json{{"request", "yes"}},
       "invalid args `request` for command `notification_permission`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"api", Json{{"method", "GET"}, {"path", "/api/x"}, {"body", 5}},
       "invalid args `body` for command `api`: invalid type: integer `5`, expected a string"},
      {"api", Json{{"path", "/api/x"}},
       "invalid args `method` for command `api`: command api missing required key method"},
      {"cancel_upload", std::string("raw bytes"),
       "invalid args `fileId` for command `cancel_upload`: command cancel_upload expected a "
       "value for key fileId but the IPC call used a bytes payload"},
      {"upload_file", Json{{"fileId", "f"}, {"url", "u"}, {"contentType", "video/mp4"}, {"onProgress", 7}},
       "invalid args `onProgress` for command `upload_file`: invalid channel reference: expected "
       "a string starting with __CHANNEL__: followed by a channel id"},
      {"remember_local_video", Json{{"videoId", "v"}, {"fileId", nullptr}},
       "invalid args `fileId` for command `remember_local_video`: invalid type: null, expected a "
       "string"},
      // Optional arguments: missing or null is absent; extra keys are ignored.
      {"pick_videos", Json::object(), nullptr},
      {"pick_videos", Json{{"multiple", nullptr}}, nullptr},
      {"api", Json{{"method", "GET"}, {"path", "/api/x"}, {"body", nullptr}}, nullptr},
      {"diag_log", Json{{"tag", "ui"}, {"message", "m"}, {"extra", {1, 2}}}, nullptr},
      {"save_segment", Json{{"x", 1}}, nullptr},
      {"save_segment", std::string("bytes"), nullptr},
  };
  for (const auto& c : cases) {
    const Outcome out = call(*t.app, c.name, c.payload);
    ASSERT_TRUE(out.handled) << c.name;
    if (c.failure) {
      EXPECT_FALSE(out.ok) << c.name;
      EXPECT_EQ(out.json, Json(c.failure).dump()) << c.name;
    } else {
      EXPECT_EQ(out.json.find("invalid args"), std::string::npos) << c.name << ": " << out.json;
    }
  }
}

// A main-thread command has answered, on the calling thread, when the handler returns; a task
// answers from another thread. A raw-bytes payload keeps bodies with arguments from running.
TEST_F(CommandTable, EachCommandAnswersOnItsThread) {
  for (const auto& row : app::command_table()) {
    if (row.name == "sign_in") continue;  // its body would wait for a browser
    auto thread = std::make_shared<std::promise<std::thread::id>>();
    auto answered = thread->get_future();
    shell::Invoke invoke{shell::InvokeRequest{std::string(row.name), std::string("raw"), {}, "main"},
                         shell::Responder([thread](shell::Responder::Answer) {
                           thread->set_value(std::this_thread::get_id());
                         }),
                         std::make_shared<testing_support::RecordingSink>()};
    ASSERT_TRUE(app::handle(*t.app, invoke)) << row.name;
    if (row.runs == shell::Runs::kMain) {
      ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready) << row.name;
      EXPECT_EQ(answered.get(), std::this_thread::get_id()) << row.name;
    } else {
      EXPECT_NE(answered.get(), std::this_thread::get_id()) << row.name;
    }
  }
}

// When the system refuses a thread, a task command is turned away with a sentence and a
// media request with 503; the process goes on. Exits 0 when both held.
[[noreturn]] void turn_away_without_threads() {
  TestApp t;
  testing_support::manage_app_state(t);
  Outcome command;
  std::optional<int> media_status;
  {
    const testing_support::ThreadsRefused refused;
    command = call(*t.app, "check_update", Json::object());
    media::handle(*t.app, shell::SchemeRequest{"GET", "velmora-media://localhost/x", {}, "main"},
                  [&](shell::Response r) { media_status = r.status; });
  }
  const bool turned_away = command.handled && !command.ok &&
                           command.json == Json("Velmora is too busy right now. Please try again.").dump();
  std::_Exit(turned_away && media_status == 503 ? 0 : 1);
}

TEST(CommandTableDeathTest, TasksWithoutAThreadAreTurnedAway) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(turn_away_without_threads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CommandTable, StatusAnswersOrderedRecord) {
  const Outcome out = call(*t.app, "status", Json::object());
  ASSERT_TRUE(out.ok);
  const Json reply = Json::parse(out.json);
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"signed_in", "user_id", "origin", "version", "platform"}));
  EXPECT_EQ(reply["signed_in"], false);
  EXPECT_TRUE(reply["user_id"].is_null());
}

TEST(Channels, MessagesAreNumberedInOrderAndCountedInTheAnswer) {
  auto sink = std::make_shared<testing_support::RecordingSink>();
  shell::Responder::Answer answer;
  shell::Invoke invoke{
      shell::InvokeRequest{"upload_file", Json{{"onProgress", "__CHANNEL__:42"}}, {}, "main"},
      shell::Responder([&](shell::Responder::Answer a) { answer = std::move(a); }), sink};
  auto channel = shell::Args(invoke).channel("onProgress");
  ASSERT_TRUE(channel);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) channel->send(Json(i));
    });
  for (auto& s : senders) s.join();
  invoke.responder.resolve(nullptr);
  channel->send(Json("late"));  // after the answer: numbered, but not counted

  ASSERT_EQ(sink->messages.size(), 201u);
  for (size_t i = 0; i < sink->messages.size(); ++i) {
    EXPECT_EQ(sink->messages[i].index, i);
    EXPECT_EQ(sink->messages[i].channel, 42u);
  }
  ASSERT_EQ(answer.channel_counts.size(), 1u);
  EXPECT_EQ(answer.channel_counts[0], (std::pair<uint64_t, uint64_t>{42, 200}));
}

TEST(Responder, FirstAnswerWinsAndAnUnansweredCallIsRejected) {
  std::vector<shell::Responder::Answer> answers;
  {
    shell::Responder r([&](shell::Responder::Answer a) { answers.push_back(std::move(a)); });
    r.reject("first");
    r.resolve(1);
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, "\"first\"");
  {
    shell::Responder r([&](shell::Responder::Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].ok);
}

}  // namespace
