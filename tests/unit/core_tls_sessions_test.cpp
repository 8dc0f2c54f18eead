// The pool of resumable TLS sessions: who gets a session, how often, and how many are kept.
#include "core/tls_sessions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using auth::TlsSessions;

// A resumable session of `version` with five minutes to live, made `age` seconds ago. The pool
// takes the returned reference; `up` adds one the test keeps, so it can still name the session.
SSL_SESSION* session(int version = TLS1_3_VERSION, time_t age = 0, bool up = true) {
  SSL_SESSION* s = SSL_SESSION_new();
  static unsigned char serial = 0;
  const unsigned char id[4] = {1, 2, 3, ++serial};
  SSL_SESSION_set1_id(s, id, sizeof id);
  SSL_SESSION_set_protocol_version(s, version);
  SSL_SESSION_set_time(s, std::time(nullptr) - age);
  SSL_SESSION_set_timeout(s, 300);
  if (up) SSL_SESSION_up_ref(s);
  return s;
}

// Takes one session of `key` and tells whether it was `expected` (null: none at all).
bool took(TlsSessions& pool, const std::string& key, SSL_SESSION* expected) {
  SSL_SESSION* got = pool.take(key);
  if (got) SSL_SESSION_free(got);
  return got == expected;
}

TEST(TlsSessions, ATls13SessionGoesToOneConnectionOnlyAndOnlyUnderItsOwnKey) {
  TlsSessions pool;
  const std::string key = "www.velmora.localhost:443\nCA";
  SSL_SESSION* s = session();
  pool.add(key, s);
  // Another host, port or trust gets nothing.
  for (const std::string other : {"velmora.localhost:443\nCA", "www.velmora.localhost:8443\nCA",
                                  "www.velmora.localhost:443\n", "www.velmora.localhost:443\nCA\n"})
    EXPECT_TRUE(took(pool, other, nullptr)) << other;
  EXPECT_TRUE(took(pool, key, s));
  EXPECT_TRUE(took(pool, key, nullptr)) << "a ticket was handed out twice";
  SSL_SESSION_free(s);
}

TEST(TlsSessions, AnOlderProtocolsSessionServesAgainAndTheNewestGoesFirst) {
  TlsSessions pool;
  SSL_SESSION* older = session(TLS1_2_VERSION);
  SSL_SESSION* newer = session(TLS1_2_VERSION);
  pool.add("k", older);
  pool.add("k", newer);
  EXPECT_TRUE(took(pool, "k", newer));
  EXPECT_TRUE(took(pool, "k", newer));
  EXPECT_EQ(pool.size(), 2u);
  SSL_SESSION_free(older);
  SSL_SESSION_free(newer);
}

TEST(TlsSessions, ExpiredAndUnresumableSessionsAreNotHandedOut) {
  TlsSessions pool;
  pool.add("k", session(TLS1_3_VERSION, 301, false));  // its lifetime is over
  SSL_SESSION* empty = SSL_SESSION_new();              // no id and no ticket: nothing to resume
  pool.add("k", empty);
  EXPECT_TRUE(took(pool, "k", nullptr));
  EXPECT_EQ(pool.size(), 0u);
}

TEST(TlsSessions, KeepsTheNewestOfEachKeyAndOfAll) {
  TlsSessions pool(2, 3);
  SSL_SESSION* a[3] = {session(), session(), session()};
  for (SSL_SESSION* s : a) pool.add("a", s);
  EXPECT_EQ(pool.size(), 2u);  // a[0] made room
  SSL_SESSION* b[2] = {session(), session()};
  for (SSL_SESSION* s : b) pool.add("b", s);
  EXPECT_EQ(pool.size(), 3u);  // then a[1], the oldest of all
  EXPECT_TRUE(took(pool, "a", a[2]));
  EXPECT_TRUE(took(pool, "a", nullptr));
  EXPECT_TRUE(took(pool, "b", b[1]));
  EXPECT_TRUE(took(pool, "b", b[0]));
  for (SSL_SESSION* s : a) SSL_SESSION_free(s);
  for (SSL_SESSION* s : b) SSL_SESSION_free(s);
}

}  // namespace
