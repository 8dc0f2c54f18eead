/*
 * Decides whether an address belongs to the storage provider. libcurl's URL parser splits the
 * address; the scheme must be https and the lowercased host must end with "." plus the storage
 * domain. Unknown schemes are allowed to parse so that the https test rejects them. Parser parts
 * are copied into strings and released with curl_free, and the handle is released by its deleter.
 * The one-argument form uses the build's storage domain.
 */
#include "media/s3.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "build_config.h"

namespace media {

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
  void operator()(char* p) const { curl_free(p); }
};
std::string part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return {};
  std::unique_ptr<char, TextDeleter> text(raw);
  return text.get();
}
}  // namespace

bool is_s3_url(std::string_view address, std::string_view storage_domain) {
  if (storage_domain.empty()) return false;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  const std::string text(address);
  // An embedded NUL would cut the C string short, so such text is rejected before parsing.
  if (!url || text.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  std::string scheme = part(url.get(), CURLUPART_SCHEME);
  for (auto& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme != "https") return false;
  std::string host = part(url.get(), CURLUPART_HOST);
  for (auto& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 misreads "text" + std::string at -O2 and above
  const std::string suffix = "." + std::string(storage_domain);
#pragma GCC diagnostic pop
  // The host must be longer than the suffix, so the bare domain fails. E.g. with example.com,
  // "a.example.com" passes and "example.com" fails.
  return host.size() > suffix.size() && host.ends_with(suffix);
}

bool is_s3_url(std::string_view address) { return is_s3_url(address, velmora::build::kStorageDomain); }

}  // namespace media
