// Commands invoked by the page: the request as the command handler sees it, the one-shot
// responder, progress channels and argument decoding.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/body_file.h"
#include "shell/http_types.h"
#include "shell/json.h"

namespace shell {

class App;

// Where channel messages go (the page, or a recorder in tests).
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void deliver(uint64_t channel_id, uint64_t index, const std::string& json) = 0;
};

// A progress channel created by the page for one call. Messages are numbered from 0 in the
// order they are sent; the call's answer tells the page how many to wait for.
class Channel {
 public:
  Channel(uint64_t id, std::shared_ptr<ChannelSink> sink);
  void send(const Json& message) const;
  uint64_t id() const { return state_->id; }
  uint64_t sent() const;

 private:
  struct State {
    uint64_t id;
    std::shared_ptr<ChannelSink> sink;
    mutable std::mutex mutex;  // keeps numbering and delivery in one order
    uint64_t next = 0;
  };
  std::shared_ptr<State> state_;
};

// A command's payload: a JSON value (normally an object of arguments), the raw request body,
// or the raw body already written to a file (commands that store their body, see
// `BodyFilePlace`).
using Payload = std::variant<Json, std::string, std::shared_ptr<BodyFile>>;

struct InvokeRequest {
  std::string name;
  Payload payload = Json::object();
  Headers headers;  // lower-case names; the channel's own headers removed
  std::string webview_label;
};

// The one answer of a call. Thread-safe; the first answer wins, later ones are ignored.
// A responder destroyed without an answer rejects the call, so a page never waits forever.
class Responder {
 public:
  struct Answer {
    bool ok = false;
    std::string json;  // compact JSON: the result, or the failure text as a JSON string
    std::vector<std::pair<uint64_t, uint64_t>> channel_counts;  // channel id, messages sent
  };
  using Sink = std::function<void(Answer)>;

  explicit Responder(Sink sink);
  void resolve(const Json& result) const;
  void reject(std::string_view message) const;
  void track(const Channel& channel) const;  // counts travel with the answer
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  InvokeRequest request;
  Responder responder;
  std::shared_ptr<ChannelSink> channels;
};

// The program's command handler: answers `invoke` (now or from a task it starts) and returns
// true, or returns false without answering when it does not know the name.
using CommandHandler = std::function<bool(App&, Invoke&)>;

// Decodes named arguments the way every command expects them.
class Args {
 public:
  explicit Args(const Invoke& invoke) : invoke_(invoke) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  std::expected<Channel, std::string> channel(std::string_view key) const;

  // "invalid args `key` for command `name`: reason"
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The value under `key`, nullptr when missing, or the failure text.
  std::expected<const Json*, std::string> lookup(std::string_view key) const;
  // The same, with a missing key a failure.
  std::expected<const Json*, std::string> required(std::string_view key) const;
  const Invoke& invoke_;
};

// Describes a JSON value's type the way decoding failures name it ("a string", "null", ...).
std::string describe_json_type(const Json& value);

// The page's reference text of a channel: "__CHANNEL__:" followed by its decimal id.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace shell
