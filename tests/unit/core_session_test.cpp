// The session record and file, the start rule, tokens and secrets, and the status reply.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

#include "app_support.h"
#include "auth/status.h"
#include "build_config.h"
#include "command_support.h"
#include "core/app_state.h"
#include "core/secrets.h"
#include "core/session.h"
#include "core/text.h"
#include "fake_platform.h"
#include "pipe_in_place.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::run_command;

// Prefix plus 43 characters makes 47, the only length the token check accepts; 46 and 48 are
// rejected below.
const std::string kToken = "vlm_" + std::string(43, 'A');

std::string read_file(const fs::path& p) {
  // Reads in binary so bytes are compared exactly. A missing file gives an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& text) {
  // Parent folders are created first so cases can write into folders that do not exist yet.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

unsigned mode_of(const fs::path& p) {
  // The stat result is not checked, so a missing path reads as mode 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits.
  return st.st_mode & 0777;
}

std::string record(const std::string& token, const std::string& expires, const std::string& user) {
  // Built by plain concatenation with no escaping, so expires is inserted raw. That is how cases
  // can place "1.0", "-1" or a 20-digit number there.
  return "{\"token\":\"" + token + "\",\"expires_at\":" + expires + ",\"user_id\":\"" + user + "\"}";
}

TEST(SessionStart, RuleAcceptsOnlyWellFormedUnexpiredSessions) {
  // One hour ahead counts as unexpired.
  const std::string later = std::to_string(auth::now_secs() + 3600);
  // An expiry equal to the current second is rejected ("expires now"), so a session must expire
  // strictly later than now.
  const std::string now = std::to_string(auth::now_secs());
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // The rules shown are: a three-element array form is accepted, while arrays of two or four are
  // rejected. A user id may be up to 128 bytes. The "vlm_" prefix is case-sensitive. Any repeated
  // key, non-integer, negative, quoted or over-64-bit expiry, trailing text or invalid UTF-8
  // rejects the whole file.
  const Case cases[] = {
      {"valid", record(kToken, later, "usr_1"), true},
      {"empty user id", record(kToken, later, ""), true},
      {"128-byte user id", record(kToken, later, std::string(128, 'u')), true},
      {"other key order and extra keys",
       "{\"user_id\":\"u\",\"extra\":{\"a\":1},\"expires_at\":" + later + ",\"token\":\"" + kToken + "\"}",
       true},
      {"whitespace around",
       " \n{ \"token\" : \"" + kToken + "\", \"expires_at\" : " + later + ", \"user_id\" : \"u\" }\n\t",
       true},
      {"array form", "[\"" + kToken + "\"," + later + ",\"u\"]", true},
      {"expires now", record(kToken, now, "u"), false},
      {"expired", record(kToken, "1", "u"), false},
      {"other prefix", record("vlx_" + std::string(43, 'A'), later, "u"), false},
      {"lower-case prefix differs", record("VLM_" + std::string(43, 'A'), later, "u"), false},
      {"46 characters", record("vlm_" + std::string(42, 'A'), later, "u"), false},
      {"48 characters", record("vlm_" + std::string(44, 'A'), later, "u"), false},
      {"plus in token", record("vlm_+" + std::string(42, 'A'), later, "u"), false},
      {"129-byte user id", record(kToken, later, std::string(129, 'u')), false},
      {"repeated key",
       "{\"token\":\"" + kToken + "\",\"token\":\"" + kToken + "\",\"expires_at\":" + later +
           ",\"user_id\":\"u\"}",
       false},
      {"repeated user id",
       "{\"token\":\"" + kToken + "\",\"expires_at\":" + later + ",\"user_id\":\"u\",\"user_id\":\"v\"}",
       false},
      {"expiry 1.0", record(kToken, "1.0", "u"), false},
      {"expiry -1", record(kToken, "-1", "u"), false},
      {"expiry as text", "{\"token\":\"" + kToken + "\",\"expires_at\":\"" + later + "\",\"user_id\":\"u\"}",
       false},
      {"expiry beyond 64 bits", record(kToken, "18446744073709551616", "u"), false},
      {"user id null", "{\"token\":\"" + kToken + "\",\"expires_at\":" + later + ",\"user_id\":null}", false},
      {"missing user id", "{\"token\":\"" + kToken + "\",\"expires_at\":" + later + "}", false},
      {"trailing garbage", record(kToken, later, "u") + "x", false},
      {"two values", record(kToken, later, "u") + record(kToken, later, "u"), false},
      {"array of two", "[\"" + kToken + "\"," + later + "]", false},
      {"array of four", "[\"" + kToken + "\"," + later + ",\"u\",1]", false},
      {"not JSON", "token=" + kToken, false},
      {"empty", "", false},
      {"invalid UTF-8", record(kToken, later, "\xff"), false},
  };
  testing_support::TestApp t;
  const fs::path dir = t.root / "data";
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so every read sees only that case's text.
    write_file(dir / "session.json", c.text);
    const auto session = auth::read_session(dir);
    EXPECT_EQ(session.has_value(), c.accepted) << c.what;
    // The file is never changed at start.
    EXPECT_EQ(read_file(dir / "session.json"), c.text) << c.what;
  }
}

TEST(SessionStart, MissingFileOrFolderGivesNoSession) {
  testing_support::TestApp t;
  EXPECT_FALSE(auth::read_session(t.root / "absent"));
  fs::create_directories(t.root / "data");
  // Both an absent folder and a folder with no file give no session, without creating anything.
  EXPECT_FALSE(auth::read_session(t.root / "data"));
}

// Start-up reads the file on the main thread: anything but a regular file in its place must
// neither stall it nor count as a session.
TEST(SessionStart, ANamedPipeInPlaceOfTheFileGivesNoSession) {
  testing_support::TestApp t;
  const fs::path dir = t.root / "data";
  fs::create_directories(dir);
  std::optional<auth::StoredSession> session;
  // The check is that read_session returns at all when a named pipe sits where the file should be,
  // instead of blocking on it.
  EXPECT_TRUE(testing_support::returns_despite_pipe(dir / "session.json",
                                                    [&] { session = auth::read_session(dir); }));
  EXPECT_FALSE(session);
}

TEST(SessionFile, SaveWritesCompactOwnerOnlyFileAndReadsBack) {
  testing_support::TestApp t;
  const fs::path dir = t.root / "data" / "nested";
  const auth::StoredSession session{kToken, auth::now_secs() + 60, "usr_\xc3\xa9"};
  // The missing nested folders are created by save_session itself.
  auth::save_session(dir, session);
  // The output is compact, with no spaces, and the UTF-8 bytes of the user id are written as they
  // are, not escaped.
  EXPECT_EQ(read_file(dir / "session.json"), "{\"token\":\"" + kToken +
                                                 "\",\"expires_at\":" + std::to_string(session.expires_at) +
                                                 ",\"user_id\":\"usr_\xc3\xa9\"}");
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // Both the created folder and its newly created parent get 0700, not just the last level.
  EXPECT_EQ(mode_of(t.root / "data"), 0700u);
  const auto back = auth::read_session(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, session.token);
  EXPECT_EQ(back->user_id, session.user_id);

  // Replacing: a world-readable old file is replaced by an owner-only one; no temporary
  // file stays behind.
  ::chmod((dir / "session.json").c_str(), 0644);
  // An expiry of 5 is long past. Saving still writes it, since only reading applies the start
  // rule.
  auth::save_session(dir, auth::StoredSession{kToken, 5, ""});
  EXPECT_EQ(read_file(dir / "session.json"),
            "{\"token\":\"" + kToken + "\",\"expires_at\":5,\"user_id\":\"\"}");
  EXPECT_EQ(mode_of(dir / "session.json"), 0600u);
  // Exactly one entry is left: the replacement left no temporary file beside session.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SessionFile, SaveIntoAnUnwritablePlaceFailsQuietly) {
  testing_support::TestApp t;
  write_file(t.root / "file", "x");
  // The parent path is a regular file, so no folder can be made there. save_session must swallow
  // this, not throw.
  auth::save_session(t.root / "file" / "data", auth::StoredSession{kToken, 5, ""});  // must not throw
  EXPECT_FALSE(fs::exists(t.root / "file" / "data"));
}

TEST(SessionFile, ClearRemovesTheFileAndIgnoresAMissingOne) {
  testing_support::TestApp t;
  const fs::path dir = t.root / "data";
  // Clearing is safe to repeat: with no folder, after removal, and again when the file is already
  // gone.
  auth::clear_session(dir);  // no folder, no file
  write_file(dir / "session.json", "{}");
  auth::clear_session(dir);
  EXPECT_FALSE(fs::exists(dir / "session.json"));
  auth::clear_session(dir);
}

// A save killed between writing its temporary file and renaming it leaves the token in that
// file: signing out and the next start remove such files, and nothing else.
TEST(SessionFile, LeftoverTemporaryFilesAreSweptAtSignOutAndStart) {
  testing_support::TestApp t;
  const fs::path dir = t.root / "data";
  // Leftovers match session.json, then any middle part, then .tmp.
  const std::vector<std::string> leftovers = {"session.json.AbCdEf012345.tmp", "session.json.x.tmp"};
  // Near misses that must survive: no middle part, another suffix, another base name, and text
  // before "session".
  const std::vector<std::string> others = {"session.json.tmp", "session.json.bak", "local-videos.json.tmp",
                                           "other.session.json.x.tmp"};
  const auto place = [&] {
    // Leftovers hold a record with a far-future expiry, the kind of file that would still hold a
    // usable token.
    for (const auto& name : leftovers) write_file(dir / name, record(kToken, "9999999999", "u"));
    for (const auto& name : others) write_file(dir / name, "keep");
  };
  const auto remaining = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> kept(others.begin(), others.end());

  place();
  // Sign-out removes the session file and the matching leftovers in the same call.
  auth::clear_session(dir);  // sign-out
  EXPECT_EQ(remaining(), kept);

  place();
  // Start-up sweeps the same set through its own call.
  auth::remove_session_temps(dir);  // start
  EXPECT_EQ(remaining(), kept);
}

class SessionState : public ::testing::Test {
 protected:
  void SetUp() override { state = testing_support::manage_app_state(t); }
  testing_support::TestApp t;
  std::shared_ptr<app::AppState> state;
};

// A session whose expiry equals the current second is dropped from memory on first use, but the
// file on disk is left exactly as it was.
TEST_F(SessionState, ExpiringNowDropsTheSessionButKeepsTheFile) {
  const std::string file = record(kToken, "1", "u");
  write_file(state->data_dir / "session.json", file);
  state->session = auth::StoredSession{kToken, auth::now_secs(), "usr_1"};
  // token() finds the session expired and also clears state->session, which the next line checks.
  EXPECT_FALSE(state->token());
  EXPECT_FALSE(state->session);
  const Json status = run_command(*t.app, "status").value();
  EXPECT_EQ(status["signed_in"], false);
  // After the drop, status reports signed out with a null user_id.
  EXPECT_TRUE(status["user_id"].is_null());
  EXPECT_EQ(read_file(state->data_dir / "session.json"), file);
}

TEST_F(SessionState, StatusReportsTheLiveSession) {
  state->session = auth::StoredSession{kToken, auth::now_secs() + 100, "usr_1"};
  EXPECT_EQ(state->token(), kToken);
  const Json status = run_command(*t.app, "status").value();
  // The whole reply is compared as a dumped string, so any added or missing key fails the test.
  EXPECT_EQ(status.dump(), Json({{"signed_in", true},
                                 {"user_id", "usr_1"},
                                 {"origin", velmora::build::kServiceOrigin},
                                 {"version", "0.1.12"},
                                 {"platform", "linux"}})
                               .dump());
}

TEST_F(SessionState, StatusNeverPairsSignedInWithANullUser) {
  // Sign-outs racing with status calls: every answer is consistent.
  std::atomic<bool> stop{false};
  // Sets and clears the session under session_mutex as fast as it can, racing the status reads
  // below.
  std::thread flipper([&] {
    while (!stop) {
      {
        std::lock_guard lock(state->session_mutex);
        state->session = auth::StoredSession{kToken, auth::now_secs() + 100, "usr_1"};
      }
      std::lock_guard lock(state->session_mutex);
      state->session.reset();
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const auto s = auth::status_of(*state);
    // signed_in and user_id must come from one view of the session. A read taken between the set
    // and the clear would pair true with a null user.
    ASSERT_EQ(s.signed_in, s.user_id.has_value());
  }
  stop = true;
  flipper.join();
}

TEST(Secrets, RandomSecretsHaveTheSecretForm) {
  std::set<std::string> seen;
  // 200 draws must all have the secret form and all be distinct.
  for (int i = 0; i < 200; ++i) {
    const std::string s = auth::random_secret();
    EXPECT_EQ(s.size(), 43u);
    EXPECT_TRUE(auth::valid_secret(s)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Secrets, FormChecks) {
  const std::string good(43, 'a');
  EXPECT_TRUE(auth::valid_secret(good));
  // The accepted alphabet is letters, digits, '-' and '_', and a secret is exactly 43 characters
  // long.
  EXPECT_TRUE(auth::valid_secret("AZaz09-_" + std::string(35, 'x')));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 misreads "text" + std::string at -O2 and above
  // Lengths 42 and 44, the standard base64 characters '+', '/' and '=', and the empty string are
  // all rejected.
  for (const std::string& bad : {std::string(42, 'a'), std::string(44, 'a'), "+" + std::string(42, 'a'),
                                 "/" + std::string(42, 'a'), std::string(42, 'a') + "=", std::string()})
    EXPECT_FALSE(auth::valid_secret(bad)) << bad;
#pragma GCC diagnostic pop

  EXPECT_TRUE(auth::valid_token(kToken));
  // A token is the exact prefix "vlm_" followed by 43 secret characters. A wrong prefix, a wrong
  // length or a '=' fails.
  for (const std::string& bad : {"vlm_" + std::string(42, 'A'), "vlm_" + std::string(44, 'A'),
                                 "xlm_" + std::string(43, 'A'), "vlm_" + std::string(42, 'A') + "="})
    EXPECT_FALSE(auth::valid_token(bad)) << bad;
}

TEST(Secrets, PkceChallengeIsUnpaddedBase64urlOfSha256) {
  // Reference value from: printf %s VERIFIER | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d =
  EXPECT_EQ(auth::pkce_challenge("dBjftJeZ4CVP-mJ92K1wJBCRyQF2GxMuzFBgmhrwQ4c"),
            "ywlv0xCSG4JjcybGmqs17uetdANAXqN88sMVLAzfsXE");
}

TEST(Text, FormDecodingAndEncoding) {
  // The empty piece between "&&" is dropped, leaving 4 pairs. '+' becomes a space and %2F becomes
  // '/'. "c" with no '=' gets an empty value. The invalid escape %zz is kept as written.
  const auto pairs = auth::form_decode("a=1&&b=x+y%2Fz&c&d=%zz");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", "x y/z"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", ""}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"d", "%zz"}));
  // Encoding turns ':', '/' and '~' into %XX and a space into '+', while '*', '-', '.' and '_'
  // stay as they are.
  EXPECT_EQ(auth::form_encode("http://127.0.0.1:80/callback a*-._~"),
            "http%3A%2F%2F127.0.0.1%3A80%2Fcallback+a*-._%7E");
}

}  // namespace
