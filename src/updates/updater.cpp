/*
 * Finds, downloads, verifies and installs a newer program, then restarts into it. check_update
 * asks the feed and stores the release in `Updates::pending` under its mutex. install_update takes
 * that release out under the same mutex, so a checked release is installed at most once; without a
 * fresh check it fails with kCheckAgain. The archive is verified against the configured key before
 * replace_executable swaps the file, which keeps the previous program. If the restart fails, the
 * previous program is put back. A start watch, when possible, covers a new program that dies
 * early.
 */
#include "updates/updater.h"

#include <unistd.h>

#include <limits>
#include <mutex>

#include "core/app_config.h"
#include "core/client.h"
#include "diagnostics/diagnostics.h"
#include "shell/platform_words.h"
#include "updates/feed.h"

namespace updates {

namespace {

std::unexpected<std::string> fail(const char* text) { return std::unexpected(std::string(text)); }

// The length a download announces, when it announces a plain decimal one.
std::optional<uint64_t> announced_length(const auth::Response& head) {
  // Only the first "content-length" header counts, matched in lower case. Up to 19 digits always
  // fit in 64 bits (9999999999999999999 is below 1.8e19), so stoull cannot throw here.
  for (const auto& [name, value] : head.headers) {
    if (name != "content-length") continue;
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return std::stoull(value);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path running_executable() {
  // Resolved once, at start: once an install has replaced the file, the running program's own
  // link names the old one, gone.
  static const std::filesystem::path resolved = [] {
    char path[4096];
    // readlink does not terminate the text; the length it returns bounds the copy. A failure gives
    // an empty path, which install_update refuses.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::filesystem::path(std::string(path, static_cast<size_t>(n))) : std::filesystem::path();
  }();
  return resolved;
}

std::string not_put_back(const std::filesystem::path& previous, const std::filesystem::path& target) {
  return "The update could not be installed, and the previous version could not be put back. It is kept at " +
         previous.string() + "; move it back to " + target.string() + " to start Velmora again.";
}

void note_failed_start(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return;
  const auto note = data_dir / kFailedStartNote;
  std::error_code ignored;
  // The start watch creates this file after putting the previous program back. symlink_status
  // keeps a link there from counting, and removing it means each failed start is logged once.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(note, ignored))) return;
  std::filesystem::remove(note, ignored);
  diagnostics::log("update",
                   "the installed update did not start; the previous program was put back and started");
}

Updater built_in(shell::App& app) {
  const shell::Config config = app::base_config(nullptr);
  Updater updater;
  // Only the first configured endpoint is used; with none, check_update always fails.
  updater.endpoint = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front();
  updater.pubkey = config.updater.pubkey;
  updater.current_version = config.version;
  updater.target = shell::platform::kUpdateTarget;
  updater.arch = shell::platform::kArch;
  updater.service = auth::built_in_service();
  updater.executable = running_executable();
  // Captures `app` by reference, so the Updater must not outlive it.
  updater.restart = [&app] { return app.restart(); };
  // An empty note path turns off the start watch in install_update.
  updater.failed_start_note =
      app.data_dir().empty() ? std::filesystem::path() : app.data_dir() / kFailedStartNote;
  return updater;
}

std::expected<shell::Json, std::string> check_update(Updates& updates, const Updater& updater) {
  auto http = auth::client(kCheckTimeout, updater.service.ca_pem);
  // The key is parsed here only to fail early; install_update parses it again.
  if (!http || updater.endpoint.empty() || !parse_configured_key(updater.pubkey)) return fail(kCheckFailed);
  auth::Request request;
  request.url = feed_address(updater.endpoint, updater.target, updater.arch, updater.current_version);
  request.headers = {{"Accept", "application/json"}};
  request.max_body = kMaxFeedAnswer;
  const auto answer = http->send(request);
  if (!answer) return fail(kCheckFailed);
  auto release = read_feed_answer(answer->status, answer->body, updater.current_version);
  if (!release) return fail(kCheckFailed);
  // An inner empty optional means no newer release: the stored one is dropped and JSON null
  // answers.
  if (!*release) {
    std::lock_guard lock(updates.mutex);
    updates.pending.reset();
    return shell::Json(nullptr);
  }
  // Returns before taking the lock, so an untrusted address leaves any earlier pending release in
  // place.
  if (!trusted_download((*release)->url, updater.service.origin)) return fail(kNotVerified);
  shell::Json info = shell::Json::object();
  info["version"] = (*release)->version;
  info["notes"] = (*release)->notes;
  std::lock_guard lock(updates.mutex);
  updates.pending = std::move(**release);
  return info;
}

std::expected<std::string, DownloadError> download(const PendingUpdate& release, const Updater& updater,
                                                   const PublicKey& key,
                                                   const std::function<void(double)>& progress) {
  auto http = auth::client(kDownloadTimeout, updater.service.ca_pem);
  if (!http) return std::unexpected(DownloadError::kFailed);
  std::string archive;
  uint64_t size = 0;
  uint64_t total = 0;
  bool too_large = false;
  auth::Request request;
  request.url = release.url;
  request.total_limit = kDownloadTimeout;
  request.max_body = updater.max_archive;
  request.on_head = [&](const auth::Response& head) {
    if (head.status != 200) return false;
    // Without a usable length, size stays 0 and progress stays at 0.
    size = announced_length(head).value_or(0);
    if (size > updater.max_archive) {
      too_large = true;
      return false;
    }
    // Reserves the announced size, which the check above limits to max_archive.
    archive.reserve(size);
    return true;
  };
  request.on_data = [&](std::string_view piece) {
    archive.append(piece);
    // Saturating add: total stops at the 64-bit maximum instead of wrapping.
    total = piece.size() > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                        : total + piece.size();
    // 50 of 200 bytes reports 25.0. The cap of 99 leaves 100 to install_update once the file is
    // replaced.
    progress(size == 0 ? 0.0
                       : std::min(static_cast<double>(total) * 100.0 / static_cast<double>(size), 99.0));
    return true;
  };
  const auto answer = http->send(request);
  // Too large either by the announced length or by the client's own max_body limit.
  if (too_large || (!answer && answer.error().kind == auth::Failure::kTooLarge))
    return std::unexpected(DownloadError::kTooLarge);
  if (!answer || answer->status != 200) return std::unexpected(DownloadError::kFailed);
  // The feed carries the four-line signature text in base64. Every verification error becomes
  // kFailed.
  const auto signature_text = base64_decode(release.signature);
  if (!signature_text || !verify(archive, *signature_text, key))
    return std::unexpected(DownloadError::kFailed);
  return archive;
}

std::expected<shell::Json, std::string> install_update(Updates& updates, const Updater& updater,
                                                       const std::function<void(double)>& progress) {
  std::optional<PendingUpdate> release;
  {
    std::lock_guard lock(updates.mutex);
    // The swap empties `pending` under the lock, so two installs cannot both get the same release.
    release.swap(updates.pending);
  }
  if (!release) return fail(kCheckAgain);
  if (!trusted_download(release->url, updater.service.origin)) return fail(kNotVerified);
  const auto key = parse_configured_key(updater.pubkey);
  if (!key) return fail(kDownloadFailed);
  const auto archive = download(*release, updater, *key, progress);
  if (!archive) return fail(archive.error() == DownloadError::kTooLarge ? kTooLarge : kDownloadFailed);
  if (updater.executable.empty()) {
    diagnostics::log("update", "not installed: the program's own file is not known");
    return fail(kInstallFailed);
  }
  // On success this holds the path where the previous program is kept.
  const auto previous = replace_executable(updater.executable, *archive);
  if (!previous) {
    if (previous.error().cannot_start) {
      diagnostics::log("update", "not installed: " + release->version + " can't start here (" +
                                     previous.error().detail + ")");
      return fail(kCannotStart);
    }
    diagnostics::log("update", "not installed: " + previous.error().detail);
    return fail(kInstallFailed);
  }
  // Whatever the check missed, a new program that dies before its start-up does not leave the
  // user without one: the watch puts the previous program back and starts it.
  std::optional<StartGuard> guard;
  // A watch that cannot be set up is only logged; the install still goes ahead.
  if (!updater.failed_start_note.empty()) {
    if (auto watch = StartGuard::watch(updater.executable, *previous, updater.failed_start_note); watch)
      guard.emplace(std::move(*watch));
    else
      diagnostics::log("update", "the new program's first start is not watched (" + watch.error() + ")");
  }
  progress(100.0);
  diagnostics::log("update", "installed, restarting");
  // Marks the exit as clean before the restart.
  diagnostics::clean_exit();
  // Without a restart callback, the new program waits on disk for the next start.
  if (!updater.restart) return shell::Json(nullptr);
  if (auto restarted = updater.restart(); !restarted) {
    // Stands the watch down first, so it does not also put the previous program back and start it
    // while this process runs on.
    if (guard) guard->stand_down();
    diagnostics::running_again();
    if (auto back = put_back(updater.executable, *previous); !back) {
      diagnostics::log("update", "restart failed (" + restarted.error() +
                                     "); the previous program could not be put back (" + back.error() +
                                     ") and is kept at " + previous->string());
      return std::unexpected(not_put_back(*previous, updater.executable));
    }
    diagnostics::log("update", "restart failed (" + restarted.error() + "); the previous program is back");
    return fail(kCannotStart);
  }
  return shell::Json(nullptr);
}

}  // namespace updates
