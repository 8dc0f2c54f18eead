#include "auth/transfer.h"

#include "build_config.h"

namespace auth {

std::string user_agent() { return std::string("VelmoraDesktop/") + velmora::build::kVersion; }

bool configure_transfer(CURL* h, std::chrono::seconds connect, std::chrono::seconds total,
                        std::string_view ca_pem) {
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
  if (!ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  }
  return ok;
}

}  // namespace auth
