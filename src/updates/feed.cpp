/*
 * Builds the feed address by filling in its template and parses and orders semantic versions. It
 * turns the feed's HTTP answer into a pending update only when the offered version is newer than
 * the running one. It also decides whether a download address belongs to the service. Addresses
 * are parsed with libcurl's URL interface, and their parts are compared after the scheme and host
 * are lowercased. Build metadata is checked and then dropped, so it never affects the order.
 */
#include "updates/feed.h"

#include <curl/curl.h>

#include <memory>

#include "shell/json.h"

namespace updates {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // The next search starts after the inserted text, so a replacement that itself contains the
  // placeholder is not replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number of the version core or a numeric pre-release identifier: no leading zero.
std::optional<uint64_t> version_number(std::string_view s) {
  // At most 19 digits, so `n * 10 + digit` cannot overflow: the largest, 9999999999999999999, is
  // below 2^64. "0" is accepted, "01" is refused.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

// Empty pieces are kept: "" gives one empty part and "1..2" gives "1", "", "2", so callers refuse
// them as identifiers or numbers.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The parts of an address that the download rule looks at.
struct Address {
  std::string scheme, host, port, user, password, path;
};

std::optional<Address> parse_address(std::string_view text) {
  const std::string copy(text);
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // An embedded NUL is refused because `c_str()` would end the text there and a shorter address
  // would be parsed.
  if (!url || copy.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) {
    char* raw = nullptr;
    std::string out;
    // A part the address lacks (no port, no user) reads as an empty string.
    if (curl_url_get(url.get(), which, &raw, 0) == CURLUE_OK && raw) out = raw;
    curl_free(raw);
    return out;
  };
  Address a{part(CURLUPART_SCHEME), part(CURLUPART_HOST),     part(CURLUPART_PORT),
            part(CURLUPART_USER),   part(CURLUPART_PASSWORD), part(CURLUPART_PATH)};
  for (auto* s : {&a.scheme, &a.host})
    for (auto& c : *s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (a.scheme == "https" && a.port == "443") a.port.clear();  // the default port is no port
  return a;
}

}  // namespace

std::string feed_address(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version) {
  std::string address(endpoint);
  replace_all(address, "{{target}}", target);
  replace_all(address, "{{arch}}", arch);
  replace_all(address, "{{current_version}}", current_version);
  return address;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0)
    return c;
  // A pre-release comes before its release.
  if (pre.empty() != other.pre.empty())
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Identifier by identifier: numbers compare by value ("rc.2" before "rc.10"), other identifiers
  // by their bytes ("alpha" before "beta"), and a number comes before a word.
  for (size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
    const auto a = version_number(pre[i]), b = version_number(other.pre[i]);
    if (a && b) {
      if (*a != *b) return *a <=> *b;
    } else if (a || b) {
      return a ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers sort first
    } else if (auto c = pre[i].compare(other.pre[i]); c != 0) {
      return c <=> 0;
    }
  }
  // When all shared identifiers are equal, the shorter list comes first: "1.0.0-rc" before
  // "1.0.0-rc.1".
  return pre.size() <=> other.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
  // The build part after "+" must be well-formed, but it is then cut off and never compared.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // A numeric identifier with a leading zero ("rc.01") or more than 19 digits makes the whole
      // version unreadable.
      if (!identifier(part) || (all_digits(part) && !version_number(part))) return std::nullopt;
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = version_number(core[0]), minor = version_number(core[1]),
             patch = version_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string first_chars(std::string_view text, size_t n) {
  size_t at = 0;
  // Each step takes a lead byte and then its continuation bytes (10xxxxxx): "héllo" with n = 2
  // gives "hé", three bytes.
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::expected<std::optional<PendingUpdate>, FeedUnreadable> read_feed_answer(
    long status, std::string_view body, std::string_view current_version) {
  // 204 means no newer release, and the body is not read.
  if (status == 204) return std::nullopt;
  if (status != 200) return std::unexpected(FeedUnreadable{});
  const auto json = shell::parse_strict<nlohmann::json>(body);
  if (!json || !json->is_object()) return std::unexpected(FeedUnreadable{});
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = json->find(key);
    // The pointer points into `json`, so it stays valid only while `json` lives.
    return it != json->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string *version = text("version"), *url = text("url"), *signature = text("signature");
  const auto notes = json->find("notes");
  // Notes may be absent, null or a string; any other type makes the whole answer unreadable.
  const bool notes_ok = notes == json->end() || notes->is_null() || notes->is_string();
  if (!version || !url || !signature || !notes_ok) return std::unexpected(FeedUnreadable{});
  const auto offered = parse_version(*version);
  const auto running = parse_version(current_version);
  // A running version that cannot be parsed is an error too, not "no update".
  if (!offered || !running) return std::unexpected(FeedUnreadable{});
  // Equal or older means nothing is offered; because build metadata is dropped, "1.0.0+b" equals
  // "1.0.0".
  if (*offered <= *running) return std::nullopt;
  PendingUpdate release;
  release.version = *version;
  if (notes != json->end() && notes->is_string())
    release.notes = first_chars(notes->get<std::string>(), kNotesChars);
  release.url = *url;
  release.signature = *signature;
  return release;
}

bool trusted_download(std::string_view url, std::string_view service_origin) {
  const auto address = parse_address(url);
  const auto origin = parse_address(service_origin);
  return address && origin && address->scheme == "https" && !address->host.empty() &&
         address->host == origin->host && address->port == origin->port && address->user.empty() &&
         address->password.empty() && address->path == "/api/desktop/download";
}

}  // namespace updates
