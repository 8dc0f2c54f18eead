// Sending a crash report to the service.
#include <chrono>

#include "core/client.h"
#include "diagnostics/internal.h"

namespace diagnostics {

namespace {

// Shown to the user when no answer arrives; the text is fixed and does not depend on the cause.
constexpr const char* kNoAnswer = "Velmora could not be reached. Check your connection.";
// Passed to auth::client as the client's total timeout.
constexpr std::chrono::seconds kTotalTimeout{60};

}  // namespace

// Returns any HTTP status without judging it, so the caller decides what counts as success.
// kNoClient means the client could not be built from the timeout and CA; kNoAnswer means send
// produced no response.
std::expected<long, PostError> post_report(std::string_view origin, std::string_view ca_pem,
                                           std::string_view token, const std::string& body) {
  const auto http = auth::client(kTotalTimeout, ca_pem);
  if (!http) return std::unexpected(PostError::kNoClient);
  auth::Request request;
  request.method = "POST";
  request.url = std::string(origin) + "/api/desktop/crash-report";
  request.bearer = std::string(token);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.on_head = [](const auth::Response&) { return false; };  // the answer's body is never read
  const auto answer = http->send(request);
  if (!answer) return std::unexpected(PostError::kNoAnswer);
  return answer->status;
}

// With no token, nothing is built or sent. The report is dumped compactly, and invalid UTF-8 in it
// is replaced rather than raising an error, so odd log text cannot stop the send.
std::expected<shell::Json, std::string> send_report(Diag* d, const std::optional<std::string>& token,
                                                    std::string_view note, bool include_log, bool manual,
                                                    std::string_view origin, std::string_view ca_pem) {
  if (!token) return std::unexpected(std::string("Sign in to Velmora to send a report."));
  const Report report = build(d, note, include_log, manual);
  const std::string body = to_json(report).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  const auto status = post_report(origin, ca_pem, *token, body);
  if (!status) {
    return std::unexpected(
        std::string(status.error() == PostError::kNoClient ? auth::kClientFailed : kNoAnswer));
  }
  // Only a 2xx status marks the report sent; a 301 or 401, for example, takes the failure path
  // with its code.
  if (*status >= 200 && *status <= 299) {
    // `d` may be null: the report still goes out, but nothing is logged or marked as sent.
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
