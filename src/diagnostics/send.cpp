// Sending a crash report to the service.
#include <curl/curl.h>

#include <mutex>

#include "build_config.h"
#include "diagnostics/internal.h"

namespace diagnostics {

namespace {

constexpr const char* kNoClient = "Unable to create a secure connection";
constexpr const char* kNoAnswer = "Velmora could not be reached. Check your connection.";
constexpr long kConnectSeconds = 15;
constexpr long kTotalSeconds = 60;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

CURL* new_handle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

struct Easy {
  CURL* handle = new_handle();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

}  // namespace

std::expected<long, PostError> post_report(std::string_view origin, std::string_view ca_pem,
                                           std::string_view token, const std::string& body) {
  // A new handle per call: no connection is shared with any other operation.
  Easy easy;
  if (!easy.handle) return std::unexpected(PostError::NoClient);
  const std::string url = std::string(origin) + "/api/desktop/crash-report";
  const std::string agent = std::string("VelmoraDesktop/") + velmora::build::kVersion;
  const std::string auth = "Authorization: Bearer " + std::string(token);
  for (const char* h : {auth.c_str(), "Content-Type: application/json", "Expect:"}) {
    curl_slist* next = curl_slist_append(easy.headers, h);
    if (!next) return std::unexpected(PostError::NoClient);
    easy.headers = next;
  }
  CURL* c = easy.handle;
  bool ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalSeconds) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK;
  if (ok && !ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    ok = curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (!ok) return std::unexpected(PostError::NoClient);
  if (curl_easy_perform(c) != CURLE_OK) return std::unexpected(PostError::NoAnswer);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::expected<shell::Json, std::string> send_report(Diag* d, const std::optional<std::string>& token,
                                                    std::string_view note, bool include_log,
                                                    bool manual, std::string_view origin,
                                                    std::string_view ca_pem) {
  if (!token) return std::unexpected(std::string("Sign in to Velmora to send a report."));
  const Report report = build(d, note, include_log, manual);
  const std::string body = to_json(report).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  const auto status = post_report(origin, ca_pem, *token, body);
  if (!status) {
    return std::unexpected(std::string(status.error() == PostError::NoClient ? kNoClient : kNoAnswer));
  }
  if (*status >= 200 && *status <= 299) {
    if (d) {
      log_to(*d, "report", "sent " + std::to_string(report.items.size()) + " item(s)");
      mark_sent(*d, report);
    }
    return shell::Json(nullptr);
  }
  const std::string code = std::to_string(*status);
  if (d) log_to(*d, "report", "send failed (" + code + ")");
  return std::unexpected("The report couldn't be sent (" + code + "). Please try again.");
}

}  // namespace diagnostics
