// The `velmora-media` scheme: service media and images by API path.
#include "media/media_scheme.h"

#include <mutex>

#include "build_config.h"
#include "core/app_state.h"
#include "diagnostics/diagnostics.h"
#include "media/media.h"
#include "shell/text.h"

namespace media {

std::string request_path(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::optional<std::string> request_range(const shell::Headers& headers) {
  const auto value = shell::find_header(headers, "range");
  // A Range header holding any byte outside visible ASCII and TAB counts as absent, so the whole
  // resource is served.
  if (!value || !shell::is_visible_ascii_or_tab(*value)) return std::nullopt;
  return std::string(*value);
}

Context built_in() {
  Context context;
  context.service = auth::built_in_service();
  context.storage_ca_pem = velmora::build::kTestCaPem;
  context.storage_domain = velmora::build::kStorageDomain;
  return context;
}

void serve(shell::App& app, const Context& context, const std::string& raw_path,
           const std::optional<std::string>& range_value, const shell::SchemeResponder& respond,
           OpenRange open_range) {
  // Without application state there is no token either; such a request is still checked for path
  // errors before it is answered 401.
  app::AppState* state = app.try_get<app::AppState>();
  const std::optional<std::string> token = state ? state->token() : std::nullopt;

  // Every leading slash goes before decoding, so "//x" and "/x" give the same path; broken escapes
  // stay as written.
  std::string_view stripped = raw_path;
  while (stripped.starts_with('/')) stripped.remove_prefix(1);
  const std::string path = *shell::percent_decode(stripped, shell::BrokenEscape::kKeep);
  const std::string shown = shell::utf8_lossy(path);
  // Only the part before "?" reaches the log, so query values are never logged.
  const std::string log_path = shown.substr(0, shown.find('?'));

  // Every answer of this request passes through here; statuses of 400 and up are logged with the
  // path first.
  const auto answer = [&](shell::Response response) {
    if (response.status >= 400)
      diagnostics::log("media", log_path + " -> " + std::to_string(response.status));
    respond(std::move(response));
  };

  // The order decides the status: bad UTF-8 gives 400, a disallowed path 403, and only then a
  // missing token 401.
  if (!shell::is_valid_utf8(path)) return answer(empty(400));
  if (path.empty() || !allowed_media_path(path)) return answer(empty(403));
  if (!token || !state) return answer(empty(401));
  // A Range value that does not parse is dropped, and the whole resource is served.
  const std::optional<ByteRange> range = range_value ? parse_range(*range_value) : std::nullopt;

  // Erases this path's cached signed address under its mutex, so the next resolve asks the service
  // again.
  auto forget_address = [&] {
    std::lock_guard lock(state->signed_urls_mutex);
    state->signed_urls.erase(path);
  };
  // After a break mid-body: the address is dropped and the path resolved again.
  const FreshAddress fresh_address = [&]() -> std::optional<std::string> {
    forget_address();
    // The caches are bypassed. A body in reply cannot continue a storage stream, so only a new
    // address counts.
    auto fresh = resolve(*state, context, path, *token, false);
    if (!fresh || !std::holds_alternative<std::string>(*fresh)) return std::nullopt;
    return std::get<std::string>(*fresh);
  };
  // Before the page sees the body end, so that its next request resolves the path again.
  const auto broke_off = [&] {
    forget_address();
    diagnostics::log("media", log_path + " -> storage answer broke off");
  };
  // A body is answered at once. An address goes to serve_signed, which reports kFailed when
  // nothing was sent.
  auto serve_resolved = [&](const ResolvedMedia& resolved) -> Served {
    if (const auto* body = std::get_if<MediaBody>(&resolved)) {
      answer(serve_body(body->bytes, body->content_type, range));
      return Served::kAnswered;
    }
    return serve_signed(context, std::get<std::string>(resolved), range, answer, fresh_address, open_range,
                        broke_off);
  };

  // The first attempt may come from the caches. If that address does not serve, it is forgotten
  // and one uncached resolve follows; a second failure answers 502. E.g. storage refuses a cached
  // address: kFailed, the entry is erased, and the fresh address is served.
  const auto first = resolve(*state, context, path, *token, true);
  if (!first) return answer(empty(502));
  Served served = serve_resolved(*first);
  // kBrokenAfterHead needs nothing more here, because an answer already went out.
  if (served == Served::kFailed) {
    forget_address();
    const auto fresh = resolve(*state, context, path, *token, false);
    if (!fresh) return answer(empty(502));
    served = serve_resolved(*fresh);
    if (served == Served::kFailed) return answer(empty(502));
  }
}

void handle_with(const Context& context, shell::App& app, shell::SchemeRequest request,
                 shell::SchemeResponder respond) {
  std::string path = request_path(request.uri);
  std::optional<std::string> range = request_range(request.headers);
  const OpenRange open_range = request.via_media_endpoint ? OpenRange::kToTheEnd : OpenRange::kOneWindow;
  // The task captures the context, path, range and responder by value, because it outlives this
  // call; `app` is captured by reference.
  const bool started = app.spawn([&app, context, path = std::move(path), range = std::move(range), respond,
                                  open_range] { serve(app, context, path, range, respond, open_range); });
  // Without a thread for the request, this one request is turned away.
  if (!started) respond(empty(503));
}

void handle(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
  // Built on the first request and shared by all later ones.
  static const Context context = built_in();
  handle_with(context, app, std::move(request), std::move(respond));
}

}  // namespace media
