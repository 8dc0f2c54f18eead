// The application state shared by command bodies, scheme handlers and event handlers.
// Created once by the setup hook; every field that changes has its own mutex, held only for
// short sections and never across a network wait.
#pragma once
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/files.h"
#include "core/session.h"

namespace app {

// Abort handle of a running upload.
struct UploadHandle {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  // Set when `cancel_upload` came before its upload had registered: the upload that
  // registers soon after under the same file id starts cancelled.
  std::optional<std::chrono::steady_clock::time_point> cancel_waiting_since;
};

struct SignedUrl {
  std::string url;
  std::chrono::steady_clock::time_point stored_at;
};

struct CachedClip {
  std::string key;  // service path with its query
  std::shared_ptr<const std::string> body;
  std::string content_type;
};

struct AppState {
  std::filesystem::path data_dir;

  mutable std::mutex session_mutex;
  std::optional<auth::StoredSession> session;

  std::mutex files_mutex;
  std::unordered_map<std::string, PickedFile> files;

  std::mutex uploads_mutex;
  std::unordered_map<std::string, UploadHandle> uploads;
  // When the last upload of each file id ended or was refused, for ten seconds: a
  // cancellation that comes meanwhile without a running upload is late and leaves no mark for
  // the next one.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> uploads_ended;

  std::mutex library_mutex;
  std::map<std::string, LocalVideo> library;

  std::mutex signed_urls_mutex;
  std::unordered_map<std::string, SignedUrl> signed_urls;

  std::mutex clips_mutex;
  std::deque<CachedClip> clips;

  // The session's token while it is unexpired; an expired session is dropped from memory
  // (the session file stays).
  std::optional<std::string> token();
};

}  // namespace app
