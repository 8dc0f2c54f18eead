#include "media/storage_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "auth/client.h"
#include "auth/transfer.h"
#include "shell/guard.h"

namespace media {

namespace {

constexpr std::chrono::seconds kConnectTimeout{15};

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

struct Transfer {
  const StorageRequest* request = nullptr;
  CURL* handle = nullptr;
  StorageHead head;
  bool head_done = false;
  bool skip_body = false;
  bool stopped = false;
  bool idle = false;
  Clock::time_point last_activity = Clock::now();
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return shell::guarded([&]() -> size_t {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();
      return n;
    }
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !t->head_done) {
        t->head_done = true;
        t->head.status = status;
        if (t->request->on_head && !t->request->on_head(t->head)) t->skip_body = true;
      }
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->head.headers.emplace_back(shell::to_lower_ascii(line.substr(0, colon)), std::string(value));
    return n;
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return shell::guarded([&]() -> size_t {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->last_activity = Clock::now();
    if (t->skip_body) return CURL_WRITEFUNC_ERROR;
    if (t->request->on_data && !t->request->on_data(std::string_view(data, n))) {
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  });
}

// Called at least once a second while the transfer runs: the idle limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto limit = t->request->idle_limit;
  if (limit.count() > 0 && Clock::now() - t->last_activity >= limit) {
    t->idle = true;
    return 1;
  }
  return 0;
}

StorageFailure classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return StorageFailure::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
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
      return StorageFailure::connect;
    default:
      return StorageFailure::request;
  }
}

}  // namespace

std::expected<StorageClient, std::string> s3_client(std::string_view ca_pem) {
  // The service client's constructor does the library's one-time set-up and the TLS check.
  if (!auth::client(std::chrono::seconds(1), ca_pem)) return std::unexpected(std::string(auth::kClientFailed));
  return StorageClient(std::string(ca_pem));
}

std::expected<StorageHead, StorageError> StorageClient::get(const StorageRequest& request) const {
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(StorageError{StorageFailure::request, false, "transfer setup failed"});
  CURL* h = handle.get();

  Transfer t;
  t.request = &request;
  t.handle = h;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_slist* raw = nullptr;
  if (request.range) raw = curl_slist_append(raw, ("Range: " + *request.range).c_str());
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  bool ok = auth::configure_transfer(h, kConnectTimeout, request.total_limit, ca_pem_);
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  // The body as the storage service sends it: no transfer decoding asked for.
  set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  if (headers) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024));
  if (request.idle_limit.count() > 0) {
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
  } else {
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L));
  }
  if (!ok) return std::unexpected(StorageError{StorageFailure::request, false, "transfer setup failed"});

  t.last_activity = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.skip_body && !t.stopped)) {
    if (!t.head_done) return std::unexpected(StorageError{StorageFailure::request, false, "no answer head"});
    return std::move(t.head);
  }
  std::string detail = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  if (t.stopped) return std::unexpected(StorageError{StorageFailure::stopped, t.head_done, "stopped by the receiver"});
  if (t.idle) return std::unexpected(StorageError{StorageFailure::idle, t.head_done, "no data for the idle limit"});
  if (t.head_done) return std::unexpected(StorageError{StorageFailure::interrupted, true, std::move(detail)});
  return std::unexpected(StorageError{classify(rc), false, std::move(detail)});
}

}  // namespace media
