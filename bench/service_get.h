// One GET of the service with libcurl on a new transfer handle (and so a new connection and a
// full TLS handshake), as the app's relay makes it; shared by the benchmark programs that call
// the stand-in themselves.
#pragma once

#include <curl/curl.h>

#include <string>

namespace bench {

struct ServiceAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;  // 0 when no answer came
  std::string body;
};

inline size_t keep_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// `ca` is the PEM text of the authorities to trust; `headers` go with the request as they are.
inline ServiceAnswer service_get(const std::string& url, const std::string& ca, curl_slist* headers,
                                 const char* user_agent) {
  ServiceAnswer answer;
  CURL* h = curl_easy_init();
  curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  answer.code = curl_easy_perform(h);
  if (answer.code == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(h);
  return answer;
}

}  // namespace bench
