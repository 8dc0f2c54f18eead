// Custom URL schemes: a request as a handler sees it and the one-shot responder. Handlers may
// answer from any thread; bodies are streamed (a file or pipe descriptor) or shared buffers.
#pragma once
#include <functional>
#include <string>

#include "shell/http_types.h"

namespace shell {

class App;

struct SchemeRequest {
  std::string method;  // "GET" or "HEAD" from the media endpoint; as sent from the web view
  std::string uri;     // "<scheme>://localhost/<rest>", whichever form it came in
  Headers headers;     // lower-case names
  std::string webview_label;
  // Asked by a media element through the loopback media endpoint, not by the page itself.
  bool via_media_endpoint = false;
};

using SchemeResponder = std::function<void(Response)>;
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

// A single byte range of a resource of `length` bytes, resolved.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
};
enum class RangeResult { kNone, kSatisfiable, kUnsatisfiable };
// Parses a "Range" header value for a resource of `length` bytes: a single "bytes=a-b",
// "bytes=a-" or "bytes=-n". Anything that does not parse (several ranges included) is kNone,
// which serves the whole resource.
RangeResult parse_range(std::string_view header, uint64_t length, ByteRange& out);

// The shell's own `asset` scheme: serves admitted regular files, with ranges.
void serve_asset(App& app, SchemeRequest request, SchemeResponder respond);

}  // namespace shell
