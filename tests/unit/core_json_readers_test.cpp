// Every reader of JSON from outside above the shell (the session file, the local library file,
// the sign-in answer, the update feed) refuses what the strict reader refuses: a NUL byte with
// anything after it, a repeated key, too deep a nesting. The command channel and Claude
// Desktop's configuration show the same in their own tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "auth/sign_in.h"
#include "core/files.h"
#include "core/secrets.h"
#include "core/session.h"
#include "diagnostics_support.h"
#include "shell/json.h"
#include "standin.h"
#include "strict_json_support.h"
#include "updates/feed.h"

namespace {

using testing_support::strict_json_cases;

const std::string kToken = "vlm_" + std::string(43, 'A');

TEST(StrictJsonReaders, SessionLibraryAndFeed) {
  const std::string session = R"({"token":")" + kToken + R"(","expires_at":)" +
                              std::to_string(auth::now_secs() + 3600) + R"(,"user_id":"u")";
  testing_support::TempDir t;
  const auto library = [&](const std::string& text) {
    testing_support::spit(t.path / "local-videos.json", text);
    return app::read_library(t.path).size() == 1;
  };
  const auto feed = [](const std::string& text) {
    const auto answer = updates::read_feed_answer(200, text, "0.1.12");
    return answer.has_value() && answer->has_value();
  };
  // Each reader accepts `before + after`, where `before` ends inside an object `depth` levels
  // down, after a member.
  const struct {
    const char* name;
    std::string before, after;
    size_t depth;
    std::function<bool(const std::string&)> reads;
  } readers[] = {
      {"session.json", session, "}", 1,
       [](const std::string& text) { return auth::parse_session(text).has_value(); }},
      {"local-videos.json", R"({"v1":{"path":"/a.mp4","size":3)", "}}", 2, library},
      {"the update feed",
       R"({"version":"0.1.13","url":"https://h/api/desktop/download?v=1","signature":"c2ln")", "}", 1, feed},
  };
  for (const auto& reader : readers)
    for (const auto& c : strict_json_cases(reader.before, reader.after, reader.depth))
      EXPECT_EQ(reader.reads(c.text), c.read) << reader.name << ": " << c.name;
}

TEST(StrictJsonReaders, SignInAnswer) {
  auto& s = testing_support::Standin::get();
  const std::string before = R"({"access_token":")" + kToken + R"(","expires_in":3600,"user_id":"u")";
  for (const auto& c : strict_json_cases(before, "}", 1)) {
    s.reset();
    s.script(shell::Json{{"path", "/api/desktop/token"}, {"status", 200}, {"body", c.text}});
    const auto result = auth::exchange_code(s.service(), std::string(43, 'c'), "http://127.0.0.1:1/callback",
                                            std::string(43, 'v'));
    if (c.read) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      EXPECT_EQ(result, std::unexpected(std::string("Invalid Velmora response"))) << c.name;
    }
  }
}

}  // namespace
