// Resumable TLS sessions that a new connection may offer instead of a full handshake. Only
// sessions are kept here, never connections: every transfer still connects on its own.
//
// Sessions are kept by a key naming the server (host and port) and the trust the connection
// was made under, so a connection only resumes a session that a connection of its own settings
// made. A TLS 1.3 session is handed out once (servers may accept a ticket only once, and a
// reused ticket lets onlookers link connections); an older protocol's session stays for more.
// The pool is small and bounded: the newest sessions of a key are kept, and the oldest of all
// make room for new ones.
#pragma once
#include <openssl/ssl.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace auth {

class TlsSessions {
 public:
  static constexpr size_t kPerKey = 8;
  static constexpr size_t kTotal = 32;

  TlsSessions(size_t per_key = kPerKey, size_t total = kTotal) : per_key_(per_key), total_(total) {}
  ~TlsSessions();
  TlsSessions(const TlsSessions&) = delete;
  TlsSessions& operator=(const TlsSessions&) = delete;

  // Keeps `session` under `key`, taking over the caller's reference; a session that cannot be
  // resumed is released at once.
  void add(std::string_view key, SSL_SESSION* session);
  // The newest unexpired session of `key` with a reference for the caller, or null. A TLS 1.3
  // session leaves the pool.
  SSL_SESSION* take(std::string_view key);
  size_t size() const;

 private:
  struct Entry {
    std::string key;
    SSL_SESSION* session;
  };
  size_t per_key_;
  size_t total_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace auth
