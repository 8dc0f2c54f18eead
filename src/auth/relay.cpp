/*
 * Forwards one call from the page to the service's HTTP API under the session's token. relay
 * checks the path first, then whether a token is held, then the method, so a signed-out page
 * receives a 401-shaped reply and an auth-required event rather than an error sentence. Transport
 * failures become short sentences and are logged with the path cut at its query; every HTTP
 * status, error or not, comes back as {status, body}. A 401 from the account path ends the session
 * in memory and on disk.
 */
#include "auth/relay.h"

#include <array>
#include <mutex>

#include "core/app_state.h"
#include "core/client.h"
#include "core/session.h"
#include "diagnostics/diagnostics.h"
#include "shell/app.h"
#include "shell/text.h"

namespace auth {

namespace {

// A path must begin with one of these. Entries without a trailing slash match any continuation,
// e.g. "/api/cameras" admits "/api/cameras/7" and "/api/cameras?x=1".
constexpr std::array<std::string_view, 11> kAllowedPrefixes = {
    "/api/dashboard-chats", "/api/dashboard-videos", "/api/upload/presign", "/api/upload/complete",
    "/api/videos/",         "/api/cameras",          "/api/indexes/",       "/api/stripe/checkout",
    "/api/desktop/account", "/api/desktop/events",   "/api/mcp-tokens",
};

constexpr std::string_view kAccountPath = "/api/desktop/account";
constexpr const char* kNotAllowed = "Request not allowed";
constexpr const char* kBadMethod = "Method not allowed";
constexpr const char* kTooLarge = "Request too large";
constexpr const char* kUnreachable = "Velmora could not be reached. Check your connection.";
constexpr const char* kAnswerTooLarge = "The response was too large.";
constexpr const char* kInterrupted = "The response was interrupted.";
// A JSON body that the page receives as if the service itself had answered 401.
constexpr const char* kSignInFirst = "{\"error\":\"Sign in to Velmora.\"}";

// Letters, digits and a few URL marks; anything else, such as a space, '#', '+', ':' or '@', makes
// the whole path refused.
bool path_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' || c == '&' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '?' || c == '_';
}

bool method_allowed(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

shell::Json api_reply(long status, std::string_view body) {
  // The status is narrowed to 16 bits, and the body goes through utf8_lossy so that any bytes can
  // become JSON text.
  return shell::Json{{"status", static_cast<uint16_t>(status)}, {"body", shell::utf8_lossy(body)}};
}

}  // namespace

bool api_path_allowed(std::string_view path) {
  if (path.empty() || path.size() > kMaxApiPath) return false;
  // These are refused anywhere in the path, the query included, e.g. "/api/videos/1?q=a..b" is
  // refused.
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
  for (char c : path)
    if (!path_char(c)) return false;
  for (std::string_view prefix : kAllowedPrefixes)
    if (path.starts_with(prefix)) return true;
  return false;
}

// For example "/api/videos/7?sig=x" is logged as "/api/videos/7"; with no '?', find gives npos and
// substr keeps the whole path.
std::string_view api_log_path(std::string_view path) { return path.substr(0, path.find('?')); }

std::expected<shell::Json, std::string> relay(shell::App& app, const Service& service,
                                              const std::string& method, const std::string& path,
                                              const std::optional<std::string>& body,
                                              std::chrono::seconds timeout) {
  // The path is checked before the token, so a disallowed path fails even for a signed-out page.
  if (!api_path_allowed(path)) return std::unexpected(std::string(kNotAllowed));

  app::AppState& state = app.get<app::AppState>();
  const auto token = state.token();
  if (!token) {
    app.emit("auth-required", nullptr);
    return api_reply(401, kSignInFirst);
  }
  // The method is checked only after the token, so a signed-out call with any method still gets
  // the 401 reply.
  if (!method_allowed(method)) return std::unexpected(std::string(kBadMethod));

  auto http = client(timeout, service.ca_pem);
  if (!http) return std::unexpected(http.error());

  Request request;
  request.method = method;
  request.url = service.origin + path;
  request.bearer = *token;
  if (body) {
    // The size limit and the JSON Content-Type apply only when a body is given; a call without one
    // sends neither.
    if (body->size() > kMaxApiRequestBody) return std::unexpected(std::string(kTooLarge));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = *body;
  }
  const std::string line_start = method + " " + std::string(api_log_path(path));
  request.max_body = kMaxApiAnswerBody;
  // on_head holds a reference to line_start, which lives until relay returns.
  request.on_head = [&line_start](const Response& head) {
    // Only statuses of 400 and above are logged; returning true lets the body be read whatever the
    // status, so the page also receives error bodies.
    if (head.status >= 400) diagnostics::log("api", line_start + " -> " + std::to_string(head.status));
    return true;
  };

  auto answer = http->send(request);
  if (!answer) {
    switch (answer.error().kind) {
      case Failure::kTooLarge:
        diagnostics::log("api", line_start + " response over the size limit");
        return std::unexpected(std::string(kAnswerTooLarge));
      case Failure::kInterrupted:
      case Failure::kStopped:
      case Failure::kIdle:  // no idle limit is set
        return std::unexpected(std::string(kInterrupted));
      case Failure::kTimeout:
      case Failure::kConnect:
      case Failure::kRequest: {
        const char* kind = answer.error().kind == Failure::kTimeout   ? "timeout"
                           : answer.error().kind == Failure::kConnect ? "connect"
                                                                      : "request";
        diagnostics::log("api", line_start + " unreachable: " + kind);
        return std::unexpected(std::string(kUnreachable));
      }
    }
  }

  // Only a 401 from the account path ends the session; a 401 from any other allowed path is passed
  // back unchanged.
  if (answer->status == 401 && path == kAccountPath) {
    {
      std::lock_guard lock(state.session_mutex);
      state.session.reset();
    }
    clear_session(state.data_dir);
    app.emit("auth-required", nullptr);
  }
  return api_reply(answer->status, answer->body);
}

}  // namespace auth
