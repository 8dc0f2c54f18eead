/*
 * Decides which addresses the page may hand to the desktop's opener, and opens them. allowed_link
 * parses the service origin and the link with libcurl's URL API and compares scheme, host and
 * port. A link that passes is returned exactly as received. mailto links get a separate
 * hand-written check against the service domain. open_external sends every URL through that check,
 * while open_pricing builds its address from the service origin and opens it directly.
 */
#include "local/links.h"

#include <curl/curl.h>

#include <memory>

#include "build_config.h"
#include "shell/app.h"
#include "shell/text.h"

namespace app {

namespace {

constexpr const char* kLinkRefused = "Link not allowed";
constexpr const char* kOpenFailed = "Unable to open your browser";

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// ASCII-only lowercasing; bytes of 0x80 and above are left as they are, so UTF-8 is untouched.
std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The string libcurl allocates is copied and then released with curl_free. A failure or a null
// part gives nothing.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::string text(raw);
  curl_free(raw);
  return text;
}

Url parse(std::string_view text) {
  Url url(curl_url());
  const std::string copy(text);
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse; the scheme itself is judged later by the
  // origin comparison. A failed allocation or parse gives a null Url.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(CURLU* url) {
  auto scheme = part(url, CURLUPART_SCHEME);
  auto host = part(url, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  auto port = part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return Origin{lower(*scheme), lower(*host), port.value_or("")};
}

bool is_white_space(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Control characters, white space or a backslash (which browsers read as "/" in an address
// and URL parsers of other kinds do not) anywhere in the text, or text that is not UTF-8.
bool has_unsafe_characters(std::string_view text) {
  if (!shell::is_valid_utf8(text)) return true;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = shell::next_code_point(text, i);
    // Tab and newline count as control characters, so they refuse the link along with the listed
    // space characters.
    if (shell::is_control(c) || is_white_space(c) || c == '\\') return true;
  }
  return false;
}

bool mail_address_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '@' || c == '_';
}

bool mail_link_allowed(std::string_view url, std::string_view domain) {
  // The caller has already matched "mailto:" exactly, so 7 bytes can be skipped.
  std::string_view rest = url.substr(7);  // after "mailto:"
  const auto q = rest.find('?');
  const std::string_view address = rest.substr(0, q);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 misreads "text" + std::string at -O2 and above
  const std::string suffix = "@" + std::string(domain);
#pragma GCC diagnostic pop
  if (address.size() < 12 || address.size() > 80 || !address.ends_with(suffix)) return false;
  for (const char c : address)
    if (!mail_address_char(c)) return false;
  if (q == std::string_view::npos) return true;
  // Only a subject and a body: recipients in the query would get around the address rule.
  std::string_view query = rest.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, from "&&" or a trailing "&", are skipped.
    if (pair.empty()) continue;
    // The key runs to the first '='; a pair without one is all key.
    const std::string_view key = pair.substr(0, pair.find('='));
    // Keys are compared exactly, so "cc", "to" or "Subject" refuse the link.
    if (key != "subject" && key != "body") return false;
  }
  return true;
}

std::expected<void, std::string> open_address(shell::App& app, const std::string& address) {
  // Any failure from the platform opener is reported as the one kOpenFailed sentence.
  if (!app.platform().open(address)) return std::unexpected(std::string(kOpenFailed));
  return {};
}

}  // namespace

std::optional<std::string> allowed_link(std::string_view url, std::string_view origin) {
  // The raw text is checked before any parsing, so nothing a parser might normalise away is let
  // through.
  if (has_unsafe_characters(url)) return std::nullopt;
  Url service = parse(origin);
  if (!service) return std::nullopt;
  const auto service_origin = origin_of(service.get());
  if (!service_origin) return std::nullopt;
  std::string domain = service_origin->host;
  if (domain.starts_with("www.")) domain.erase(0, 4);

  if (url.size() > 6 && url.starts_with("mailto:")) {
    if (!mail_link_allowed(url, domain)) return std::nullopt;
    return std::string(url);
  }

  // The parsed form is used only for checking; the original text is what gets returned.
  Url link = parse(url);
  if (!link) return std::nullopt;
  const auto link_origin = origin_of(link.get());
  if (!link_origin) return std::nullopt;
  // A same-origin link keeps whatever scheme the service origin has. The host list below demands
  // https.
  const bool same_origin = *link_origin == *service_origin;
  const std::string& host = link_origin->host;
  const bool allowed_host = link_origin->scheme == "https" && (host == domain || host == "www." + domain ||
                                                               host == kBillingHost || host == kCheckoutHost);
  if (!same_origin && !allowed_host) return std::nullopt;
  return std::string(url);
}

shell::CommandResult open_external(shell::App& app, const std::string& url) {
  // Links are always checked against the built-in service origin; the page cannot supply an origin
  // of its own.
  const auto address = allowed_link(url, velmora::build::kServiceOrigin);
  if (!address) return std::unexpected(std::string(kLinkRefused));
  if (auto opened = open_address(app, *address); !opened) return std::unexpected(opened.error());
  return nullptr;
}

shell::CommandResult open_pricing(shell::App& app) {
  // Built from the service origin itself, so it does not go through allowed_link.
  const std::string address = std::string(velmora::build::kServiceOrigin) + "/pricing?desktop=true";
  if (auto opened = open_address(app, address); !opened) return std::unexpected(opened.error());
  return nullptr;
}

}  // namespace app
