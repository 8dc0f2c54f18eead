#include "shell/command_channel.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "shell/text.h"

namespace shell {

namespace {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool nesting_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string random_key() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no operating-system randomness");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

CommandChannel::CommandChannel(App& app, const Config& config, std::string key, std::string app_origin,
                               CommandHandler handler, std::shared_ptr<ChannelSink> channels)
    : app_(app),
      config_(config),
      key_(std::move(key)),
      app_origin_(std::move(app_origin)),
      handler_(std::move(handler)),
      channels_(std::move(channels)) {}

Response CommandChannel::refuse(int status, std::string_view why) const {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain");
  r.body = Body::bytes(std::string(why));
  return r;
}

void CommandChannel::handle(IpcRequest request, std::function<void(Response)> reply) {
  // The page's own checks come first, before the name is even looked at.
  const auto key = find_header(request.headers, kKeyHeader);
  if (!key || !constant_time_equal(*key, key_)) return reply(refuse(403, "Forbidden"));
  const auto origin = find_header(request.headers, "origin");
  if (!origin || *origin != app_origin_) return reply(refuse(403, "Forbidden"));
  if (request.webview_label != config_.window.label) return reply(refuse(403, "Forbidden"));
  if (request.method != "POST") return reply(refuse(405, "Method Not Allowed"));

  constexpr std::string_view kPrefix = "ipc://localhost/";
  if (!request.uri.starts_with(kPrefix)) return reply(refuse(404, "Not Found"));
  std::string_view encoded = std::string_view(request.uri).substr(kPrefix.size());
  if (const auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  const auto name = percent_decode(encoded, BrokenEscape::kRefuse);
  if (!name) return reply(refuse(400, "Bad Request"));

  const std::string allow_origin = app_origin_;
  auto send = [reply, allow_origin](Responder::Answer answer) {
    Response r;
    r.status = answer.ok ? 200 : 400;
    r.headers.emplace_back("content-type", "application/json");
    r.headers.emplace_back("access-control-allow-origin", allow_origin);
    r.headers.emplace_back("access-control-expose-headers", std::string(kChannelsHeader));
    if (!answer.channel_counts.empty()) {
      std::string counts;
      for (const auto& [id, n] : answer.channel_counts) {
        if (!counts.empty()) counts += ',';
        counts += std::to_string(id) + '=' + std::to_string(n);
      }
      r.headers.emplace_back(std::string(kChannelsHeader), counts);
    }
    r.body = Body::bytes(std::move(answer.json));
    reply(std::move(r));
  };

  Responder responder(send);
  if (!command_allowed(config_, request.webview_label, *name)) {
    responder.reject("Command " + *name + " not allowed by ACL");
    return;
  }

  InvokeRequest inv;
  inv.name = *name;
  inv.webview_label = request.webview_label;
  const auto content_type = find_header(request.headers, "content-type");
  if (content_type && content_type->starts_with("application/octet-stream")) {
    inv.payload = std::move(request.body);
  } else {
    if (request.body.empty()) {
      inv.payload = Json::object();
    } else {
      Json parsed = nesting_within(request.body, kMaxArgsDepth) ? Json::parse(request.body, nullptr, false)
                                                                : Json(Json::value_t::discarded);
      if (parsed.is_discarded()) {
        responder.reject("invalid args for command `" + *name + "`: the arguments are not JSON");
        return;
      }
      inv.payload = std::move(parsed);
    }
  }
  for (auto& [h, v] : request.headers) {
    if (h == kKeyHeader || h == "origin") continue;
    inv.headers.emplace_back(h, v);
  }

  if (inv.name == kListenCommand || inv.name == kUnlistenCommand) {
    // Event subscriptions are kept by the page's interface; the channel only admits them.
    const auto* args = std::get_if<Json>(&inv.payload);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string()) {
      responder.reject("invalid args `event` for command `" + inv.name + "`: expected an event name");
      return;
    }
    responder.resolve(nullptr);
    return;
  }

  Invoke invoke{std::move(inv), std::move(responder), channels_};
  const std::string command_name = invoke.request.name;
  if (!handler_(app_, invoke)) invoke.responder.reject("Command " + command_name + " not found");
}

}  // namespace shell
