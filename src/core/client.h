// The service client: one fixed HTTP configuration for every call the native side makes to
// the video service and to presigned storage addresses.
//
// Fixed settings: User-Agent "VelmoraDesktop/<version>", https only (any other scheme fails
// before a connection is made), no redirect followed (a 3xx reaches the caller as it is), no
// proxy (none configured, the environment's ignored), 15 s to connect and a total time-out
// given by the caller, never verbose. Each `send` uses a new transfer handle, so no
// connection is shared between operations; only TLS sessions are resumed across them.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "shell/http_types.h"

namespace auth {

inline constexpr const char* kClientFailed = "Unable to create a secure connection";

// Why a transfer produced no usable answer: the one vocabulary of the service client, the
// storage client and uploads.
enum class Failure {
  kTimeout,      // no answer head within the time-outs
  kConnect,      // the connection (TCP or TLS) could not be made
  kRequest,      // any other failure before the answer's head arrived
  kTooLarge,     // the answer body passed `Request::max_body`
  kInterrupted,  // the answer broke off after its head (time-out included)
  kStopped,      // the receiver or sender asked to stop (`on_data`, a cancelled upload)
  kIdle,         // nothing arrived for `Request::idle_limit`
};

struct Error {
  Failure kind = Failure::kRequest;
  std::string detail;  // for the diagnostics log only; never shown to the user
  long status = 0;     // the answer's status when its head had arrived, else 0

  bool head_arrived() const { return status != 0; }
};

struct Response {
  long status = 0;
  shell::Headers headers;  // names in lower case, in arrival order
  std::string body;        // empty when `on_data` consumed the body or the body was skipped
};

struct Request {
  std::string method = "GET";
  std::string url;
  shell::Headers headers;             // extra headers, sent as given
  std::optional<std::string> bearer;  // Authorization: Bearer <token>; sensitive, never logged
  std::optional<std::string> body;    // sent unchanged with its Content-Length
  uint64_t max_body = std::numeric_limits<uint64_t>::max();  // answer body cap, in bytes
  // Replaces the client's total time-out for this request; zero sets no limit.
  std::optional<std::chrono::seconds> total_limit;
  // Longest silence (no byte of the answer) before the request fails; zero: none.
  std::chrono::milliseconds idle_limit{0};
  // Called once, when the answer's head is complete and before any body byte. Returning
  // false skips the body: `send` then returns the head with an empty body.
  std::function<bool(const Response& head)> on_head;
  // When set, receives the body piece by piece instead of `Response::body`; returning
  // false stops the transfer with `Failure::kStopped`.
  std::function<bool(std::string_view piece)> on_data;
};

class Client {
 public:
  // Sends one request on a new transfer handle and waits for the whole answer.
  std::expected<Response, Error> send(const Request& request) const;

  std::chrono::seconds total_timeout() const { return total_; }

 private:
  friend std::expected<Client, std::string> client(std::chrono::seconds, std::string_view);
  Client(std::chrono::seconds total, std::string ca_pem) : total_(total), ca_pem_(std::move(ca_pem)) {}
  std::chrono::seconds total_;
  std::string ca_pem_;  // extra trusted authority (test builds); empty: the system's store
};

// A client with the given total time-out, trusting the build's test authority when the
// build has one. Fails with kClientFailed.
std::expected<Client, std::string> client(std::chrono::seconds total_timeout);
// The same, trusting `ca_pem` instead (empty: the system's store).
std::expected<Client, std::string> client(std::chrono::seconds total_timeout, std::string_view ca_pem);

}  // namespace auth
