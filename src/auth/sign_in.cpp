#include "auth/sign_in.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>

#include "build_config.h"
#include "core/client.h"
#include "core/secrets.h"
#include "core/text.h"
#include "shell/app.h"
#include "shell/fd_io.h"
#include "shell/json.h"
#include "shell/platform_words.h"
#include "shell/text.h"

namespace auth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoListener = "Unable to open the browser sign-in callback";
constexpr const char* kNoPort = "Unable to start sign-in";
constexpr const char* kBadAddress = "Invalid sign-in address";
constexpr const char* kNoBrowser = "Unable to open your browser";
constexpr const char* kAcceptFailed = "Sign-in callback failed";
constexpr const char* kCancelled = "Sign-in cancelled.";
constexpr const char* kTimedOut = "Sign-in timed out. Please try again.";
constexpr const char* kUnreachable = "Velmora could not be reached. Check your connection and try again.";
constexpr const char* kDenied = "Sign-in expired or was denied. Please try again.";
constexpr const char* kTooMany = "Too many attempts. Please try again in a minute.";
constexpr const char* kNotCompleted = "Velmora could not complete sign-in. Please try again later.";
constexpr const char* kBadResponse = "Invalid Velmora response";
constexpr const char* kBadSession = "Invalid Velmora session";

// The size of each recv; a head can pass kMaxCallbackHead by at most one such chunk before the
// limit check refuses it.
constexpr size_t kReadChunk = 1024;

// The reply page: one line, "MESSAGE" replaced by the outcome's message.
constexpr std::string_view kPageTemplate =
    "<!doctype html><meta charset=utf-8><title>Velmora Desktop</title><body style=\""
    "font-family:system-ui,sans-serif;background:#f8f6f2;color:#111113;display:grid;"
    "place-items:center;min-height:90vh\"><div style=\"text-align:center\"><h2 style=\""
    "margin:0 0 8px\">MESSAGE</h2><p style=\"color:#666;margin:0\">You can close this tab.</p></div>";

// Overwrites a secret's bytes with zeros when it goes out of scope.
class Wipe {
 public:
  // Keeps only a reference, so the string must outlive the Wipe; the bytes it holds at destruction
  // are zeroed with OPENSSL_cleanse, whose writes are not dropped as dead stores.
  explicit Wipe(std::string& secret) : secret_(secret) {}
  ~Wipe() {
    if (!secret_.empty()) OPENSSL_cleanse(secret_.data(), secret_.size());
  }
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  std::string& secret_;
};

bool equal_secret(std::string_view a, std::string_view b) {
  // The lengths are compared openly; only the contents go through CRYPTO_memcmp, whose time does
  // not depend on where the first difference lies.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Milliseconds until `deadline`, 0 when it has passed.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Capped at 60 s so the value fits poll's int; wait_for loops for longer deadlines, e.g. 150 s
  // left gives polls of 60000, 60000 and 30000 ms.
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits for `events` on `fd` until `deadline`. False when the deadline passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    // An EINTR polls again with a freshly computed remaining time.
    if (n < 0 && errno != EINTR) return true;  // let the following call report the error
  }
}

// Reads one request head: until the peer closes, the head passes the limit, or it holds
// CR LF CR LF. Nothing when the deadline passes, a read fails or the head is too long.
std::optional<std::string> read_head(int fd, Clock::time_point deadline) {
  std::string head;
  char buffer[kReadChunk];
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      // The sockets are nonblocking, so a read with nothing ready after poll simply waits again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    // A peer that closes early ends the head with whatever arrived; callback_outcome then judges
    // it.
    if (n == 0) break;
    head.append(buffer, static_cast<size_t>(n));
    if (head.size() > kMaxCallbackHead) return std::nullopt;
    // The whole head is searched each time, so a CR LF CR LF split across two reads is still
    // found.
    if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
  }
  return head;
}

// Writes `data` until done, a failure or the deadline; the outcome is not reported.
void write_reply(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) return;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    // send may take only part of the data; the loop resends the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

bool loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

struct UrlDeleter {
  // Frees a URL handle from curl_url when the Url goes out of scope, on every return path.
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  // Frees text handed out by curl_url_get; a null pointer is left as it is.
  ~CurlText() { curl_free(text); }
};

// The connect address: origin + "/desktop/connect" with the three query pairs appended.
// The URL library checks the address; the pairs are written here so that their encoding
// stays exactly the form encoding.
std::optional<std::string> connect_address(const std::string& origin, const std::string& challenge,
                                           const std::string& state, const std::string& redirect_uri) {
  Url url(curl_url());
  if (!url) return std::nullopt;
  const std::string base = origin + "/desktop/connect";
  // The URL library checks the address here; when it refuses it, no browser is opened.
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText query, fragment;
  curl_url_get(url.get(), CURLUPART_QUERY, &query.text, 0);
  // These results are not checked: a part that is missing leaves its text null and is simply left
  // out below.
  curl_url_get(url.get(), CURLUPART_FRAGMENT, &fragment.text, 0);
  if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    return std::nullopt;
  CurlText plain;
  if (curl_url_get(url.get(), CURLUPART_URL, &plain.text, 0) != CURLUE_OK || !plain.text) return std::nullopt;
  std::string address = plain.text;
  address += '?';
  if (query.text && *query.text) address += std::string(query.text) + "&";
  address += "challenge=" + form_encode(challenge) + "&state=" + form_encode(state) +
             "&redirect_uri=" + form_encode(redirect_uri);
  if (fragment.text) address += "#" + std::string(fragment.text);
  return address;
}

// How a wait ended: with a code, the user's cancellation, the deadline, or an accept failure.
enum class Wait { kCode, kCancelled, kTimedOut, kFailed };

struct WaitResult {
  Wait kind = Wait::kFailed;
  std::string code;
};

// Serves callback connections one at a time until a code, a cancellation, the deadline or
// an accept failure.
WaitResult wait_for_callback(int listener, uint16_t port, const std::string& state,
                             const SignInTimings& timings) {
  // One deadline spans the whole wait, over every connection served.
  const Clock::time_point deadline = Clock::now() + timings.wait;
  for (;;) {
    if (!wait_for(listener, POLLIN, deadline)) return {Wait::kTimedOut, {}};
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int accepted =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      // Nothing ready after all, or the connection went away before it was taken.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return {Wait::kFailed, {}};
    }
    // UniqueFd closes the connection on every path out of the iteration, the continues included.
    shell::UniqueFd connection(accepted);
    // A connection from outside loopback is closed without any reply.
    if (!loopback_peer(peer)) continue;

    const Clock::time_point accepted_at = Clock::now();
    // A head that arrived before the deadline decides the sign-in, and the browser is told
    // what the command then does, however long the reply takes.
    const auto head = read_head(connection.get(), std::min(accepted_at + timings.head, deadline));
    // A head that is late, too long or unreadable is dropped without a reply and the wait goes on.
    if (!head) continue;

    CallbackOutcome outcome = callback_outcome(*head, port, state);
    const std::string reply = callback_reply(outcome.kind);
    // The reply gets its own deadline counted from now, independent of the overall one, so the
    // browser hears the outcome even when the wait's deadline has just passed.
    write_reply(connection.get(), reply, Clock::now() + timings.reply);
    switch (outcome.kind) {
      case CallbackOutcome::Kind::kCode:
        return {Wait::kCode, std::move(outcome.value)};
      case CallbackOutcome::Kind::kCancelled:
        return {Wait::kCancelled, {}};
      case CallbackOutcome::Kind::kInvalid:
        // An invalid callback is answered with 400 and does not end the wait, so a stray request
        // cannot abort the sign-in.
        break;
    }
  }
}

}  // namespace

// Exactly two pairs are accepted. For "code=X&state=S" it answers kCode when valid_secret(X); for
// "error=access_denied&state=S" it answers kCancelled; "state=S&state=S" finds a state but no code
// and is invalid. Only the first "state" pair is compared.
CallbackOutcome callback_code(std::string_view query, std::string_view state) {
  const auto pairs = form_decode(query);
  if (pairs.size() != 2) return {};
  const std::string* sent_state = nullptr;
  for (const auto& [name, value] : pairs)
    if (name == "state") {
      sent_state = &value;
      break;
    }
  // The state is checked before anything else, so a callback without the right state can neither
  // cancel nor complete the sign-in.
  if (!sent_state || !equal_secret(*sent_state, state)) return {};
  for (const auto& [name, value] : pairs)
    if (name == "error" && value == "access_denied") return {CallbackOutcome::Kind::kCancelled, {}};
  for (const auto& [name, value] : pairs)
    if (name == "code") {
      if (valid_secret(value)) return {CallbackOutcome::Kind::kCode, value};
      return {};
    }
  return {};
}

CallbackOutcome callback_outcome(std::string_view raw_head, uint16_t port, std::string_view state) {
  // The head is decoded lossily and split on LF, with a trailing CR trimmed from each line; the
  // loop always pushes at least one line, so front() exists.
  const std::string head = shell::utf8_lossy(raw_head);
  std::vector<std::string_view> lines;
  std::string_view rest(head);
  for (;;) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  const auto request_line = split_whitespace(lines.front());
  std::optional<std::string_view> host;
  for (size_t i = 1; i < lines.size() && !host; ++i) {
    const size_t colon = lines[i].find(':');
    // A header counts only when its name is exactly four characters; OR-ing with 0x20 lowercases
    // ASCII letters, so "HOST:" and "Host:" both match. Only the first such line is used.
    if (colon != 4) continue;
    const std::string_view name = lines[i].substr(0, 4);
    bool is_host = true;
    for (size_t k = 0; k < 4; ++k)
      if ((name[k] | 0x20) != "host"[k]) is_host = false;
    if (is_host) host = trim_whitespace(lines[i].substr(colon + 1));
  }
  if (request_line.size() != 3 || request_line[0] != "GET" || !host ||
      *host != "127.0.0.1:" + std::to_string(port))
    return {};

  Url url(curl_url());
  if (!url) return {};
  // The request target is prefixed with a loopback origin so that the URL library parses it as a
  // full address; the path must then be exactly "/callback".
  const std::string full = "http://127.0.0.1" + std::string(request_line[1]);
  if (curl_url_set(url.get(), CURLUPART_URL, full.c_str(), 0) != CURLUE_OK) return {};
  CurlText path;
  if (curl_url_get(url.get(), CURLUPART_PATH, &path.text, 0) != CURLUE_OK || !path.text ||
      std::string_view(path.text) != "/callback")
    return {};
  CurlText query;
  std::string query_text;
  // Without a query the text stays empty, callback_code sees no pairs, and the callback is
  // invalid.
  if (curl_url_get(url.get(), CURLUPART_QUERY, &query.text, 0) == CURLUE_OK && query.text)
    query_text = query.text;
  return callback_code(query_text, state);
}

std::string callback_reply(CallbackOutcome::Kind kind) {
  // Any outcome other than a code or a cancellation is answered as an invalid callback with 400.
  std::string_view status = "400 Bad Request";
  std::string_view message = "Invalid sign-in callback";
  if (kind == CallbackOutcome::Kind::kCode) {
    status = "200 OK";
    message = "You're signed in to Velmora Desktop";
  } else if (kind == CallbackOutcome::Kind::kCancelled) {
    status = "200 OK";
    message = "Sign-in cancelled";
  }
  std::string page(kPageTemplate);
  // Replaces the seven characters of "MESSAGE" in the template with the outcome's message.
  page.replace(page.find("MESSAGE"), 7, message);
  std::string reply = "HTTP/1.1 ";
  reply += status;
  reply +=
      "\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "Connection: close\r\n"
      "Content-Length: ";
  // Content-Length counts the page's bytes; with Connection: close, the socket is closed once the
  // reply is sent.
  reply += std::to_string(page.size());
  reply += "\r\n\r\n";
  reply += page;
  return reply;
}

std::string exchange_body(const std::string& code, const std::string& redirect_uri,
                          const std::string& verifier) {
  // Written piece by piece into one buffer, keys in sorted order, so that the verifier is
  // copied exactly once and that copy can be wiped after the exchange.
  const auto quoted = [](std::string_view text) { return nlohmann::json(text).dump(); };
  std::string body;
  // Reserved up front with room for escapes, so the buffer need not move while the verifier is
  // appended; a move would leave a copy in freed memory that the wipe never reaches.
  body.reserve(160 + 2 * (code.size() + redirect_uri.size() + verifier.size()));
  body += "{\"client\":{\"app_version\":";
  body += quoted(velmora::build::kVersion);
  body += ",\"arch\":";
  body += quoted(shell::platform::kArch);
  body += ",\"platform\":";
  body += quoted(shell::platform::kOs);
  body += "},\"code\":";
  body += quoted(code);
  body += ",\"redirect_uri\":";
  body += quoted(redirect_uri);
  body += ",\"verifier\":\"";
  for (const char c : verifier) {
    // A verifier is a random secret: URL-safe characters only, nothing to escape.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
      throw std::logic_error("a verifier must be a random secret");
    body += c;
  }
  body += "\"}";
  return body;
}

std::expected<StoredSession, std::string> exchange_code(const Service& service, const std::string& code,
                                                        const std::string& redirect_uri,
                                                        const std::string& verifier) {
  auto http = client(std::chrono::seconds(20), service.ca_pem);
  if (!http) return std::unexpected(http.error());

  Request request;
  request.method = "POST";
  request.url = service.origin + "/api/desktop/token";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = exchange_body(code, redirect_uri, verifier);
  request.max_body = kMaxExchangeAnswer;
  // Only a 2xx head lets the body be read; the status is still checked below to choose the
  // message.
  request.on_head = [](const Response& head) { return head.status >= 200 && head.status <= 299; };
  // The body holds the verifier, and it is zeroed when exchange_code returns, whichever way it
  // returns.
  Wipe wipe_body(*request.body);

  const auto answer = http->send(request);
  if (!answer) {
    // An answer too large or cut off counts as a bad response; any other failure counts as the
    // service being unreachable.
    if (answer.error().kind == Failure::kTooLarge || answer.error().kind == Failure::kInterrupted)
      return std::unexpected(std::string(kBadResponse));
    return std::unexpected(std::string(kUnreachable));
  }
  const long status = answer->status;
  if (status == 401 || status == 403) return std::unexpected(std::string(kDenied));
  if (status == 429) return std::unexpected(std::string(kTooMany));
  if (status < 200 || status > 299) return std::unexpected(std::string(kNotCompleted));

  static constexpr const char* kNames[3] = {"access_token", "expires_in", "user_id"};
  const auto parsed = shell::parse_strict<nlohmann::json>(answer->body);
  // Three fields are taken: the token as text, the lifetime as a number and the user id as text; a
  // missing or mistyped field gives nothing.
  const auto fields = parsed ? read_text_number_text(*parsed, kNames) : std::nullopt;
  if (!fields) return std::unexpected(std::string(kBadResponse));
  // The lifetime must be between 1 and kMaxExpiresIn seconds; the expiry stored is now_secs() plus
  // that lifetime, e.g. 3600 seconds from the moment of the answer.
  if (!valid_token(fields->first) || fields->number < 1 || fields->number > kMaxExpiresIn ||
      fields->last.size() > kMaxUserIdBytes)
    return std::unexpected(std::string(kBadSession));
  return StoredSession{fields->first, now_secs() + fields->number, fields->last};
}

std::expected<StoredSession, std::string> sign_in(const Service& service, const BrowserOpener& open,
                                                  const SignInTimings& timings) {
  // 1-2. The loopback listener and its port.
  shell::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return std::unexpected(std::string(kNoListener));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 128) != 0)
    return std::unexpected(std::string(kNoListener));
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(std::string(kNoPort));
  const uint16_t port = ntohs(address.sin_port);

  // 3-4. The callback address and the secrets.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  // The verifier is zeroed whenever sign_in returns; only its challenge leaves the process before
  // the exchange.
  std::string verifier = random_secret();
  Wipe wipe_verifier(verifier);
  const std::string state = random_secret();
  const std::string challenge = pkce_challenge(verifier);

  // 5-6. The connect page in the browser.
  const auto address_text = connect_address(service.origin, challenge, state, redirect_uri);
  if (!address_text) return std::unexpected(std::string(kBadAddress));
  // A false from the opener ends the sign-in before anything listens for a callback.
  if (!open(*address_text)) return std::unexpected(std::string(kNoBrowser));

  // 7. The callback.
  WaitResult waited = wait_for_callback(listener.get(), port, state, timings);
  // The listener is closed before the exchange, so no further callback can be accepted while the
  // code is traded.
  listener.reset();  // nothing listens outside the wait
  switch (waited.kind) {
    case Wait::kTimedOut:
      return std::unexpected(std::string(kTimedOut));
    case Wait::kFailed:
      return std::unexpected(std::string(kAcceptFailed));
    case Wait::kCancelled:
      return std::unexpected(std::string(kCancelled));
    case Wait::kCode:
      break;
  }

  // 8. The exchange.
  return exchange_code(service, waited.code, redirect_uri, verifier);
}

std::expected<StoredSession, std::string> sign_in(shell::App& app) {
  // The build's own service, with the browser opened through the platform layer.
  return sign_in(built_in_service(), [&app](const std::string& url) { return app.platform().open(url); });
}

}  // namespace auth
