// The `api` relay against the stand-in: path checks, the missing session, methods, size
// limits at their edges, failures and the account call that ends the session, with the lines
// each case leaves in the diagnostics log.
#include <gtest/gtest.h>

#include <fstream>

#include "app_support.h"
#include "auth/relay.h"
#include "command_support.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "fake_platform.h"
#include "process_log.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::run_command;
using testing_support::Standin;

class Relay : public ::testing::Test {
 protected:
  // SetUp resets the shared Standin singleton so scripts and recorded requests from earlier cases
  // cannot leak in, builds a managed app state, and marks the log so that api_lines and log.since
  // see only this case's lines.
  void SetUp() override {
    s.reset();
    state = testing_support::manage_app_state(t);
    log_start = log.mark();
  }

  // The "api" lines logged since the case began; none may show the token.
  std::vector<std::string> api_lines() {
    // The token check runs only after a sign-in, and it scans every tag since the mark, not just
    // "api", so the token appearing in any log line fails the case.
    if (token_used) {
      for (const auto& [tag, message] : log.since(log_start))
        EXPECT_EQ(message.find(*token_used), std::string::npos) << message;
    }
    // Only messages tagged "api" are returned, which lets cases compare the relay's log lines
    // exactly.
    return log.messages(log_start, "api");
  }

  // The session is written both to disk and into memory, expiring one hour ahead, so a case can
  // later see whether the relay cleared either copy; token_used arms the leak check in api_lines.
  void sign_in_with(const std::string& token) {
    const auth::StoredSession session{token, auth::now_secs() + 3600, "usr_demo_0001"};
    auth::save_session(state->data_dir, session);
    state->session = session;
    token_used = token;
  }
  // The token comes from Standin, so the service accepts it; sign_in_with with a made-up token
  // gives a session the service refuses.
  void sign_in() { sign_in_with(s.issue_token()); }

  // Calls the relay with its default timeout; the result is a JSON object holding status and body
  // when an answer arrived, or an error string when the relay refused the call or could not get an
  // answer.
  std::expected<Json, std::string> call(const std::string& method, const std::string& path,
                                        const std::optional<std::string>& body = std::nullopt) {
    return auth::relay(*t.app, s.service(), method, path, body);
  }

  // Events are read under the shared mutex; only "auth-required" events whose payload is the JSON
  // text "null" are counted.
  size_t auth_required_events() {
    std::lock_guard lock(t.shared->mutex);
    size_t n = 0;
    for (const auto& [event, payload] : t.shared->events)
      if (event == "auth-required" && payload == "null") ++n;
    return n;
  }

  Standin& s = Standin::get();
  testing_support::ProcessLog& log = testing_support::ProcessLog::get();
  testing_support::TestApp t;
  std::shared_ptr<app::AppState> state;
  uint64_t log_start = 0;
  std::optional<std::string> token_used;
};

using Lines = std::vector<std::string>;

// long_ok is "/api/cameras/" (13 characters) plus 499 'x's, so it has exactly 512 characters; 512
// is allowed and 513 is refused, so the length limit includes 512.
TEST(RelayPaths, AllowList) {
  const std::string long_ok = "/api/cameras/" + std::string(512 - 13, 'x');
  ASSERT_EQ(long_ok.size(), 512u);
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {"/api/cameras/alerts?status=open&limit=50", true},
      {"/api/camerasXYZ", true},
      {"/api/desktop/accounts", true},
      {"/api/desktop/account", true},
      {"/api/dashboard-chats/c_1/messages", true},
      {"/api/dashboard-videos", true},
      {"/api/upload/presign", true},
      {"/api/upload/complete", true},
      {"/api/videos/v1/ask", true},
      {"/api/indexes/i1/search?q=a%20b", true},
      {"/api/stripe/checkout", true},
      {"/api/desktop/events", true},
      {"/api/mcp-tokens/t_1", true},
      {long_ok, true},
      {long_ok + "x", false},
      {"", false},
      {"/api/other", false},
      {"/API/cameras", false},
      {"/api//cameras", false},
      {"/api/cameras//x", false},
      {"/api/videos/../x", false},
      {"/api/videos", false},  // the prefix has a final "/"
      {"/api/indexes", false},
      {"/api/cameras x", false},
      {"/api/cameras#x", false},
      {"/api/cameras+x", false},
      {"/api/cameras/\xc3\xa9", false},
      {"/api/cameras\n", false},
      {"api/cameras", false},
      {"https://evil.invalid/api/cameras", false},
      {"/api/desktop/token", false},
      {"/api/desktop/logout", false},
  };
  // Each path is checked on its own; the streamed path makes a failing case name itself.
  for (const auto& c : cases) EXPECT_EQ(auth::api_path_allowed(c.path), c.allowed) << c.path;
  // api_log_path cuts the path at the first '?', and a path without a query comes back unchanged.
  EXPECT_EQ(auth::api_log_path("/api/cameras/alerts?status=open"), "/api/cameras/alerts");
  EXPECT_EQ(auth::api_log_path("/api/cameras"), "/api/cameras");
}

// The refusals here include the 513-character path ("/api/cameras/" plus 500 'x's). Because they
// hold with and without a session, the path check must run before the session check: an unsigned
// call to a refused path raises no auth-required event.
TEST_F(Relay, RefusedPathsSendNothingWithOrWithoutASession) {
  for (bool signed_in : {false, true}) {
    if (signed_in) sign_in();
    for (const std::string& path :
         std::vector<std::string>{"/api/other", "/api//cameras", "/api/cameras/" + std::string(500, 'x')}) {
      const auto reply = call("GET", path);
      ASSERT_FALSE(reply) << path;
      EXPECT_EQ(reply.error(), "Request not allowed");
    }
  }
  EXPECT_EQ(auth_required_events(), 0u);
  EXPECT_TRUE(s.requests_to("/api/").empty());
  EXPECT_EQ(api_lines(), Lines{});
}

// "get" and "TRACE" also get the 401 here, while a signed-in "get" is refused in
// MethodsAreCheckedExactly. Without a session, the 401 answer therefore comes before the method
// check.
TEST_F(Relay, WithoutASessionAnswers401AndAsksForSignIn) {
  for (const char* method : {"GET", "get", "TRACE"}) {
    const auto reply = call(method, "/api/dashboard-chats");
    ASSERT_TRUE(reply) << method;
    EXPECT_EQ(reply->dump(), "{\"status\":401,\"body\":\"{\\\"error\\\":\\\"Sign in to Velmora.\\\"}\"}");
    // The body is the error JSON as a string of 31 bytes, not a nested object.
    EXPECT_EQ((*reply)["body"].get<std::string>().size(), 31u);
  }
  EXPECT_EQ(auth_required_events(), 3u);

  // A session that has just expired counts as none, and is dropped.
  state->session = auth::StoredSession{s.issue_token(), auth::now_secs(), "u"};
  EXPECT_EQ((*call("GET", "/api/dashboard-chats"))["status"], 401);
  // The relay drops the expired session from memory, and it raises one more auth-required event.
  EXPECT_FALSE(state->session);
  EXPECT_EQ(auth_required_events(), 4u);
  EXPECT_TRUE(s.requests().empty());
  // Nothing at all is logged for a missing or expired session, under any tag.
  EXPECT_TRUE(log.since(log_start).empty());
}

// Signed in, the method must match exactly: lower or mixed case, HEAD, OPTIONS and the empty
// string are refused before anything is sent.
TEST_F(Relay, MethodsAreCheckedExactly) {
  sign_in();
  for (const char* method : {"get", "Post", "HEAD", "OPTIONS", ""}) {
    const auto reply = call(method, "/api/dashboard-chats");
    ASSERT_FALSE(reply) << method;
    EXPECT_EQ(reply.error(), "Method not allowed");
  }
  EXPECT_TRUE(s.requests().empty());
  EXPECT_EQ(api_lines(), Lines{});
}

// A full round trip: create a chat, store a message, then reload it. Each step goes through the
// relay with the Standin-issued token.
TEST_F(Relay, ForwardsTheCallAndReturnsTheAnswer) {
  const std::string token = s.issue_token();
  sign_in_with(token);
  const auto created = call("POST", "/api/dashboard-chats", std::string("{\"title\":\"Dock\"}"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["status"], 200);
  const Json chat = Json::parse((*created)["body"].get<std::string>())["chat"];
  EXPECT_EQ(chat["title"], "Dock");

  const std::string id = chat["id"];
  // id comes from the service's answer, so the PUT and GET reach the chat that was just created.
  const auto put =
      call("PUT", "/api/dashboard-chats/" + id + "/messages",
           std::string(R"({"messages":[{"seq":0,"role":"user","content":{"type":"text","text":"hi"}}]})"));
  EXPECT_EQ((*put)["status"], 200);
  const auto got = call("GET", "/api/dashboard-chats/" + id + "?fresh=1");
  const Json loaded = Json::parse((*got)["body"].get<std::string>())["chat"];
  EXPECT_EQ(loaded["messages"][0]["content"]["text"], "hi");

  // Standin records every request, and the three recorded here are, in order, POST, PUT and GET.
  const auto seen = s.requests_to("/api/dashboard-chats");
  ASSERT_EQ(seen.size(), 3u);
  // The relay adds the bearer token itself; callers never pass it in.
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen[0]["body"], "{\"title\":\"Dock\"}");
  EXPECT_EQ(seen[2]["method"], "GET");
  EXPECT_EQ(seen[2]["path"], "/api/dashboard-chats/" + id + "?fresh=1");
  EXPECT_FALSE(seen[2]["headers"].contains("content-type"));  // no body, no type
  EXPECT_EQ(seen[2]["bodyLength"], 0);
  EXPECT_EQ(api_lines(), Lines{});  // answers below 400 are not logged
}

// Scripted answers cover an empty 204, a 500 with a body, a 302 and a body that is not valid
// UTF-8.
TEST_F(Relay, AnswersOfEveryStatusResolve) {
  sign_in();
  s.script({{"path", "/api/cameras/empty"}, {"status", 204}});
  s.script({{"path", "/api/cameras/broken"}, {"status", 500}, {"body", "{\"error\":\"Boom\"}"}});
  s.script({{"path", "/api/cameras/moved"},
            {"status", 302},
            {"headers", {{"location", "https://x.invalid/"}}},
            {"body", "moved"}});
  s.script({{"path", "/api/cameras/bytes"}, {"bodyBase64", "b2sg/yBlbmQ="}});  // "ok \xff end"
  EXPECT_EQ(call("GET", "/api/cameras/empty")->dump(), "{\"status\":204,\"body\":\"\"}");
  EXPECT_EQ(call("GET", "/api/cameras/broken")->dump(),
            "{\"status\":500,\"body\":\"{\\\"error\\\":\\\"Boom\\\"}\"}");
  // The 302 is handed back as is, with its own body; the relay does not follow the location.
  EXPECT_EQ(call("GET", "/api/cameras/moved")->dump(), "{\"status\":302,\"body\":\"moved\"}");
  // Bytes that are not valid UTF-8 come back as the replacement character U+FFFD, so the body
  // stays a valid JSON string.
  EXPECT_EQ((*call("GET", "/api/cameras/bytes"))["body"], "ok \xef\xbf\xbd end");
  // Statuses other than a refused account call leave the session in place.
  EXPECT_TRUE(state->session);

  // Failed statuses are logged, with the path up to its query.
  s.script({{"path", "/api/cameras/alerts"}, {"status", 404}, {"body", "{}"}});
  EXPECT_EQ((*call("DELETE", "/api/cameras/alerts?status=open&limit=50"))["status"], 404);
  // The query is forwarded unchanged, even though the log line drops it.
  EXPECT_EQ(s.requests().back()["path"], "/api/cameras/alerts?status=open&limit=50");
  // Only the 500 and the 404 were logged; the 204, 302 and 200 answers left no line.
  EXPECT_EQ(api_lines(), (Lines{"GET /api/cameras/broken -> 500", "DELETE /api/cameras/alerts -> 404"}));
}

// A body of exactly kMaxApiRequestBody bytes is sent, and one byte more is refused locally, with
// no request and no log line.
TEST_F(Relay, RequestBodyLimitIsExact) {
  sign_in();
  s.script({{"path", "/api/upload/complete"}, {"status", 200}, {"body", "{}"}});
  const std::string at_limit(auth::kMaxApiRequestBody, 'b');
  const auto sent = call("POST", "/api/upload/complete", at_limit);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["status"], 200);
  const auto over = call("POST", "/api/upload/complete", at_limit + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Request too large");
  const auto seen = s.requests_to("/api/upload/complete");
  ASSERT_EQ(seen.size(), 1u);
  // The recorded length, 12582912 bytes (12 × 1,048,576), pins kMaxApiRequestBody.
  EXPECT_EQ(seen[0]["bodyLength"], 12582912);
  EXPECT_EQ(api_lines(), Lines{});
}

// An answer of 8388608 bytes (8 × 1,048,576) is returned whole, and one byte more fails. This is
// the only size case that writes a log line.
TEST_F(Relay, AnswerBodyLimitIsExact) {
  sign_in();
  s.script({{"path", "/api/dashboard-videos/exact"}, {"bodyBytes", 8388608}});
  s.script({{"path", "/api/dashboard-videos/over"}, {"bodyBytes", 8388609}});
  const auto exact = call("GET", "/api/dashboard-videos/exact");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["body"].get<std::string>().size(), 8388608u);
  const auto over = call("GET", "/api/dashboard-videos/over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The response was too large.");
  EXPECT_EQ(api_lines(), Lines{"GET /api/dashboard-videos/over response over the size limit"});
}

// "cut" sends the head with 500 and then breaks the body, "destroy" closes without any answer, and
// port 1 has no listener. The last two share one user message and differ only in the log.
TEST_F(Relay, BrokenAnswersFail) {
  sign_in();
  s.script({{"path", "/api/cameras/cut"}, {"action", "cut"}, {"status", 500}, {"bodyBytes", 4000}});
  s.script({{"path", "/api/cameras/gone"}, {"action", "destroy"}});
  EXPECT_EQ(call("GET", "/api/cameras/cut").error(), "The response was interrupted.");
  EXPECT_EQ(call("GET", "/api/cameras/gone").error(), "Velmora could not be reached. Check your connection.");
  // A Service value made by hand points the relay at port 1, where nothing listens, so the
  // connection itself fails.
  const auto nobody = auth::relay(*t.app, auth::Service{"https://www.velmora.localhost:1", s.ca_pem()}, "GET",
                                  "/api/cameras", std::nullopt);
  EXPECT_EQ(nobody.error(), "Velmora could not be reached. Check your connection.");
  // Network failures never clear the session.
  EXPECT_TRUE(state->session);
  // A break after the head adds nothing to the status line; no answer names its kind.
  EXPECT_EQ(api_lines(), (Lines{"GET /api/cameras/cut -> 500", "GET /api/cameras/gone unreachable: request",
                                "GET /api/cameras unreachable: connect"}));
}

// The sixth argument caps the wait at one second; "stall" never answers, and the resulting timeout
// is reported like any other unreachable service.
TEST_F(Relay, AServiceThatNeverAnswersTimesOut) {
  sign_in();
  s.script({{"path", "/api/cameras/silent"}, {"action", "stall"}});
  // The overload with a timeout is used directly, because call always takes the default.
  const auto silent =
      auth::relay(*t.app, s.service(), "GET", "/api/cameras/silent", std::nullopt, std::chrono::seconds(1));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Velmora could not be reached. Check your connection.");
  EXPECT_TRUE(state->session);
  EXPECT_EQ(api_lines(), Lines{"GET /api/cameras/silent unreachable: timeout"});
}

// The token is "vlm_" plus 43 'X's, which the service does not know, so each call that reaches it
// can be refused.
TEST_F(Relay, AccountRefusalEndsTheSession) {
  // Other paths, and the account path with a query, only return the 401.
  sign_in_with("vlm_" + std::string(43, 'X'));  // a token the service does not know
  s.script({{"path", "/api/cameras"}, {"status", 401}, {"body", "{}"}});
  EXPECT_EQ((*call("GET", "/api/cameras"))["status"], 401);
  // With a query, the account path is not treated as the account call, so the 401 only comes back.
  EXPECT_EQ((*call("POST", "/api/desktop/account?x=1", std::string("{}")))["status"], 401);
  // "/api/desktop/accounts" is unscripted, so Standin's own 404 comes back, and it leaves the
  // session alone.
  EXPECT_EQ((*call("POST", "/api/desktop/accounts", std::string("{}")))["status"], 404);
  EXPECT_TRUE(state->session);
  EXPECT_TRUE(fs::exists(state->data_dir / "session.json"));
  EXPECT_EQ(auth_required_events(), 0u);

  // Only a 401 on the exact path "/api/desktop/account" deletes the session from memory and disk
  // and raises exactly one auth-required event.
  const auto refused = call("POST", "/api/desktop/account", std::string("{}"));
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["status"], 401);
  EXPECT_FALSE(state->session);
  EXPECT_FALSE(fs::exists(state->data_dir / "session.json"));
  EXPECT_EQ(auth_required_events(), 1u);
  // All four failed statuses are logged, including the one that ended the session.
  EXPECT_EQ(api_lines(), (Lines{"GET /api/cameras -> 401", "POST /api/desktop/account -> 401",
                                "POST /api/desktop/accounts -> 404", "POST /api/desktop/account -> 401"}));
}

// A token issued by Standin gets the account data that Standin serves: a summary with a prepaid
// balance and the demo user.
TEST_F(Relay, AccountLoadsForAKnownToken) {
  sign_in();
  const auto reply = call("POST", "/api/desktop/account", std::string("{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], 200);
  const Json account = Json::parse((*reply)["body"].get<std::string>());
  EXPECT_TRUE(account["summary"].contains("prepaidBalanceUsd"));
  EXPECT_EQ(account["user"]["email"], "demo@velmora.localhost");
  EXPECT_TRUE(state->session);
}

// The "api" command runs without a session, so it answers 401 itself and uses the same path check
// as auth::relay.
TEST_F(Relay, CommandBodyUsesTheBuiltInServiceAndSameChecks) {
  // Without a session the command answers by itself; nothing reaches any network.
  const auto reply = run_command(*t.app, "api", {{"method", "GET"}, {"path", "/api/dashboard-chats"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], 401);
  EXPECT_EQ(run_command(*t.app, "api", {{"method", "GET"}, {"path", "/api/other"}}).error(),
            "Request not allowed");
}

}  // namespace
