// Service media for the page: the allow-list of media paths, resolution of a path into a
// signed storage address or a body (with the two caches of `AppState`), serving with byte
// ranges, and saving media to a file.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/service.h"
#include "shell/app.h"
#include "shell/http_types.h"
#include "shell/json.h"
#include "shell/scheme.h"

namespace app {
struct AppState;
}  // namespace app

namespace media {

inline constexpr std::chrono::seconds kSignedUrlLifetime{2700};
inline constexpr size_t kMaxClips = 6;
inline constexpr uint64_t kMaxServiceBody = 314'572'800;  // 300 MiB
inline constexpr uint64_t kRangeWindow = 4'194'304;       // 4 MiB per ranged storage request
inline constexpr uint64_t kMaxWholeObject = 33'554'432;   // 32 MiB without a range
inline constexpr std::chrono::seconds kResolveTimeout{240};
inline constexpr std::chrono::seconds kServeTimeout{60};
inline constexpr std::chrono::seconds kDownloadIdleLimit{120};

// Where media comes from. Commands and the scheme use `built_in()`; tests point the same
// code at the local stand-in and a clock of their own.
struct Context {
  auth::Service service;       // origin and trusted authority of the service
  std::string storage_ca_pem;  // extra trusted authority for storage; empty: the system's store
  std::string storage_domain;  // the storage provider's domain (for redirect targets)
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::chrono::milliseconds download_idle_limit = kDownloadIdleLimit;
};
Context built_in();

// Start and optional end, both inclusive; the end is never below the start.
struct ByteRange {
  uint64_t start = 0;
  std::optional<uint64_t> end;
  bool operator==(const ByteRange&) const = default;
};

// A Range header value: "bytes=" then one start-end pair, white space around the value and
// the numbers ignored, a "+" before the start allowed, the end optional. Anything else
// (suffix ranges, lists, other units) is none: the whole resource is served.
std::optional<ByteRange> parse_range(std::string_view value);

// The service media paths the scheme and `save_media` accept.
bool allowed_media_path(std::string_view path);

// The Content-Length of an answer's headers, when it is a plain decimal number.
std::optional<uint64_t> declared_length(const shell::Headers& headers);

// The Location of a redirect's headers, when it is plain visible text (no TAB, no controls,
// nothing beyond ASCII): only such an address is looked at further.
std::optional<std::string> redirect_location(const shell::Headers& headers);

// A body the service returned itself.
struct MediaBody {
  std::string content_type;
  std::shared_ptr<const std::string> bytes;
};
// A signed storage address, or a body.
using ResolvedMedia = std::variant<std::string, MediaBody>;

// Turns a service path into a signed address or a body, through the caches when allowed.
// Failures are the user-facing sentences `save_media` shows.
std::expected<ResolvedMedia, std::string> resolve(app::AppState& state, const Context& context,
                                                  const std::string& path, const std::string& token,
                                                  bool caches_allowed);

// That status, "access-control-allow-origin: *" and no body.
shell::Response empty(int status);

// Serves `body` (or its range) from memory; the body is shared, never copied.
shell::Response serve_body(const std::shared_ptr<const std::string>& body, std::string_view content_type,
                           std::optional<ByteRange> range);

enum class Served {
  kAnswered,         // an answer went out through `answer`
  kFailed,           // nothing went out; the address did not serve
  kBrokenAfterHead,  // the answer went out, but the storage answer broke off mid-body
};
// A fresh signed address for the media being served, once the one in use broke off; none
// when resolving again gave none.
using FreshAddress = std::function<std::optional<std::string>()>;
// How far an open range ("bytes=N-") of a storage object is answered: one window (the page's
// own requests), or to the end of the object (media elements, through the loopback endpoint:
// WebKitGTK's player takes a shorter answer to an open range for the end of the file).
enum class OpenRange { kOneWindow, kToTheEnd };
// Serves from a signed storage address: one window of at most 4 MiB for a range, at most
// 32 MiB without. Bodies of known length are streamed to the page through a pipe; when such
// a stream breaks off, the rest of its bytes is asked for once from `fresh_address` (when
// given) and the stream goes on; a second break ends it. With `kToTheEnd`, an open range of
// an object longer than the first window is answered to its end: the first window's answer
// becomes the start of one 206 answer whose body goes on window by window, each window
// fetched on its own and resumed once after a break. `broke_off` runs when a streamed answer
// ends short for good, before the page sees its body end.
Served serve_signed(const Context& context, const std::string& address, std::optional<ByteRange> range,
                    const std::function<void(shell::Response)>& answer,
                    const FreshAddress& fresh_address = {}, OpenRange open_range = OpenRange::kOneWindow,
                    const std::function<void()>& broke_off = {});

// What a scheme request contributes: the address's path ("/" when empty; a query or
// fragment after it is ignored) and the Range header when every byte of it is visible ASCII
// or TAB.
std::string request_path(std::string_view uri);
std::optional<std::string> request_range(const shell::Headers& headers);

// The per-request work of the scheme: `raw_path` is the request address's path, `range` the
// Range header when usable. Answers through `respond`, once.
void serve(shell::App& app, const Context& context, const std::string& raw_path,
           const std::optional<std::string>& range, const shell::SchemeResponder& respond,
           OpenRange open_range = OpenRange::kOneWindow);

// The scheme entry registered for "velmora-media" (and for the loopback endpoint's
// "velmora-media" requests, whose open ranges run to the end): copies what it needs and
// starts `serve` as a task.
void handle(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);
void handle_with(const Context& context, shell::App& app, shell::SchemeRequest request,
                 shell::SchemeResponder respond);

// The proposed file name: control characters and `"*/:<>?\|` removed, cut to 120
// characters; "video.mp4" when nothing remains.
std::string clean_file_name(std::string_view name);

// Writes the media of `path` to `destination`: into a temporary sibling first, which
// replaces the destination only when the whole body was written.
std::expected<void, std::string> download_to(app::AppState& state, const Context& context,
                                             const std::string& path, const std::string& token,
                                             const std::filesystem::path& destination);

// The `save_media` command against `context`.
std::expected<shell::Json, std::string> save_media(shell::App& app, const Context& context,
                                                   const std::string& path, const std::string& file_name);

}  // namespace media
