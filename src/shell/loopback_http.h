// The HTTP/1.1 text of the loopback media endpoint: reading a request's head and writing an
// answer's head.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "shell/http_types.h"
#include "shell/scheme.h"

namespace shell::loopback {

// A status code's reason phrase ("Status" for a code without one here).
const char* reason(int status);

// The head of `response` as HTTP/1.1. The connection is kept for another request only when
// the body's length is known and `may_keep`; `keep` tells which.
std::string response_head(const Response& response, bool may_keep, bool& keep);

struct RequestHead {
  std::string method;
  std::string target;
  Headers headers;        // names in lower case, values without surrounding blanks
  bool has_body = false;  // a content-length other than "0", or any transfer-encoding
  size_t hosts = 0;       // how many host fields
};

// The request line and the header fields of `head` (without its blank line); a field
// without a colon is skipped. Nothing when the request line has fewer than two spaces.
std::optional<RequestHead> parse_request_head(const std::string& head);

}  // namespace shell::loopback
