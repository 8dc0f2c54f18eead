// Sign-out against the stand-in: the session goes at once, and the service hears of it in
// the background.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app_support.h"
#include "auth/commands.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "process_log.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Standin;
using Lines = std::vector<std::string>;

// Each case starts from a reset Standin and a fresh AppState, and marks the shared process log so
// that auth_lines reports only what this case logged.
class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset runs before anything else in the case, so the exact request counts and empty
    // checks below see only requests sent during this case.
    s.reset();
    state = testing_support::manage_app_state(t);
    // ProcessLog::get is one shared log across cases, so without this mark auth_lines would also
    // return earlier cases' lines and the Lines{"signed out"} checks would fail.
    log_start = log.mark();
  }

  // The "auth" lines logged since the case began.
  std::vector<std::string> auth_lines() { return log.messages(log_start, "auth"); }

  // Runs the job at once, as a thread would that the test waits for.
  static bool run_now(std::function<void()> job) {
    // Because the job finishes before sign_out returns, any logout request has already reached the
    // server when the test inspects requests_to. Returning true tells sign_out that the job was
    // accepted.
    job();
    return true;
  }

  // Both get calls hand back instances that outlive a single case, which is why SetUp resets one
  // and marks the other.
  Standin& s = Standin::get();
  testing_support::ProcessLog& log = testing_support::ProcessLog::get();
  testing_support::TestApp t;
  // Set in SetUp from manage_app_state. The cases change its session directly and read its
  // data_dir.
  std::shared_ptr<app::AppState> state;
  uint64_t log_start = 0;
};

TEST_F(SignOut, TellsTheServiceAndForgetsTheSession) {
  const std::string token = s.issue_token();
  // The expiry is 100 seconds ahead so the session is still live at sign-out. A session that
  // counts as expired would send nothing, as WithoutASessionNothingIsSent shows.
  const auth::StoredSession session{token, auth::now_secs() + 100, "usr_demo_0001"};
  auth::save_session(state->data_dir, session);
  state->session = session;

  // The returned status already shows the signed-out state, and run_now has completed the logout
  // call by this point.
  const auto status = auth::sign_out(*state, s.service(), run_now);
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(status.user_id);
  EXPECT_FALSE(state->session);
  EXPECT_FALSE(fs::exists(state->data_dir / "session.json"));
  const auto calls = s.requests_to("/api/desktop/logout");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "POST");
  EXPECT_EQ(calls[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(calls[0]["headers"]["content-type"], "application/json");
  // The logout call carries the old token only as a bearer header, with an empty JSON object as
  // its body.
  EXPECT_EQ(calls[0]["body"], "{}");
  EXPECT_EQ(auth_lines(), Lines{"signed out"});
  // The token may travel in the request but must never appear in the log file.
  EXPECT_EQ(testing_support::slurp(log.file()).find(token), std::string::npos);
}

// The reply comes before the service is asked; the service's late answer then keeps nothing
// of the old session and leaves a new sign-in made meanwhile alone.
TEST_F(SignOut, AnswersAtOnceAndALateLogoutAnswerChangesNothing) {
  const std::string old_token = s.issue_token();
  const auth::StoredSession old_session{old_token, auth::now_secs() + 100, "usr_demo_0001"};
  auth::save_session(state->data_dir, old_session);
  state->session = old_session;
  // The 500 ms delay keeps the logout answer pending long enough for a new sign-in to land before
  // it arrives.
  s.script({{"path", "/api/desktop/logout"}, {"status", 200}, {"body", "{}"}, {"delayMs", 500}});

  // The job is stored instead of run, so the checks below see the local sign-out completed while
  // nothing has gone to the server yet.
  std::vector<std::function<void()>> held;
  const auto status = auth::sign_out(*state, s.service(), [&held](std::function<void()> job) {
    held.push_back(std::move(job));
    return true;
  });
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(state->session);
  EXPECT_FALSE(fs::exists(state->data_dir / "session.json"));
  EXPECT_EQ(auth_lines(), Lines{"signed out"});
  // Nothing has been sent: the network call exists only inside the held job.
  EXPECT_TRUE(s.requests_to("/api/desktop/logout").empty());
  ASSERT_EQ(held.size(), 1u);

  // Polls every 10 ms for up to 1000 rounds (about 10 s) until the request is recorded. The
  // server's delayed answer is then still pending while the new sign-in runs.
  std::thread logout(held[0]);
  for (int i = 0; i < 1000 && s.requests_to("/api/desktop/logout").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auth::StoredSession fresh{s.issue_token(), auth::now_secs() + 100, "usr_demo_0001"};
  // The new sign-in happens between the request and its answer.
  ASSERT_TRUE(auth::finish_sign_in(*state, fresh));
  // Joining waits for the late answer to be handled.
  logout.join();

  const auto calls = s.requests_to("/api/desktop/logout");
  ASSERT_EQ(calls.size(), 1u);
  // The request carried the token captured at sign-out, not the one signed in meanwhile.
  EXPECT_EQ(calls[0]["headers"]["authorization"], "Bearer " + old_token);
  ASSERT_TRUE(state->session);
  EXPECT_EQ(state->session->token, fresh.token);
  const auto stored = auth::read_session(state->data_dir);
  ASSERT_TRUE(stored);
  // Both the in-memory session and the file still hold the fresh token after the late answer.
  EXPECT_EQ(stored->token, fresh.token);
}

TEST_F(SignOut, WithoutASessionNothingIsSent) {
  fs::create_directories(state->data_dir);
  // The file holds text that is not a session. Sign-out still deletes it but schedules no job,
  // since there is no token to send.
  std::ofstream(state->data_dir / "session.json") << "not a session";
  std::vector<std::function<void()>> held;
  const auto status = auth::sign_out(*state, s.service(), [&held](std::function<void()> job) {
    held.push_back(std::move(job));
    return true;
  });
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(fs::exists(state->data_dir / "session.json"));
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(s.requests().empty());
  EXPECT_EQ(auth_lines(), Lines{"signed out"});
}

TEST_F(SignOut, AnUnreachableServiceStillSignsOutLocally) {
  // The token has the accepted form ("vlm_" plus 43 characters), so sign-out treats it as a real
  // session and tries the call.
  state->session = auth::StoredSession{"vlm_" + std::string(43, 'A'), auth::now_secs() + 100, "u"};
  // Nothing listens on port 1, so the call fails while run_now runs it inside sign_out. The status
  // and the log still show a plain sign-out.
  const auto status =
      auth::sign_out(*state, auth::Service{"https://www.velmora.localhost:1", s.ca_pem()}, run_now);
  EXPECT_FALSE(status.signed_in);
  EXPECT_FALSE(state->session);
  EXPECT_EQ(auth_lines(), Lines{"signed out"});
}

}  // namespace
