// Uploads of registered local files to presigned cloud-storage addresses: one streamed PUT
// per upload, progress on the page's channel, cancellation by file id.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/invoke.h"

namespace app {

// How long the storage service may take to answer once the whole body has been sent.
inline constexpr std::chrono::milliseconds kAnswerTimeout{120'000};

// Where uploads may go and whom to trust there.
struct Storage {
  std::string domain;  // presigned hosts end with "." and this
  std::string ca_pem;  // extra trusted authority (test builds); empty: the system's store
  std::chrono::milliseconds answer_timeout = kAnswerTimeout;
};
Storage built_in_storage();

// 6 to 64 bytes, starting "video/", of ASCII letters, digits and "-./+".
bool allowed_content_type(std::string_view type);

// Streams the file at `path` to `url` as one PUT with Content-Type `content_type` and
// Content-Length the size the open file has. `progress` receives the bytes handed to the
// connection (at most every 120 ms, when the last byte is handed over, and the size once
// more after a 2xx answer); a count held back by the 120 ms rule follows once 120 ms have
// passed, even when no further byte is handed over meanwhile. `cancelled` is watched at least every 100 ms.
// The answer's head must come within the storage's answer time-out of the body having been sent (every byte
// written and acknowledged by the peer), however long sending took. The error is the
// sentence for the page ("aborted" when cancelled).
std::expected<void, std::string> put_file(const std::string& path, const std::string& url,
                                          const std::string& content_type, const Storage& storage,
                                          const std::function<void(uint64_t)>& progress,
                                          const std::atomic<bool>& cancelled);

// The `upload_file` command: streams the admitted file `file_id` to the presigned `url` of
// `storage` (the build's own storage without one), its progress on `on_progress`.
shell::CommandResult upload_file(shell::App& app, const Storage& storage, const std::string& file_id,
                                 const std::string& url, const std::string& content_type,
                                 const shell::Channel& on_progress);
shell::CommandResult upload_file(shell::App& app, const std::string& file_id, const std::string& url,
                                 const std::string& content_type, const shell::Channel& on_progress);
// The `cancel_upload` command: stops the upload of `file_id`, or the one that registers
// under it within the next 10 seconds, unless an upload of it ended, or was refused before it
// registered, less than 10 seconds ago (the cancellation came late for that one and changes
// nothing). An upload refused before it registered uses up a cancellation that came first.
shell::CommandResult cancel_upload(shell::App& app, const std::string& file_id);

}  // namespace app
