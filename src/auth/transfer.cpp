#include "auth/transfer.h"

#include <array>
#include <mutex>

#include "build_config.h"

namespace auth {

namespace {

// TLS sessions, and only they, are shared between transfers: every transfer still opens a
// connection of its own, but a connection to a server this run has already met resumes an
// earlier session instead of repeating the whole handshake. The library keys each session by
// host, port and the transfer's TLS settings (trusted authorities included), so a transfer
// never resumes a session that its own settings would not have accepted.
std::array<std::mutex, CURL_LOCK_DATA_LAST> g_share_locks;

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks.at(data).lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { g_share_locks.at(data).unlock(); }

CURLSH* tls_sessions() {
  static CURLSH* const share = [] {
    CURLSH* s = curl_share_init();
    if (!s) return s;
    const bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (ok) return s;
    curl_share_cleanup(s);
    return static_cast<CURLSH*>(nullptr);
  }();
  return share;
}

bool configure(CURL* h, std::chrono::seconds connect, std::chrono::seconds total, std::string_view ca_pem) {
  static const std::string agent = user_agent();
  bool ok = true;
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));  // also ignores the environment's proxies
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect.count())));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(total.count())));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // Without the shared cache a transfer simply makes a full handshake.
  if (CURLSH* sessions = tls_sessions()) curl_easy_setopt(h, CURLOPT_SHARE, sessions);
  if (!ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  }
  return ok;
}

}  // namespace

std::string user_agent() { return std::string("VelmoraDesktop/") + velmora::build::kVersion; }

Easy new_transfer(std::chrono::seconds connect, std::chrono::seconds total, std::string_view ca_pem) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy handle(curl_easy_init());
  if (!handle || !configure(handle.get(), connect, total, ca_pem)) return nullptr;
  return handle;
}

Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Failure::kConnect;
    default:
      return Failure::kRequest;
  }
}

}  // namespace auth
