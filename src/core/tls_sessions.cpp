/*
 * A bounded pool of resumable TLS sessions under string keys, held in one deque ordered oldest
 * first and guarded by a mutex. `add` takes over the caller's reference and evicts, `take` hands
 * one out; sessions that `add` or `take` drop are freed after the lock is released.
 */
#include "core/tls_sessions.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace auth {

namespace {

// A session dies at the second its lifetime ends: made at 1000 with timeout 300, it is expired
// from now = 1300.
bool expired(const SSL_SESSION* session, time_t now) {
  return SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) <= now;
}

}  // namespace

TlsSessions::~TlsSessions() {
  for (const Entry& e : entries_) SSL_SESSION_free(e.session);
}

void TlsSessions::add(std::string_view key, SSL_SESSION* session) {
  if (!session) return;
  if (!SSL_SESSION_is_resumable(session)) return SSL_SESSION_free(session);
  std::vector<SSL_SESSION*> dropped;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::string(key), session});
    auto of_key =
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    // Erases this key's oldest entries, scanning from the front, until at most `per_key_` remain.
    for (auto it = entries_.begin(); static_cast<size_t>(of_key) > per_key_;) {
      if (it->key != key) {
        ++it;
        continue;
      }
      dropped.push_back(it->session);
      it = entries_.erase(it);
      --of_key;
    }
    while (entries_.size() > total_) {
      dropped.push_back(entries_.front().session);
      entries_.pop_front();
    }
  }
  for (SSL_SESSION* s : dropped) SSL_SESSION_free(s);
}

SSL_SESSION* TlsSessions::take(std::string_view key) {
  const time_t now = std::time(nullptr);
  std::vector<SSL_SESSION*> dropped;
  SSL_SESSION* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.end(); it != entries_.begin();) {
      --it;
      if (it->key != key) continue;
      if (expired(it->session, now)) {
        dropped.push_back(it->session);
        // `erase` returns the following entry, so the next `--it` lands on the one before the
        // erased entry.
        it = entries_.erase(it);
        continue;
      }
      found = it->session;
      if (SSL_SESSION_get_protocol_version(found) >= TLS1_3_VERSION) {
        entries_.erase(it);  // the pool's reference goes to the caller
      } else {
        SSL_SESSION_up_ref(found);
      }
      break;
    }
  }
  for (SSL_SESSION* s : dropped) SSL_SESSION_free(s);
  return found;
}

size_t TlsSessions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace auth
