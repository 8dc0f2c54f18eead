// Browser sign-in with PKCE (S256) over a loopback callback, and the token exchange.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "core/session.h"

namespace shell {
class App;
}

namespace auth {

// The longest token lifetime the service may grant: 90 days.
inline constexpr uint64_t kMaxExpiresIn = 7'776'000;
// The longest callback request head and token-exchange answer read.
inline constexpr size_t kMaxCallbackHead = 8192;
inline constexpr size_t kMaxExchangeAnswer = 8192;

// What one callback request amounts to.
struct CallbackOutcome {
  enum class Kind { kCode, kCancelled, kInvalid };
  Kind kind = Kind::kInvalid;
  std::string value;  // the code, for `kCode`
};

// Decides the outcome from the callback's query (already without "?"), given this
// sign-in's state: exactly two pairs, the first "state" pair equal to `state`, then either
// "error"="access_denied" (cancelled) or a "code" pair in the secret form.
CallbackOutcome callback_code(std::string_view query, std::string_view state);

// Decides the outcome of a whole request head received on the listener at `port`: a GET
// of exactly "/callback" with Host "127.0.0.1:<port>", and then `callback_code`.
CallbackOutcome callback_outcome(std::string_view head, uint16_t port, std::string_view state);

// The complete HTTP reply (status line, headers, page) the listener sends for `kind`.
std::string callback_reply(CallbackOutcome::Kind kind);

// Opens `url` in the user's browser and waits for the opener to finish.
using BrowserOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

struct SignInTimings {
  std::chrono::milliseconds wait{std::chrono::seconds(300)};  // for the callback, from the browser's opening
  std::chrono::milliseconds head{std::chrono::seconds(2)};    // to read one request head
  std::chrono::milliseconds reply{std::chrono::seconds(2)};   // to write one reply
};

// One whole browser sign-in against `service`: listener, secrets, connect address, browser,
// callback wait and token exchange. A session, or the sentence for the user.
std::expected<StoredSession, std::string> sign_in(const Service& service, const BrowserOpener& open,
                                                  const SignInTimings& timings = {});

// The same against the built-in service, with the shell's system opener.
std::expected<StoredSession, std::string> sign_in(shell::App& app);

// Exchanges a callback code for a session at `service` (steps after the callback).
std::expected<StoredSession, std::string> exchange_code(const Service& service, const std::string& code,
                                                        const std::string& redirect_uri,
                                                        const std::string& verifier);

// The exact exchange body: compact JSON with sorted keys.
std::string exchange_body(const std::string& code, const std::string& redirect_uri,
                          const std::string& verifier);

}  // namespace auth
