// The service client against the stand-in over real HTTPS.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "core/client.h"
#include "standin.h"

namespace {

using shell::Json;
using testing_support::Standin;

class ServiceClient : public ::testing::Test {
 protected:
  void SetUp() override { s.reset(); }

  auth::Client make(int secs = 10) { return auth::client(std::chrono::seconds(secs), s.ca_pem()).value(); }

  Standin& s = Standin::get();
};

TEST_F(ServiceClient, SendsTheFixedHeadersAndHandsBackRedirects) {
  s.script(
      {{"path", "/api/moved"}, {"status", 302}, {"headers", {{"location", "https://elsewhere.invalid/x"}}}});
  auth::Request request;
  request.url = s.origin() + "/api/moved";
  request.bearer = "vlm_secret";
  const auto answer = make().send(request);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(shell::find_header(answer->headers, "location").value_or(""), "https://elsewhere.invalid/x");

  const auto seen = s.requests();
  ASSERT_EQ(seen.size(), 1u);  // the redirect was not followed
  EXPECT_EQ(seen[0]["headers"]["user-agent"], "VelmoraDesktop/0.1.12");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer vlm_secret");
  EXPECT_FALSE(seen[0]["headers"].contains("content-type"));
}

TEST_F(ServiceClient, RefusesPlainHttpWithoutContactingTheServer) {
  auth::Request request;
  request.url = "http://www.velmora.localhost:" + std::to_string(s.port()) + "/api/desktop/account";
  const auto answer = make().send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, auth::Failure::kRequest);
  EXPECT_TRUE(s.requests().empty());
}

TEST_F(ServiceClient, IgnoresProxiesFromTheEnvironment) {
  // A proxy that does not exist: a client that used it would fail to connect.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("all_proxy", "http://127.0.0.1:9", 1);
  auth::Request request;
  request.url = s.origin() + "/api/desktop/account";
  const auto answer = make().send(request);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 401);
}

// Every call opens a connection of its own; only TLS sessions carry over, so the next calls
// skip most of the handshake. A full handshake leaves two single-use tickets: the two calls
// after it each resume with one of their own. Sessions are kept apart by TLS settings: the
// client below trusts the same authority written differently, so it starts with none of the
// sessions that the stand-in's control calls left behind.
TEST_F(ServiceClient, CallsShareNoConnectionButResumeTheTlsSession) {
  const auto http = auth::client(std::chrono::seconds(10), s.ca_pem() + "\n").value();
  auth::Request request;
  request.url = s.origin() + "/api/desktop/account";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(http.send(request));
  const auto seen = s.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0]["connection"]["port"], seen[1]["connection"]["port"])
      << "one connection served both calls";
  EXPECT_FALSE(seen[0]["connection"]["resumed"].get<bool>()) << "a session of other TLS settings was resumed";
  EXPECT_TRUE(seen[1]["connection"]["resumed"].get<bool>());
  EXPECT_TRUE(seen[2]["connection"]["resumed"].get<bool>()) << "the second ticket was not used";
}

// Trusting only the system's store, or an authority that cannot be read, connects to nothing
// that the stand-in's test authority signed, sessions made under that authority included.
TEST_F(ServiceClient, RefusesAServerItDoesNotTrust) {
  auth::Request request;
  request.url = s.origin() + "/api/desktop/account";
  ASSERT_TRUE(make().send(request));
  for (const std::string ca_pem : {"", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n"}) {
    const auto answer = auth::client(std::chrono::seconds(10), ca_pem).value().send(request);
    ASSERT_FALSE(answer) << ca_pem;
    EXPECT_EQ(answer.error().kind, auth::Failure::kConnect) << ca_pem;
  }
}

TEST_F(ServiceClient, SendsBodiesAndMethodsAsGiven) {
  s.script({{"path", "/api/echo"}, {"prefix", true}, {"status", 204}});
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    auth::Request request;
    request.method = method;
    request.url = s.origin() + "/api/echo";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = "{\"a\":1}";
    const auto answer = make().send(request);
    ASSERT_TRUE(answer) << method;
    EXPECT_EQ(answer->status, 204);
    EXPECT_TRUE(answer->body.empty());
  }
  const auto seen = s.requests();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i]["body"], "{\"a\":1}");
    EXPECT_EQ(seen[i]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(seen[i]["headers"].contains("expect"));
  }
  EXPECT_EQ(seen[2]["method"], "PATCH");
}

TEST_F(ServiceClient, AnswerFailuresAreTold) {
  s.script({{"path", "/api/exact"}, {"bodyBytes", 100}});
  s.script({{"path", "/api/over"}, {"bodyBytes", 101}});
  s.script({{"path", "/api/cut"}, {"action", "cut"}, {"bodyBytes", 80}, {"cutAfter", 40}});
  s.script({{"path", "/api/gone"}, {"action", "destroy"}});
  struct Case {
    std::string url;
    std::optional<auth::Failure> failure;
  };
  const Case cases[] = {
      {s.origin() + "/api/exact", std::nullopt},
      {s.origin() + "/api/over", auth::Failure::kTooLarge},
      {s.origin() + "/api/cut", auth::Failure::kInterrupted},
      {s.origin() + "/api/gone", auth::Failure::kRequest},
      {"https://www.velmora.localhost:1/api/x", auth::Failure::kConnect},
  };
  for (const auto& c : cases) {
    auth::Request request;
    request.url = c.url;
    request.max_body = 100;
    const auto answer = make().send(request);
    if (!c.failure) {
      ASSERT_TRUE(answer) << c.url;
      EXPECT_EQ(answer->body, std::string(100, 'a'));
    } else {
      ASSERT_FALSE(answer) << c.url;
      EXPECT_EQ(answer.error().kind, *c.failure) << c.url << ": " << answer.error().detail;
    }
  }
}

TEST_F(ServiceClient, HeadCallbackCanSkipTheBodyAndDataCanStream) {
  s.script({{"path", "/api/big"}, {"status", 500}, {"bodyBytes", 300000}});
  auth::Request request;
  request.url = s.origin() + "/api/big";
  long seen_status = 0;
  request.on_head = [&](const auth::Response& head) {
    seen_status = head.status;
    return false;
  };
  auto answer = make().send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(seen_status, 500);
  EXPECT_EQ(answer->status, 500);
  EXPECT_TRUE(answer->body.empty());

  size_t streamed = 0;
  request.on_head = nullptr;
  request.on_data = [&](std::string_view piece) {
    streamed += piece.size();
    return true;
  };
  answer = make().send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(streamed, 300000u);
  EXPECT_TRUE(answer->body.empty());

  request.on_data = [](std::string_view) { return false; };
  answer = make().send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, auth::Failure::kStopped);
}

// The callbacks run inside the transfer library's own frames: an exception escaping one must
// end the process on the fatal path instead of unwinding through the library.
TEST_F(ServiceClient, AnExceptionInACallbackEndsTheProcess) {
  s.script({{"path", "/api/data"}, {"status", 200}, {"body", "some body"}});
  auth::Request request;
  request.url = s.origin() + "/api/data";
  const auto escape = [&] {
    try {
      (void)make().send(request);
    } catch (...) {
      std::_Exit(3);  // the exception came back through the library
    }
    std::_Exit(0);
  };
  request.on_head = [](const auth::Response&) -> bool { throw std::runtime_error("head callback broke"); };
  EXPECT_EXIT(escape(), ::testing::KilledBySignal(SIGABRT), "");
  request.on_head = nullptr;
  request.on_data = [](std::string_view) -> bool { throw std::runtime_error("data callback broke"); };
  EXPECT_EXIT(escape(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(ServiceClient, TotalTimeOutBoundsAStalledAnswer) {
  s.script({{"path", "/api/stall"}, {"action", "stall"}});
  auth::Request request;
  request.url = s.origin() + "/api/stall";
  const auto started = std::chrono::steady_clock::now();
  const auto answer = make(1).send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, auth::Failure::kTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
