// The `api` relay: the page's only way to the service's HTTP API.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "shell/json.h"

namespace shell {
class App;
}

namespace auth {

inline constexpr size_t kMaxApiPath = 512;
inline constexpr size_t kMaxApiRequestBody = 12'582'912;  // 12 MiB
inline constexpr size_t kMaxApiAnswerBody = 8'388'608;    // 8 MiB
inline constexpr std::chrono::seconds kApiTimeout{300};   // the whole exchange

// Length, characters, ".." and "//", and the eleven allowed prefixes.
bool api_path_allowed(std::string_view path);

// The path as the log shows it: up to its first "?".
std::string_view api_log_path(std::string_view path);

// One relayed call against `service`, given `timeout` for the whole exchange: the `ApiReply`
// {status, body}, or the sentence.
std::expected<shell::Json, std::string> relay(shell::App& app, const Service& service,
                                              const std::string& method, const std::string& path,
                                              const std::optional<std::string>& body,
                                              std::chrono::seconds timeout = kApiTimeout);

}  // namespace auth
