// Resolution of a service media path: the signed-address cache, the clip cache and the
// service request.
#include <charconv>
#include <mutex>

#include "core/app_state.h"
#include "core/client.h"
#include "media/media.h"
#include "media/s3.h"

namespace media {

namespace {

constexpr const char* kUnreachable = "Velmora could not be reached";
constexpr const char* kUnexpectedLocation = "Unexpected media location";
constexpr const char* kTooLarge = "Clip is too large";
constexpr const char* kDownloadFailed = "Media download failed";

// The signed-address cache is looked up first, and an entry counts only while it is younger than
// kSignedUrlLifetime (2700 s). An older entry stays in the map but is passed over. After that, the
// clip cache is searched by path. The two mutexes are taken one after the other, never held
// together.
std::optional<ResolvedMedia> from_caches(app::AppState& state, const Context& context,
                                         const std::string& path) {
  {
    std::lock_guard lock(state.signed_urls_mutex);
    const auto found = state.signed_urls.find(path);
    if (found != state.signed_urls.end() && context.now() - found->second.stored_at < kSignedUrlLifetime)
      return ResolvedMedia(found->second.url);
  }
  std::lock_guard lock(state.clips_mutex);
  for (const auto& clip : state.clips)
    if (clip.key == path) return ResolvedMedia(MediaBody{clip.content_type, clip.body});
  return std::nullopt;
}

}  // namespace

std::optional<std::string> redirect_location(const shell::Headers& headers) {
  const auto location = shell::find_header(headers, "location");
  // A Location with any byte outside visible ASCII counts as none, and the caller then refuses the
  // redirect.
  if (!location || !shell::is_visible_ascii(*location)) return std::nullopt;
  return std::string(*location);
}

std::expected<ResolvedMedia, std::string> resolve(app::AppState& state, const Context& context,
                                                  const std::string& path, const std::string& token,
                                                  bool caches_allowed) {
  if (caches_allowed)
    if (auto cached = from_caches(state, context, path)) return std::move(*cached);

  // The client uses the service's certificate authority and a timeout of kResolveTimeout (240 s).
  auto http = auth::client(kResolveTimeout, context.service.ca_pem);
  if (!http) return std::unexpected(http.error());

  // The body when the service sends the media itself, reserved to its declared length.
  std::string body;
  bool too_large = false;
  auth::Request request;
  request.url = context.service.origin + path;
  request.bearer = token;
  request.max_body = kMaxServiceBody;
  // Only a 2xx head returns true. When the declared length exceeds kMaxServiceBody, too_large is
  // set and the head returns false.
  request.on_head = [&](const auth::Response& head) {
    if (head.status < 200 || head.status > 299) return false;
    if (const auto length = declared_length(head.headers)) {
      if (*length > kMaxServiceBody) {
        too_large = true;
        return false;
      }
      // Reserving the declared length avoids repeated growth while pieces arrive; the check above
      // keeps it at most 300 MiB.
      body.reserve(static_cast<size_t>(*length));
    }
    return true;
  };
  request.on_data = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };

  auto answer = http->send(request);
  if (!answer) {
    // Transfers that stopped after starting give the download sentence. Timeouts and connect or
    // request errors give the unreachable one.
    switch (answer.error().kind) {
      case auth::Failure::kTooLarge:
        return std::unexpected(std::string(kTooLarge));
      case auth::Failure::kInterrupted:
      case auth::Failure::kStopped:
      case auth::Failure::kIdle:  // no idle limit is set
        return std::unexpected(std::string(kDownloadFailed));
      case auth::Failure::kTimeout:
      case auth::Failure::kConnect:
      case auth::Failure::kRequest:
        return std::unexpected(std::string(kUnreachable));
    }
  }
  // A head that declared too much is reported as too large when the send itself reported no
  // failure.
  if (too_large) return std::unexpected(std::string(kTooLarge));

  const long status = answer->status;
  if (status >= 300 && status <= 399) {
    // A missing or unreadable Location becomes an empty address, which is_s3_url rejects.
    const std::string address = redirect_location(answer->headers).value_or(std::string());
    if (!is_s3_url(address, context.storage_domain)) return std::unexpected(std::string(kUnexpectedLocation));
    {
      std::lock_guard lock(state.signed_urls_mutex);
      // The time is stored from the context's clock, the same clock from_caches compares against.
      state.signed_urls[path] = app::SignedUrl{address, context.now()};
    }
    return ResolvedMedia(address);
  }
  if (status >= 200 && status <= 299) {
    const auto type = shell::find_header(answer->headers, "content-type");
    // The type falls back to video/mp4 when it is absent or not visible ASCII. The body moves into
    // a shared buffer used by both the cache and the answers.
    MediaBody media{type && shell::is_visible_ascii(*type) ? std::string(*type) : std::string("video/mp4"),
                    std::make_shared<const std::string>(std::move(body))};
    {
      std::lock_guard lock(state.clips_mutex);
      // An earlier clip of the same path is dropped first, so each path appears at most once. The
      // newest goes to the back, and the oldest fall off the front beyond kMaxClips (6).
      std::erase_if(state.clips, [&](const app::CachedClip& clip) { return clip.key == path; });
      state.clips.push_back(app::CachedClip{path, media.bytes, media.content_type});
      while (state.clips.size() > kMaxClips) state.clips.pop_front();
    }
    return ResolvedMedia(std::move(media));
  }
  // Any other status, e.g. 404, gives "Media request failed (404)".
  return std::unexpected("Media request failed (" + std::to_string(status) + ")");
}

}  // namespace media
