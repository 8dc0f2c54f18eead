#include "core/transfer.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "build_config.h"
#include "core/tls_sessions.h"
#include "shell/guard.h"
#include "shell/http_types.h"

namespace auth {

namespace {

// Whom a transfer trusts, built once and shared by every connection made under it. The library
// would otherwise read and parse the authorities anew for every connection (the whole system
// bundle, some 140 certificates, in a release build). The same authorities as the library's
// own defaults: the given ones, or else the system's bundle, and the system's folder of
// hashed certificates in either case. Rebuilt once a day, so a change to the system's store
// is seen without a restart.
constexpr auto kTrustLifetime = std::chrono::hours(24);
constexpr size_t kTrustsKept = 4;

struct Trust {
  std::string ca_pem;           // as given; empty: the system's store
  X509_STORE* store = nullptr;  // null when the authorities could not be read
  std::chrono::steady_clock::time_point built;

  ~Trust() { X509_STORE_free(store); }
};

// What the library's callbacks need of one transfer. Owned by the transfer handle.
struct TransferTls {
  std::shared_ptr<const Trust> trust;
};

// The certificates (and revocation lists) of `pem`; false unless every one was taken and there
// was a certificate at all.
bool add_pem_authorities(X509_STORE* store, std::string_view pem) {
  if (pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return false;
  bool ok = true;
  int certificates = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) ok = ok && X509_STORE_add_cert(store, info->x509) && ++certificates;
    if (info->crl) ok = ok && X509_STORE_add_crl(store, info->crl);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return ok && certificates > 0;
}

X509_STORE* build_store(std::string_view ca_pem) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* file = info ? info->cainfo : nullptr;
  const char* folder = info ? info->capath : nullptr;
  // As the library does: given authorities replace the system's bundle, and the system's
  // folder only has to be readable when nothing was given.
  bool ok = ca_pem.empty() ? !file || X509_STORE_load_file(store, file) : add_pem_authorities(store, ca_pem);
  if (ok && folder) ok = X509_STORE_load_path(store, folder) || !ca_pem.empty();
  // Marked as the library marks the store of each of its connections: trusted certificates
  // before the server's own intermediates, and a trusted intermediate ends a chain.
  ok = ok && X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (ok) return store;
  X509_STORE_free(store);
  return nullptr;
}

std::shared_ptr<const Trust> trust_for(std::string_view ca_pem) {
  static std::mutex mutex;
  static std::deque<std::shared_ptr<const Trust>> kept;  // newest last
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if ((*it)->ca_pem != ca_pem) continue;
    if (now - (*it)->built < kTrustLifetime) return *it;
    kept.erase(it);
    break;
  }
  auto trust = std::make_shared<Trust>();
  trust->ca_pem = std::string(ca_pem);
  trust->store = build_store(ca_pem);
  trust->built = now;
  // Authorities that could not be read are read again for the next transfer.
  if (!trust->store) return trust;
  kept.push_back(trust);
  if (kept.size() > kTrustsKept) kept.pop_front();
  return trust;
}

// TLS sessions, and only they, are shared between transfers: every transfer still opens a
// connection of its own, but a connection to a server this run has already met resumes an
// earlier session instead of repeating the whole handshake. Sessions are kept by host, port and
// trusted authorities, so a transfer never resumes a session that its own settings would not
// have accepted; the host name is still checked against the certificate on every connection,
// resumed or not.
TlsSessions& tls_sessions() {
  static auto* const sessions = new TlsSessions();  // never destroyed: transfers may outlive main
  return *sessions;
}

// The session key of a connection, kept with its TLS context (which lives as long as the
// connection and is freed by the library).
int key_index() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* key, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(key); });
  return index;
}

const std::string* key_of(const SSL* ssl) {
  return static_cast<const std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), key_index()));
}

// "host:port", then the trusted authorities.
std::optional<std::string> session_key(CURL* handle, const Trust& trust) {
  const char* url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  char* port = nullptr;
  std::optional<std::string> key;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    key = shell::to_lower_ascii(host) + ':' + port + '\n' + trust.ca_pem;
  curl_free(host);
  curl_free(port);
  return key;
}

// A session arrived for the connection (with TLS 1.3, after the handshake, possibly several).
int on_new_session(SSL* ssl, SSL_SESSION* session) {
  return shell::guarded([&] {
    const std::string* key = key_of(ssl);
    if (!key) return 0;
    tls_sessions().add(*key, session);
    return 1;  // the pool holds the reference now
  });
}

// Offers a kept session as the handshake starts.
void on_tls_state(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START) || !SSL_in_before(ssl)) return;
  shell::guarded([&] {
    const std::string* key = key_of(ssl);
    if (!key) return;
    if (SSL_SESSION* session = tls_sessions().take(*key)) {
      SSL_set_session(const_cast<SSL*>(ssl), session);
      SSL_SESSION_free(session);
    }
  });
}

// Called by the library for each new connection, before its handshake.
CURLcode on_ssl_context(CURL* handle, void* ssl_ctx, void* data) {
  return shell::guarded([&] {
    const auto* tls = static_cast<const TransferTls*>(data);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    // The shared store checks the server's chain; it is only ever read. The connection's own
    // store stays the fresh one the library made, which the library marks up as it connects.
    if (!tls->trust->store || !SSL_CTX_set1_verify_cert_store(ctx, tls->trust->store))
      return CURLE_SSL_CACERT_BADFILE;
    if (auto key = session_key(handle, *tls->trust)) {
      auto* kept = new std::string(std::move(*key));
      if (!SSL_CTX_set_ex_data(ctx, key_index(), kept)) {
        delete kept;
        return CURLE_OK;  // a full handshake, then
      }
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
      SSL_CTX_sess_set_new_cb(ctx, on_new_session);
      SSL_CTX_set_info_callback(ctx, on_tls_state);
    }
    return CURLE_OK;
  });
}

bool configure(CURL* h, std::chrono::seconds connect, std::chrono::seconds total, TransferTls* tls) {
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
  // The authorities come from the shared store (above), not from files the library reads, and
  // sessions from our own cache, not the library's.
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context));
  set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, tls));
  return ok;
}

}  // namespace

std::string user_agent() { return std::string("VelmoraDesktop/") + velmora::build::kVersion; }

Easy new_transfer(std::chrono::seconds connect, std::chrono::seconds total, std::string_view ca_pem) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy handle(curl_easy_init());
  if (!handle) return nullptr;
  auto* tls = new TransferTls{trust_for(ca_pem)};
  if (curl_easy_setopt(handle.get(), CURLOPT_PRIVATE, tls) != CURLE_OK) {
    delete tls;
    return nullptr;
  }
  if (!configure(handle.get(), connect, total, tls)) return nullptr;
  return handle;
}

void EasyDeleter::operator()(CURL* handle) const {
  void* tls = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &tls);
  // The handle's connection is closed first; its TLS context keeps what it needs by itself.
  curl_easy_cleanup(handle);
  delete static_cast<TransferTls*>(tls);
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
