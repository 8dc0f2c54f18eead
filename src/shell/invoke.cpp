/*
 * Implements numbered progress channels, the one-shot responder and argument decoding. Copies of a
 * `Channel` or `Responder` share one state through a `shared_ptr`, so a command can pass them to
 * tasks and each copy sees the same counter or answered flag. `Args` decodes through `lookup`,
 * then `required` for mandatory keys, then a type check, and every failure comes back as text in
 * the `invalid` format. `Args::channel` registers each channel it decodes with the responder, so
 * the answer carries how many messages each channel sent.
 */
#include "shell/invoke.h"

#include <charconv>

namespace shell {

Channel::Channel(uint64_t id, std::shared_ptr<ChannelSink> sink) : state_(std::make_shared<State>()) {
  state_->id = id;
  state_->sink = std::move(sink);
}

void Channel::send(const Json& message) const {
  // Serializing before taking the lock keeps the critical section short.
  const std::string text = message.dump();
  std::lock_guard lock(state_->mutex);
  // The index is taken and the message delivered under the same lock, so messages reach the sink
  // in index order; an index is consumed even when there is no sink.
  const uint64_t index = state_->next++;
  if (state_->sink) state_->sink->deliver(state_->id, index, text);
}

uint64_t Channel::sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->next;
}

struct Responder::State {
  std::mutex mutex;
  Sink sink;
  bool answered = false;
  std::vector<Channel> channels;

  void answer(bool ok, std::string json) {
    Sink to_call;
    Answer a;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      // The sink is moved out under the lock and called after it is released, so it may call back
      // into this responder without deadlocking. Each channel's count is read at this moment,
      // while the responder's lock is held and the channel's own lock is taken inside it.
      to_call = std::move(sink);
      a.ok = ok;
      a.json = std::move(json);
      for (const auto& ch : channels) a.channel_counts.emplace_back(ch.id(), ch.sent());
    }
    if (to_call) to_call(std::move(a));
  }

  // Runs when the last `Responder` copy is destroyed; `Answer::ok` defaults to false, so an
  // unanswered call is rejected with this text.
  ~State() {
    if (!answered && sink) {
      Answer a;
      a.json = Json("The command ended without an answer.").dump();
      sink(std::move(a));
    }
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(const Json& result) const {
  // The replace handler turns invalid UTF-8 into replacement characters instead of letting `dump`
  // throw.
  state_->answer(true, result.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Responder::reject(std::string_view message) const {
  state_->answer(false, Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Responder::track(const Channel& channel) const {
  std::lock_guard lock(state_->mutex);
  state_->channels.push_back(channel);
}

bool Responder::answered() const {
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

// Integers and floats show their dumped value and strings keep their quotes, so the integer 5
// reads "integer `5`" and "ab" reads "string "ab"".
std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unsupported value";
  }
}

namespace {
std::string mismatch(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_type(value) + ", expected " + std::string(expected);
}
}  // namespace

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += invoke_.request.name;
  out += "`: ";
  out += reason;
  return out;
}

std::expected<const Json*, std::string> Args::lookup(std::string_view key) const {
  const auto& name = invoke_.request.name;
  // Any payload that is not JSON, whether a raw string or a `BodyFile`, fails here; a JSON payload
  // that is not an object is treated as having no keys.
  if (!std::holds_alternative<Json>(invoke_.request.payload)) {
    return std::unexpected(invalid(key, "command " + name + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  const Json& payload = std::get<Json>(invoke_.request.payload);
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> Args::required(std::string_view key) const {
  auto v = lookup(key);
  if (v && !*v)
    return std::unexpected(
        invalid(key, "command " + invoke_.request.name + " missing required key " + std::string(key)));
  return v;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid(key, mismatch(**v, "a string")));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(invalid(key, mismatch(**v, "a boolean")));
  return (*v)->get<bool>();
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  // A key holding null counts as absent, so `{"k": null}` and `{}` both yield an empty optional.
  if (!*v || (*v)->is_null()) return std::optional<std::string>{};
  if (!(*v)->is_string()) return std::unexpected(invalid(key, mismatch(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

std::expected<std::optional<bool>, std::string> Args::optional_boolean(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<bool>{};
  if (!(*v)->is_boolean()) return std::unexpected(invalid(key, mismatch(**v, "a boolean")));
  return std::optional<bool>((*v)->get<bool>());
}

std::expected<Channel, std::string> Args::channel(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  const std::string bad = "invalid channel reference: expected a string starting with " +
                          std::string(kChannelPrefix) + " followed by a channel id";
  if (!(*v)->is_string()) return std::unexpected(invalid(key, bad));
  const std::string& ref = (*v)->get_ref<const std::string&>();
  if (!ref.starts_with(kChannelPrefix)) return std::unexpected(invalid(key, bad));
  std::string_view digits = std::string_view(ref).substr(kChannelPrefix.size());
  uint64_t id = 0;
  // For "__CHANNEL__:42" the digits are "42" and the id is 42. An empty tail, a sign, trailing
  // text such as "4x" (where `ptr` stops short of the end) and values beyond `uint64_t` all fail.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
    return std::unexpected(invalid(key, bad));
  Channel channel(id, invoke_.channels);
  // Tracking makes the responder's answer report this channel's sent count, so the page knows how
  // many messages to wait for.
  invoke_.responder.track(channel);
  return channel;
}

}  // namespace shell
