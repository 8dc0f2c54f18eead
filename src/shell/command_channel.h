// The command channel: requests that the page's injected interface posts to
// "ipc://localhost/<command>". Every request is checked before anything runs: this run's key,
// the page's origin, the requesting view, then the capability; only then does the command
// handler see it.
#pragma once
#include <functional>
#include <memory>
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
};

inline constexpr std::string_view kKeyHeader = "x-velmora-key";
// The deepest nesting of arrays and objects a command's arguments may have. No command takes
// more than a few levels; a body nested deeper is refused before a value is built from it, as
// working on such a value recurses once per level.
inline constexpr size_t kMaxArgsDepth = 128;

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep (brackets
// inside strings do not count). Text that is no JSON at all may pass: parsing judges that.
bool nesting_within(std::string_view text, size_t limit);
inline constexpr std::string_view kChannelsHeader = "x-velmora-channels";

class CommandChannel {
 public:
  // `key`: this run's secret; `app_origin`: the only origin admitted (e.g. "velmora://localhost").
  CommandChannel(App& app, const Config& config, std::string key, std::string app_origin,
                 CommandHandler handler, std::shared_ptr<ChannelSink> channels);

  // Handles one request; `reply` is called exactly once, from any thread.
  void handle(IpcRequest request, std::function<void(Response)> reply);

  const std::string& key() const { return key_; }

 private:
  Response refuse(int status, std::string_view why) const;
  App& app_;
  const Config& config_;
  std::string key_;
  std::string app_origin_;
  CommandHandler handler_;
  std::shared_ptr<ChannelSink> channels_;
};

// A fresh random key: 32 bytes from the operating system, as 64 hex digits.
std::string random_key();

}  // namespace shell
