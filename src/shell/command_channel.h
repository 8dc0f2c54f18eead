// The command channel: commands that the page's injected interface sends, either as a
// request to "ipc://localhost/<command>" (raw bytes travel this way) or as a message to the
// view's "ipc" message handler (argument objects: a message leaves far less behind in the
// page than a request, which the page's heap keeps until its next full collection). Every
// command is checked before anything runs: this run's key, the page's origin, the sending
// view, then the capability; only then does the command handler see it.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/http_types.h"
#include "shell/invoke.h"

namespace shell {

struct IpcRequest {
  std::string method;
  std::string uri;
  Headers headers;  // lower-case names
  std::string body;
  std::string webview_label;
  // The raw body written to a file as it arrived, in place of `body` (see `body_file_place`).
  std::shared_ptr<BodyFile> body_file;
};

// Where the raw body of the command `name` is written as it arrives; nothing for a command
// whose body is held in memory.
using BodyFilePolicy = std::function<std::optional<BodyFilePlace>(const App& app, std::string_view name)>;

inline constexpr std::string_view kKeyHeader = "x-velmora-key";
inline constexpr std::string_view kChannelsHeader = "x-velmora-channels";

// A message to the view's message handler: the key, a line break, the command's name
// percent-encoded, a line break, then the arguments as JSON text.
struct PageMessage {
  std::string text;
  std::string origin;  // origin of the page shown in the sending view
  std::string webview_label;
};
inline constexpr std::string_view kMessageHandler = "ipc";

// The reply to a message: "1" (resolved) or "0" (rejected), the channel counts as the
// "x-velmora-channels" header carries them, a line break, then the answer's JSON text.
std::string message_reply(const Responder::Answer& answer);

class CommandChannel {
 public:
  // `key`: this run's secret; `app_origin`: the only origin admitted (e.g. "velmora://localhost").
  CommandChannel(App& app, const Config& config, std::string key, std::string app_origin,
                 CommandHandler handler, std::shared_ptr<ChannelSink> channels);

  // Handles one request; `reply` is called exactly once, from any thread.
  void handle(IpcRequest request, std::function<void(Response)> reply);
  // Handles one message; `reply` is called exactly once, from any thread, with the reply text
  // (`message_reply`), or with nothing when the message is refused before any command runs.
  void handle(const PageMessage& message, std::function<void(std::optional<std::string>)> reply);

  const std::string& key() const { return key_; }

  void set_body_files(BodyFilePolicy policy) { body_files_ = std::move(policy); }
  // Where the raw body of `head` (a request whose body has not been read yet) is to be written,
  // when its command takes its body as a file and the request passes every check that comes
  // before its arguments: nothing is written for a request that is refused anyway.
  std::optional<BodyFilePlace> body_file_place(const IpcRequest& head) const;

 private:
  Response refuse(int status, std::string_view why) const;
  // The key, origin and view of whatever carried the command.
  bool admitted(std::string_view key, std::string_view origin, std::string_view webview_label) const;
  // Everything after the carrier's own checks: the capability, the arguments, the table.
  // `raw`: `body` is the payload itself rather than JSON text.
  void run(std::string name, std::string body, std::shared_ptr<BodyFile> file, bool raw, Headers headers,
           std::string webview_label, Responder::Sink send);
  // The command's name of an admitted request to "ipc://localhost/<name>"; nothing otherwise.
  std::optional<std::string> admitted_name(const IpcRequest& request) const;
  App& app_;
  const Config& config_;
  std::string key_;
  std::string app_origin_;
  CommandHandler handler_;
  std::shared_ptr<ChannelSink> channels_;
  BodyFilePolicy body_files_;
};

// A fresh random key: 32 bytes from the operating system, as 64 hex digits.
std::string random_key();

}  // namespace shell
