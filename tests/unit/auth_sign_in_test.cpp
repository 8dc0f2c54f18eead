// Browser sign-in against the stand-in: the loopback callback, the token exchange and
// sign-out. The "browser" is played by the test: it fetches the connect page from the
// stand-in and follows its redirect to the loopback callback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "app_support.h"
#include "auth/commands.h"
#include "auth/sign_in.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "fake_platform.h"
#include "process_log.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::Standin;

// Text from the success page; it also shows that the browser got that page when the exchange
// failed.
constexpr const char* kSignedInPage = "You're signed in to Velmora Desktop";

// Returns everything after the first blank line, or an empty string when the reply has no end of
// head.
std::string body_of(const std::string& reply) {
  const auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

std::string callback_request(uint16_t port, const std::string& target, const std::string& method = "GET",
                             const std::string& host_line = "") {
  return method + " " + target + " HTTP/1.1\r\n" +
         (host_line.empty() ? "Host: 127.0.0.1:" + std::to_string(port) : host_line) +
         "\r\nUser-Agent: test-browser\r\nAccept: text/html\r\n\r\n";
}

// Plays the browser: opens the connect address at the stand-in and follows its redirect
// to the loopback callback, keeping the page it gets there.
class FakeBrowser {
 public:
  explicit FakeBrowser(Standin& s) : s_(s) {}
  // Joining in the destructor keeps the worker from outliving the object it writes into.
  ~FakeBrowser() { join(); }

  // The opener records the URL under the mutex, starts the worker and returns success at once, so
  // sign_in goes on to wait for the callback while the worker browses.
  auth::BrowserOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
      }
      worker_ = std::thread([this, url] { browse(url); });
      return {};
    };
  }
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  // Returns the last URL opened, or an empty string when none was.
  std::string opened() {
    std::lock_guard lock(mutex_);
    return opened_.empty() ? std::string() : opened_.back();
  }
  // Joining first means reply_, which the worker writes without the mutex, is complete and visible
  // before it is read.
  std::string callback_reply() {
    join();
    return reply_;
  }

 private:
  // Fetches the connect page through a client that trusts Standin's CA. Any failure, a status
  // other than 302, or a location off the loopback prefix leaves reply_ empty.
  void browse(const std::string& url) {
    auto http = auth::client(std::chrono::seconds(10), s_.ca_pem());
    auth::Request request;
    request.url = url;
    const auto answer = http->send(request);
    if (!answer || answer->status != 302) return;
    const std::string location(shell::find_header(answer->headers, "location").value_or(""));
    const std::string prefix = "http://127.0.0.1:";
    if (!location.starts_with(prefix)) return;
    const auto slash = location.find('/', prefix.size());
    const uint16_t port =
        static_cast<uint16_t>(std::stoi(location.substr(prefix.size(), slash - prefix.size())));
    reply_ = testing_support::raw_exchange(port, callback_request(port, location.substr(slash)));
  }

  Standin& s_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::thread worker_;
  std::string reply_;
};

class SignIn : public ::testing::Test {
 protected:
  // Same setup as the relay cases: a fresh Standin, a managed app state and a log mark.
  void SetUp() override {
    s.reset();
    state = testing_support::manage_app_state(t);
    log_start = log.mark();
  }

  // The "auth" lines logged since the case began.
  std::vector<std::string> auth_lines() { return log.messages(log_start, "auth"); }

  // A code the stand-in issued for this sign-in's challenge, as its redirect carries it.
  std::string fetch_code(const std::string& connect_url) {
    // .value() throws if the client or the request fails, which fails the case.
    auto http = auth::client(std::chrono::seconds(10), s.ca_pem()).value();
    auth::Request request;
    request.url = connect_url;
    const auto answer = http.send(request).value();
    const std::string location(shell::find_header(answer.headers, "location").value_or(""));
    // With no '?', find gives npos and npos + 1 wraps to 0, so the whole location is decoded. The
    // result is then empty unless a "code" pair turns up.
    for (const auto& [k, v] : auth::form_decode(location.substr(location.find('?') + 1)))
      if (k == "code") return v;
    return {};
  }

  Standin& s = Standin::get();
  testing_support::ProcessLog& log = testing_support::ProcessLog::get();
  testing_support::TestApp t;
  std::shared_ptr<app::AppState> state;
  uint64_t log_start = 0;
};

using Lines = std::vector<std::string>;

// A connection that opens within 100 ms counts as open, and the exception raised when it is
// refused counts as closed.
bool port_open(uint16_t port) {
  try {
    testing_support::raw_exchange(port, "", 100);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// sign_in drives the whole flow: FakeBrowser's worker fetches the connect page and delivers the
// callback, and sign_in returns after the token exchange.
TEST_F(SignIn, HappyPathThroughTheBrowser) {
  FakeBrowser browser(s);
  auto result = auth::sign_in(s.service(), browser.opener());
  ASSERT_TRUE(result) << result.error();

  // The connect address: the origin's connect page with exactly the three pairs, in order.
  const std::string opened = browser.opened();
  // The challenge is the first of the three pairs, state the second and redirect_uri the last.
  EXPECT_TRUE(opened.starts_with(s.origin() + "/desktop/connect?challenge=")) << opened;
  const auto connect = testing_support::parse_connect_address(opened);
  ASSERT_EQ(connect.pairs.size(), 3u);
  EXPECT_EQ(connect.pairs[1].first, "state");
  EXPECT_EQ(connect.pairs[2].first, "redirect_uri");
  EXPECT_EQ(connect.redirect_uri, "http://127.0.0.1:" + std::to_string(connect.port) + "/callback");
  // The redirect_uri value is percent-encoded in the address, with ':' and '/' escaped.
  EXPECT_NE(opened.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_TRUE(auth::valid_secret(connect.state));

  // The browser's page, byte for byte in its length and head.
  const std::string reply = browser.callback_reply();
  // Content-Length must match the 355-byte body checked next.
  EXPECT_TRUE(reply.starts_with(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; style-src "
      "'unsafe-inline'\r\nConnection: close\r\nContent-Length: 355\r\n\r\n"))
      << reply;
  EXPECT_EQ(body_of(reply).size(), 355u);
  EXPECT_NE(reply.find(kSignedInPage), std::string::npos);

  // The exchange: no Authorization, the exact sorted compact body; the stand-in checked the
  // verifier against the challenge before answering.
  const auto exchanges = s.requests_to("/api/desktop/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_FALSE(exchanges[0]["headers"].contains("authorization"));
  EXPECT_EQ(exchanges[0]["headers"]["content-type"], "application/json");
  const std::string sent = exchanges[0]["body"];
  const Json body = Json::parse(sent);
  // The body is compact JSON with keys sorted at both levels: client (app_version, arch,
  // platform), then code, redirect_uri and verifier.
  EXPECT_EQ(
      sent,
      "{\"client\":{\"app_version\":\"0.1.12\",\"arch\":\"x86_64\",\"platform\":\"linux\"},\"code\":\"" +
          body["code"].get<std::string>() + "\",\"redirect_uri\":\"" + connect.redirect_uri +
          "\",\"verifier\":\"" + body["verifier"].get<std::string>() + "\"}");
  // Standin checked this verifier before answering; recomputing the challenge here ties it to the
  // address the browser opened.
  EXPECT_EQ(auth::pkce_challenge(body["verifier"].get<std::string>()), connect.challenge);

  EXPECT_TRUE(auth::valid_token(result->token));
  EXPECT_EQ(result->user_id, "usr_demo_0001");
  // The lifetime Standin grants is more than 29 days from now.
  EXPECT_GT(result->expires_at, auth::now_secs() + 29 * 24 * 3600);
  // The loopback listener is closed by the time sign_in returns.
  EXPECT_FALSE(port_open(connect.port));  // nothing listens after the sign-in

  // The command's finish: saved owner-only, in memory, logged and reported.
  const std::string token = result->token;
  // sign_in logs nothing under "auth"; only finish_sign_in writes the "signed in" line.
  EXPECT_EQ(auth_lines(), Lines{});
  const auto status = auth::finish_sign_in(*state, std::move(result));
  EXPECT_EQ(auth_lines(), Lines{"signed in"});
  const std::string written = testing_support::slurp(log.file());
  // The whole log file, not just "auth" lines, must hold none of the token, code or verifier.
  for (const std::string& secret :
       {token, body["code"].get<std::string>(), body["verifier"].get<std::string>()})
    EXPECT_EQ(written.find(secret), std::string::npos) << "a sign-in secret reached the log";
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->user_id, "usr_demo_0001");
  // The session file must be readable and writable by its owner only: mode 0600.
  struct stat st {};
  ASSERT_EQ(::stat((state->data_dir / "session.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto stored = auth::read_session(state->data_dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, state->token());
}

// sign_in runs on another thread, and the opener only hands the URL back through the promise, so
// the test itself plays the browser with raw requests to the callback port.
TEST_F(SignIn, RefusedCallbacksAreAnsweredAndTheWaitGoesOn) {
  std::promise<std::string> opened;
  auto future_url = opened.get_future();
  auto signing_in = std::async(std::launch::async, [&] {
    return auth::sign_in(s.service(), [&](const std::string& url) -> std::expected<void, std::string> {
      opened.set_value(url);
      return {};
    });
  });
  const std::string url = future_url.get();
  const auto c = testing_support::parse_connect_address(url);
  const uint16_t port = c.port;
  // A real code from Standin makes the later valid callback complete the exchange.
  const std::string code = fetch_code(url);
  ASSERT_TRUE(auth::valid_secret(code));
  std::string other_state = c.state;
  // Flipping the last character gives a state of the same length that differs in exactly one
  // place.
  other_state.back() = other_state.back() == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string request;
    bool half_close = false;
  };
  // Each bad callback gets a 400 and the invalid page, while sign_in keeps listening. With
  // half_close the peer shuts its sending side after an unfinished head.
  const Case cases[] = {
      {"third pair", callback_request(port, "/callback?state=" + c.state + "&code=" + code + "&scope=x")},
      {"state off by one", callback_request(port, "/callback?state=" + other_state + "&code=" + code)},
      {"42-character code", callback_request(port, "/callback?state=" + c.state + "&code=" + code.substr(1))},
      {"plus in code", callback_request(port, "/callback?state=" + c.state + "&code=+" + code.substr(1))},
      {"no state", callback_request(port, "/callback?code=" + code + "&x=1")},
      {"other error", callback_request(port, "/callback?state=" + c.state + "&error=server_error")},
      {"host localhost", callback_request(port, "/callback?state=" + c.state + "&code=" + code, "GET",
                                          "Host: localhost:" + std::to_string(port))},
      {"host without port",
       callback_request(port, "/callback?state=" + c.state + "&code=" + code, "GET", "Host: 127.0.0.1")},
      {"no host", "GET /callback?state=" + c.state + "&code=" + code + " HTTP/1.1\r\n\r\n"},
      {"POST", callback_request(port, "/callback?state=" + c.state + "&code=" + code, "POST")},
      {"lower-case get", callback_request(port, "/callback?state=" + c.state + "&code=" + code, "get")},
      {"final slash", callback_request(port, "/callback/?state=" + c.state + "&code=" + code)},
      {"page icon", callback_request(port, "/favicon.ico")},
      {"four request-line parts", "GET /callback?state=" + c.state + "&code=" + code +
                                      " HTTP/1.1 x\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"},
      {"peer closed early", "GET /callback?state=" + c.state + "&code=" + code + " HTTP/1.1\r\n", true},
  };
  for (const auto& k : cases) {
    const std::string reply = testing_support::raw_exchange(port, k.request, 5000, k.half_close);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << k.what << ": " << reply;
    EXPECT_NE(reply.find(">Invalid sign-in callback</h2>"), std::string::npos) << k.what;
  }

  // A connection that sends nothing is closed after 2 s, without a reply.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(testing_support::raw_exchange(port, "", 5000), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(1800));
  EXPECT_LT(waited, std::chrono::milliseconds(3500));

  // A head beyond 8,192 bytes without its end is closed without a reply.
  EXPECT_EQ(testing_support::raw_exchange(port, "GET /callback?" + std::string(9000, 'a')), "");

  // The pairs in the other order and the Host name in another case still count.
  const std::string reply = testing_support::raw_exchange(
      port, callback_request(port, "/callback?code=" + code + "&state=" + c.state, "GET",
                             "hOsT:   127.0.0.1:" + std::to_string(port) + "  "));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  // The sign-in finishes only after the accepted callback, proving the earlier refusals did not
  // end it.
  const auto result = signing_in.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(auth::valid_token(result->token));
}

TEST_F(SignIn, CancelledInTheBrowser) {
  // With "deny", Standin's connect page redirects with an error instead of a code, and sign_in
  // reports a cancellation.
  s.config({{"connect", "deny"}});
  FakeBrowser browser(s);
  const auto result = auth::sign_in(s.service(), browser.opener());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sign-in cancelled.");
  const std::string reply = browser.callback_reply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(reply.find(">Sign-in cancelled</h2>"), std::string::npos);
  // No exchange is tried after a cancellation.
  EXPECT_TRUE(s.requests_to("/api/desktop/token").empty());
}

// The exchange fails with 429, yet the page the browser got is the success page, so the callback
// reply does not depend on the exchange result.
TEST_F(SignIn, TheBrowserSeesSuccessEvenWhenTheExchangeFails) {
  s.script({{"path", "/api/desktop/token"}, {"status", 429}, {"body", "{\"error\":\"slow down\"}"}});
  FakeBrowser browser(s);
  const auto result = auth::sign_in(s.service(), browser.opener());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Too many attempts. Please try again in a minute.");
  EXPECT_NE(browser.callback_reply().find(kSignedInPage), std::string::npos);
}

// Three failures before any callback arrives: the opener fails, the origin is malformed, and the
// wait runs out.
TEST_F(SignIn, FailuresBeforeTheCallback) {
  const auto no_browser =
      auth::sign_in(s.service(), [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("exit status 1"));
      });
  // The opener's own message ("exit status 1") is replaced by a fixed user message.
  EXPECT_EQ(no_browser.error(), "Unable to open your browser");

  // An origin containing a space is rejected as an invalid sign-in address.
  const auto bad_address =
      auth::sign_in(auth::Service{"https://bad host", ""},
                    [](const std::string&) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(bad_address.error(), "Invalid sign-in address");

  uint16_t port = 0;
  auth::SignInTimings quick;
  // An 800 ms wait ends the sign-in quickly. The opener keeps the port so the case can check that
  // the listener closed.
  quick.wait = std::chrono::milliseconds(800);
  const auto started = std::chrono::steady_clock::now();
  const auto timed_out = auth::sign_in(
      s.service(),
      [&](const std::string& url) -> std::expected<void, std::string> {
        port = testing_support::parse_connect_address(url).port;
        return {};
      },
      quick);
  EXPECT_EQ(timed_out.error(), "Sign-in timed out. Please try again.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(port_open(port));
}

// finish_sign_in is given a failure while an earlier session exists in memory and on disk.
TEST_F(SignIn, AFailedSignInKeepsTheEarlierSession) {
  const auth::StoredSession earlier{"vlm_" + std::string(43, 'E'), auth::now_secs() + 100, "usr_e"};
  auth::save_session(state->data_dir, earlier);
  state->session = earlier;
  const auto status = auth::finish_sign_in(*state, std::unexpected(std::string("Sign-in cancelled.")));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Sign-in cancelled.");
  // The failure is logged with its message after "sign-in failed: ".
  EXPECT_EQ(auth_lines(), Lines{"sign-in failed: Sign-in cancelled."});
  // Both the in-memory and the stored session still hold the earlier token.
  EXPECT_EQ(state->token(), earlier.token);
  EXPECT_EQ(auth::read_session(state->data_dir)->token, earlier.token);
}

// expires_in is put in without quotes or checks, so cases can pass texts such as "60.0".
std::string token_answer(const std::string& token, const std::string& expires_in, const std::string& user) {
  return "{\"access_token\":\"" + token + "\",\"expires_in\":" + expires_in + ",\"user_id\":\"" + user +
         "\"}";
}

// Each case scripts one answer for the token endpoint and calls exchange_code directly. Failures
// to decode the answer give the invalid-response message, and decoded values out of range give the
// invalid-session message.
TEST_F(SignIn, ExchangeAnswersAreChecked) {
  const std::string token = "vlm_" + std::string(43, 'T');
  const std::string ok = token_answer(token, "3600", "usr_1");
  struct Case {
    const char* what;
    Json rule;            // for /api/desktop/token; null: no rule, the service is unreachable
    const char* failure;  // nullptr: accepted
  };
  const auto respond = [](int status, const std::string& body) {
    return Json{{"path", "/api/desktop/token"}, {"status", status}, {"body", body}};
  };
  // ok padded with spaces to exactly 8,192 bytes is still accepted, so trailing whitespace is
  // allowed and the 8,192-byte limit includes its end; one more space fails.
  std::string padded = ok;
  padded.resize(8192, ' ');
  // Accepted edges: status 201, a lifetime of 7,776,000 s (90 days of 86,400 s) even with an empty
  // user id, a 128-byte user id and the array form. A lifetime of 0 or 7,776,001, or a 129-byte
  // user id, is refused.
  const Case cases[] = {
      {"valid", respond(200, ok), nullptr},
      {"201 counts as success", respond(201, ok), nullptr},
      {"longest lifetime", respond(200, token_answer(token, "7776000", "")), nullptr},
      {"128-byte user id", respond(200, token_answer(token, "1", std::string(128, 'u'))), nullptr},
      {"array form", respond(200, "[\"" + token + "\",60,\"u\"]"), nullptr},
      {"exactly 8,192 bytes", respond(200, padded), nullptr},
      {"closed without answer", Json{{"path", "/api/desktop/token"}, {"action", "destroy"}},
       "Velmora could not be reached. Check your connection and try again."},
      {"401", respond(401, "{}"), "Sign-in expired or was denied. Please try again."},
      {"403", respond(403, "{}"), "Sign-in expired or was denied. Please try again."},
      {"429", respond(429, "{}"), "Too many attempts. Please try again in a minute."},
      {"500", respond(500, "{}"), "Velmora could not complete sign-in. Please try again later."},
      {"302", Json{{"path", "/api/desktop/token"}, {"status", 302}, {"headers", {{"location", "/x"}}}},
       "Velmora could not complete sign-in. Please try again later."},
      {"refused answer with a huge body",
       Json{{"path", "/api/desktop/token"}, {"status", 500}, {"bodyBytes", 100000}},
       "Velmora could not complete sign-in. Please try again later."},
      {"8,193 bytes", respond(200, padded + " "), "Invalid Velmora response"},
      {"cut off", Json{{"path", "/api/desktop/token"}, {"action", "cut"}, {"body", ok}},
       "Invalid Velmora response"},
      {"not JSON", respond(200, "<html>"), "Invalid Velmora response"},
      {"trailing garbage", respond(200, ok + "x"), "Invalid Velmora response"},
      {"repeated key",
       respond(200, "{\"access_token\":\"" + token + "\",\"access_token\":\"" + token +
                        "\",\"expires_in\":60,\"user_id\":\"u\"}"),
       "Invalid Velmora response"},
      {"missing user id", respond(200, "{\"access_token\":\"" + token + "\",\"expires_in\":60}"),
       "Invalid Velmora response"},
      {"float lifetime", respond(200, token_answer(token, "60.0", "u")), "Invalid Velmora response"},
      {"bad token form", respond(200, token_answer("vlm_short", "60", "u")), "Invalid Velmora session"},
      {"other prefix", respond(200, token_answer("abc_" + std::string(43, 'T'), "60", "u")),
       "Invalid Velmora session"},
      {"expires_in 0", respond(200, token_answer(token, "0", "u")), "Invalid Velmora session"},
      {"expires_in 7,776,001", respond(200, token_answer(token, "7776001", "u")), "Invalid Velmora session"},
      {"129-byte user id", respond(200, token_answer(token, "60", std::string(129, 'u'))),
       "Invalid Velmora session"},
  };
  // The code and verifier are 43 characters each. The redirect address is only sent in the body
  // and never contacted.
  const std::string code(43, 'c');
  for (const auto& c : cases) {
    // Resetting per case drops the previous case's rule and recorded requests.
    s.reset();
    s.script(c.rule);
    const auto result =
        auth::exchange_code(s.service(), code, "http://127.0.0.1:1/callback", std::string(43, 'v'));
    if (!c.failure) {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(result->token, token) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.failure) << c.what;
    }
  }
  // Nobody listening at all.
  const auto unreachable = auth::exchange_code(auth::Service{"https://www.velmora.localhost:1", s.ca_pem()},
                                               code, "http://127.0.0.1:1/callback", std::string(43, 'v'));
  EXPECT_EQ(unreachable.error(), "Velmora could not be reached. Check your connection and try again.");
}

// callback_reply builds the whole HTTP reply for an outcome, and body_of separates the page.
TEST(CallbackPage, RepliesAreExact) {
  const std::string invalid = auth::callback_reply(auth::CallbackOutcome::Kind::kInvalid);
  const std::string page = body_of(invalid);
  // The expression evaluates to 344, the Content-Length the head must carry below.
  EXPECT_EQ(page.size(), 327u - 7u + 24u);
  EXPECT_EQ(
      page,
      "<!doctype html><meta charset=utf-8><title>Velmora Desktop</title><body "
      "style=\"font-family:system-ui,sans-serif;background:#f8f6f2;color:#111113;display:grid;place-items:"
      "center;min-height:90vh\"><div style=\"text-align:center\"><h2 style=\"margin:0 0 "
      "8px\">Invalid sign-in callback</h2><p style=\"color:#666;margin:0\">You can close this "
      "tab.</p></div>");
  EXPECT_TRUE(invalid.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(invalid.find("\r\nContent-Length: 344\r\n\r\n"), std::string::npos);
  // The success page is 355 bytes, as in the happy path, and the cancelled page is 337.
  EXPECT_EQ(body_of(auth::callback_reply(auth::CallbackOutcome::Kind::kCode)).size(), 355u);
  EXPECT_EQ(body_of(auth::callback_reply(auth::CallbackOutcome::Kind::kCancelled)).size(), 337u);
}

// callback_code compares the query with the expected state. Exactly one state and one code give
// kCode; state with error=access_denied gives kCancelled.
TEST(CallbackPage, OutcomeOfAQuery) {
  const std::string state(43, 's');
  const std::string code(43, 'c');
  using K = auth::CallbackOutcome::Kind;
  struct Case {
    std::string query;
    K kind;
  };
  // Any other error, repeated keys, a missing code, an extra pair, a wrong state or a bad code
  // gives kInvalid. "%2B" decodes to '+', so the code keeps its length but not its form.
  const Case cases[] = {
      {"state=" + state + "&code=" + code, K::kCode},
      {"code=" + code + "&state=" + state, K::kCode},
      {"state=" + state + "&error=access_denied", K::kCancelled},
      {"error=access_denied&state=" + state, K::kCancelled},
      {"state=" + state + "&error=server_error", K::kInvalid},
      {"state=" + state + "&state=" + state, K::kInvalid},
      {"state=" + state, K::kInvalid},
      {"", K::kInvalid},
      {"state=" + state + "&code=" + code + "&scope=x", K::kInvalid},
      {"state=" + state + "x&code=" + code, K::kInvalid},
      {"state=" + state + "&code=" + code.substr(1) + "%2B", K::kInvalid},
      {"state=" + state + "&&code=" + code, K::kCode},  // empty pieces are no pairs
  };
  // Only the outcome's kind is compared here.
  for (const auto& c : cases) EXPECT_EQ(auth::callback_code(c.query, state).kind, c.kind) << c.query;
}

}  // namespace
