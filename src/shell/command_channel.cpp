/*
 * Admits and dispatches page commands that arrive either as IPC requests or as view messages. Each
 * `handle` overload checks this run's key, the origin and the sending view, then passes the
 * decoded name and body to `run`. `run` checks the capability, builds the payload, answers event
 * subscriptions itself, and otherwise gives the command handler an `Invoke` whose Responder feeds
 * the carrier's reply. Requests are answered with an HTTP response, and messages with the
 * `message_reply` text. `body_file_place` repeats the request checks early, so a body is streamed
 * to a file only for a command that would run.
 */
#include "shell/command_channel.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "shell/json.h"
#include "shell/text.h"

namespace shell {

namespace {

// Every byte pair is examined whatever the earlier bytes were, so for equal lengths the time does
// not depend on where the strings first differ; only a length mismatch returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "id=n,id=n": how many messages each channel of the call was sent.
std::string counts_text(const Responder::Answer& answer) {
  // For channel counts {3: 2, 7: 0} this gives "3=2,7=0"; with no channels it gives the empty
  // string.
  std::string counts;
  for (const auto& [id, n] : answer.channel_counts) {
    if (!counts.empty()) counts += ',';
    counts += std::to_string(id) + '=' + std::to_string(n);
  }
  return counts;
}

// Bodies from this size on are freed off the main loop.
constexpr size_t kLargeBody = size_t{1} << 20;

}  // namespace

std::string random_key() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so it is called again for the rest; an interrupted
  // call is retried, and any other failure throws.
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no operating-system randomness");
    }
    filled += static_cast<size_t>(n);
  }
  // Each byte becomes two lowercase hex digits, high half first (0xa7 gives "a7"), so 32 bytes
  // make 64 characters.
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

// A plain-text refusal whose body is the reason, as sent before any command runs.
Response CommandChannel::refuse(int status, std::string_view why) const {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain");
  r.body = Body::bytes(std::string(why));
  return r;
}

bool CommandChannel::admitted(std::string_view key, std::string_view origin,
                              std::string_view webview_label) const {
  // All three must match: the key by the constant-time comparison, the origin exactly against
  // `app_origin_`, and the view's label against the one configured window's label.
  return constant_time_equal(key, key_) && origin == app_origin_ && webview_label == config_.window.label;
}

std::string message_reply(const Responder::Answer& answer) {
  // The counts follow the flag digit directly: a resolved answer with counts {4: 2} and JSON
  // "null" gives "14=2\nnull".
  std::string reply(answer.ok ? "1" : "0");
  reply.append(counts_text(answer)).append(1, '\n').append(answer.json);
  return reply;
}

namespace {
constexpr std::string_view kIpcPrefix = "ipc://localhost/";

bool raw_body(const Headers& headers) {
  const auto content_type = find_header(headers, "content-type");
  // A prefix match, so a content type that carries parameters after the media type still counts as
  // raw.
  return content_type && content_type->starts_with("application/octet-stream");
}
}  // namespace

std::optional<std::string> CommandChannel::admitted_name(const IpcRequest& request) const {
  const auto key = find_header(request.headers, kKeyHeader);
  const auto origin = find_header(request.headers, "origin");
  // The same checks `handle` makes one by one, here folded into a single "nothing" without saying
  // which one failed.
  if (!key || !origin || !admitted(*key, *origin, request.webview_label) || request.method != "POST" ||
      !request.uri.starts_with(kIpcPrefix))
    return std::nullopt;
  std::string_view encoded = std::string_view(request.uri).substr(kIpcPrefix.size());
  if (const auto q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  return percent_decode(encoded, BrokenEscape::kRefuse);
}

std::optional<BodyFilePlace> CommandChannel::body_file_place(const IpcRequest& head) const {
  // The cheap checks come first: with no policy, or with a body that is not raw, the name is never
  // decoded.
  if (!body_files_ || !raw_body(head.headers)) return std::nullopt;
  const auto name = admitted_name(head);
  // A command the capability would refuse gets no file, so nothing is written for a request that
  // `run` rejects.
  if (!name || !command_allowed(config_, head.webview_label, *name)) return std::nullopt;
  return body_files_(app_, *name);
}

// The checks run in a fixed order, and each has its own status: 403 for key, origin or view, 405
// for a method other than POST, 404 for another path, and 400 for a name that does not decode.
void CommandChannel::handle(IpcRequest request, std::function<void(Response)> reply) {
  // The page's own checks come first, before the name is even looked at.
  const auto key = find_header(request.headers, kKeyHeader);
  const auto origin = find_header(request.headers, "origin");
  if (!key || !origin || !admitted(*key, *origin, request.webview_label))
    return reply(refuse(403, "Forbidden"));
  if (request.method != "POST") return reply(refuse(405, "Method Not Allowed"));

  if (!request.uri.starts_with(kIpcPrefix)) return reply(refuse(404, "Not Found"));
  auto name = admitted_name(request);
  // The checks inside `admitted_name` have already passed above, so a failure here can only come
  // from percent-decoding the name.
  if (!name) return reply(refuse(400, "Bad Request"));

  // The origin is copied into `send`, because the answer may come after this call returns and from
  // another thread.
  const std::string allow_origin = app_origin_;
  auto send = [reply = std::move(reply), allow_origin](Responder::Answer answer) {
    Response r;
    // A rejected answer becomes 400; the channels header is always exposed to the page, but it is
    // only sent when the call used channels.
    r.status = answer.ok ? 200 : 400;
    r.headers.emplace_back("content-type", "application/json");
    r.headers.emplace_back("access-control-allow-origin", allow_origin);
    r.headers.emplace_back("access-control-expose-headers", std::string(kChannelsHeader));
    if (!answer.channel_counts.empty())
      r.headers.emplace_back(std::string(kChannelsHeader), counts_text(answer));
    r.body = Body::bytes(std::move(answer.json));
    reply(std::move(r));
  };

  const bool raw = raw_body(request.headers);
  Headers headers;
  // The command receives every request header except the key and the origin.
  for (auto& [h, v] : request.headers) {
    if (h == kKeyHeader || h == "origin") continue;
    headers.emplace_back(std::move(h), std::move(v));
  }
  run(std::move(*name), std::move(request.body), std::move(request.body_file), raw, std::move(headers),
      std::move(request.webview_label), std::move(send));
}

void CommandChannel::handle(const PageMessage& message,
                            std::function<void(std::optional<std::string>)> reply) {
  const std::string_view text = message.text;
  const auto key_end = text.find('\n');
  // When the first line break is missing, `name_end` stays npos and the message is refused with no
  // reply text.
  const auto name_end = key_end == std::string_view::npos ? key_end : text.find('\n', key_end + 1);
  if (name_end == std::string_view::npos ||
      !admitted(text.substr(0, key_end), message.origin, message.webview_label))
    return reply(std::nullopt);
  auto name = percent_decode(text.substr(key_end + 1, name_end - key_end - 1), BrokenEscape::kRefuse);
  if (!name) return reply(std::nullopt);
  auto send = [reply = std::move(reply)](Responder::Answer answer) { reply(message_reply(answer)); };
  // A message never carries raw bytes, a file or headers, so its body is always parsed as JSON
  // text.
  run(std::move(*name), std::string(text.substr(name_end + 1)), nullptr, false, {}, message.webview_label,
      std::move(send));
}

void CommandChannel::run(std::string name, std::string body, std::shared_ptr<BodyFile> file, bool raw,
                         Headers headers, std::string webview_label, Responder::Sink send) {
  Responder responder(std::move(send));
  // The capability is checked before the body is parsed, so a disallowed command's arguments are
  // never read.
  if (!command_allowed(config_, webview_label, name)) {
    responder.reject("Command " + name + " not allowed by ACL");
    return;
  }

  InvokeRequest inv;
  inv.name = std::move(name);
  inv.webview_label = std::move(webview_label);
  inv.headers = std::move(headers);
  // Raw bodies go in as the file or as the bytes; an empty JSON body counts as an empty object,
  // and any other body must parse strictly or the command is rejected.
  if (raw && file) {
    inv.payload = std::move(file);
  } else if (raw) {
    inv.payload = std::move(body);
  } else if (body.empty()) {
    inv.payload = Json::object();
  } else {
    auto parsed = parse_strict<Json>(body);
    if (!parsed) {
      responder.reject("invalid args for command `" + inv.name + "`: the arguments are not JSON");
      return;
    }
    inv.payload = std::move(*parsed);
  }

  // Subscriptions never reach the command handler: the payload must be an object with a string
  // "event", and the answer is null.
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
  // The handler returns false when no row has this name. After it returns, a string payload still
  // in the request of at least kLargeBody (1,048,576 bytes) is moved into a shared pointer held by
  // an empty task.
  if (!handler_(app_, invoke)) invoke.responder.reject("Command " + command_name + " not found");
  // A large body that the command left here is freed on a worker: giving its pages back to the
  // system takes time in proportion to its size, which the main loop does not have.
  if (auto* raw = std::get_if<std::string>(&invoke.request.payload); raw && raw->size() >= kLargeBody)
    // Without a worker to be had, the body is freed here instead.
    (void)app_.spawn_blocking([left = std::make_shared<std::string>(std::move(*raw))] {});
}

}  // namespace shell
