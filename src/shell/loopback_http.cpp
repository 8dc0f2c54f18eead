/*
 * Turns a response into the text of its HTTP/1.1 head and a request head into its method, target
 * and fields. response_head also decides whether the connection may carry another request, which
 * the answer writer reads back through `keep`.
 */
#include "shell/loopback_http.h"

#include <string>

namespace shell::loopback {

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string response_head(const Response& response, bool may_keep, bool& keep) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    // These three fields are written below from the body itself, so the handler's own copies are
    // dropped.
    if (name == "content-length" || name == "connection" || name == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  // An empty body counts as length 0; a body of unknown length gets no content-length, and the
  // connection must then close so the peer can find where the body ends.
  const auto length = response.body.is_empty() ? std::optional<uint64_t>(0) : response.body.length();
  if (length) head += "content-length: " + std::to_string(*length) + "\r\n";
  keep = length.has_value() && may_keep;
  head += keep ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
  return head;
}

std::optional<RequestHead> parse_request_head(const std::string& head) {
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  // The target lies between the first and last space, so a target containing spaces stays whole;
  // "GET /" has only one space and is refused.
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  RequestHead parsed;
  parsed.method = line.substr(0, sp1);
  parsed.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string h = head.substr(pos, end - pos);
    // Past the last field, pos lands beyond the end and the loop stops.
    pos = end + 2;
    const auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    // For example, the value in "a:  b c \t" becomes "b c"; a value of only blanks becomes empty.
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    std::string name = to_lower_ascii(h.substr(0, colon));
    // Only the exact text "0" counts as no body; "00" counts as having one.
    if (name == "content-length" && value != "0") parsed.has_body = true;
    if (name == "transfer-encoding") parsed.has_body = true;
    if (name == "host") ++parsed.hosts;
    parsed.headers.emplace_back(std::move(name), std::move(value));
  }
  return parsed;
}

}  // namespace shell::loopback
