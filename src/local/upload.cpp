#include "local/upload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "build_config.h"
#include "core/app_state.h"
#include "core/transfer.h"
#include "diagnostics/diagnostics.h"
#include "media/s3.h"
#include "shell/fd_io.h"
#include "shell/guard.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTargetRefused = "Upload target not allowed";
constexpr const char* kAttachAgain = "Attach the video again.";
constexpr const char* kMoved = "The video file can't be read. Was it moved?";
constexpr const char* kUnreadable = "The video file can't be read.";
constexpr const char* kInterrupted = "The upload was interrupted. Check your connection and try again.";
constexpr const char* kAborted = "aborted";

constexpr std::chrono::seconds kConnectTimeout{20};
constexpr auto kProgressEvery = std::chrono::milliseconds(120);
constexpr long kChunkBytes = 256 * 1024;
constexpr int kPollMs = 100;
// How long a cancellation waits for an upload that has not registered yet.
constexpr auto kCancelWaits = std::chrono::seconds(10);

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

struct Transfer {
  int fd = -1;
  uint64_t size = 0;
  uint64_t sent = 0;      // handed to the connection
  uint64_t reported = 0;  // the count last sent as progress
  Clock::time_point last_progress;
  std::optional<Clock::time_point> body_sent_at;  // every byte written and acknowledged
  const std::function<void(uint64_t)>* progress = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  CURL* handle = nullptr;
  std::vector<curl_socket_t> sockets;  // open for the transfer (two while connecting, at most)
  bool read_failed = false;
  bool head_done = false;
  long status = 0;
};

void report_progress(Transfer& t, Clock::time_point now) {
  t.last_progress = now;
  t.reported = t.sent;
  (*t.progress)(t.sent);
}

// A count held back by the 120 ms rule is sent once its time has come, whether or not another
// chunk follows: when the connection stops taking data (a full send buffer, storage reading
// slowly) the page would otherwise show the old count for as long as that lasts.
void report_held_progress(Transfer& t) {
  if (t.sent == t.reported) return;
  const auto now = Clock::now();
  if (now - t.last_progress >= kProgressEvery) report_progress(t, now);
}

// How long the transfer loop may wait: no longer than until a held-back count is due.
int poll_wait_ms(const Transfer& t) {
  if (t.sent == t.reported) return kPollMs;
  const auto due =
      std::chrono::ceil<std::chrono::milliseconds>(t.last_progress + kProgressEvery - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(due.count(), 1, kPollMs));
}

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  return shell::guarded([&]() -> size_t {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancelled->load()) return CURL_READFUNC_ABORT;
    const uint64_t left = t->size - t->sent;
    const size_t want = static_cast<size_t>(std::min<uint64_t>({left, size * count, uint64_t(kChunkBytes)}));
    if (want == 0) return 0;
    ssize_t n;
    do {
      n = ::read(t->fd, buffer, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {  // a read error, or the file shrank under us
      t->read_failed = true;
      return CURL_READFUNC_ABORT;
    }
    t->sent += static_cast<uint64_t>(n);
    const auto now = Clock::now();
    if (now - t->last_progress >= kProgressEvery || t->sent == t->size) report_progress(*t, now);
    return static_cast<size_t>(n);
  });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return shell::guarded([&]() -> size_t {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !t->head_done) {
        t->head_done = true;
        t->status = status;
      }
    }
    return n;
  });
}

// The answer's body is not needed.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The transfer's sockets are opened and closed here, so the connection can be asked what it
// still holds.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  try {
    t->sockets.push_back(fd);
  } catch (...) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

int close_socket(void* user, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(user);
  std::erase(t->sockets, fd);
  return ::close(fd);
}

// Whether the whole body has left: the transfer has written every byte, and the connection
// holds none that the peer has not acknowledged. Handing the last chunk over is not enough: on
// a slow uplink the library's and the system's buffers take minutes to drain.
bool body_sent(const Transfer& t) {
  curl_off_t written = 0;
  if (curl_easy_getinfo(t.handle, CURLINFO_SIZE_UPLOAD_T, &written) != CURLE_OK ||
      static_cast<uint64_t>(written) < t.size || t.sockets.empty())
    return false;
  for (const curl_socket_t fd : t.sockets) {
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0) return false;
  }
  return true;
}

// Drives the transfer until the answer's head has arrived (the status is all it has to say):
// the status, or why no head came.
std::expected<long, auth::Error> await_head(CURLM* multi, Transfer& t,
                                            std::chrono::milliseconds answer_timeout) {
  std::optional<CURLcode> finished;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      finished = CURLE_FAILED_INIT;
      break;
    }
    if (t.head_done || t.cancelled->load()) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
      if (!finished) finished = CURLE_RECV_ERROR;
      break;
    }
    report_held_progress(t);
    if (!t.body_sent_at && body_sent(t)) t.body_sent_at = Clock::now();
    if (t.body_sent_at && Clock::now() - *t.body_sent_at > answer_timeout) {
      finished = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, poll_wait_ms(t), nullptr) != CURLM_OK) {
      finished = CURLE_FAILED_INIT;
      break;
    }
  }
  if (t.head_done) return t.status;
  if (t.cancelled->load()) return std::unexpected(auth::Error{auth::Failure::kStopped, "cancelled", 0});
  const CURLcode code = finished.value_or(CURLE_RECV_ERROR);
  return std::unexpected(auth::Error{auth::failure_of(code), curl_easy_strerror(code), 0});
}

}  // namespace

Storage built_in_storage() { return Storage{velmora::build::kStorageDomain, velmora::build::kTestCaPem}; }

bool allowed_content_type(std::string_view type) {
  if (type.size() < 6 || type.size() > 64 || !type.starts_with("video/")) return false;
  for (const char c : type) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '/' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> put_file(const std::string& path, const std::string& url,
                                          const std::string& content_type, const Storage& storage,
                                          const std::function<void(uint64_t)>& progress,
                                          const std::atomic<bool>& cancelled) {
  const auto fail = [](const char* sentence) { return std::unexpected(std::string(sentence)); };
  const shell::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(kMoved);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || st.st_size < 0) return fail(kUnreadable);

  Transfer t;
  t.fd = file.get();
  t.size = static_cast<uint64_t>(st.st_size);
  t.last_progress = Clock::now();
  t.progress = &progress;
  t.cancelled = &cancelled;

  // No limit on the whole exchange: a large file takes as long as it takes.
  const auth::Easy easy = auth::new_transfer(kConnectTimeout, std::chrono::seconds(0), storage.ca_pem);
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(auth::kClientFailed);
  CURL* h = easy.get();
  t.handle = h;

  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, ("Content-Type: " + content_type).c_str());
  raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip
  auth::HeaderList headers(raw);
  bool ok = headers != nullptr;
  ok = ok && curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kChunkBytes) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK;  // PUT
  ok = ok && curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.size)) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_READDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &close_socket) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_multi_add_handle(multi.get(), h) == CURLM_OK;
  if (!ok) return fail(auth::kClientFailed);

  const auto status = await_head(multi.get(), t, storage.answer_timeout);
  curl_multi_remove_handle(multi.get(), h);
  if (!status) return fail(status.error().kind == auth::Failure::kStopped ? kAborted : kInterrupted);
  if (*status < 200 || *status > 299)
    return std::unexpected("Upload failed (" + std::to_string(*status) + "). Please try again.");
  progress(t.size);
  return {};
}

namespace {

// The upload of `file_id` has ended (or was refused before it registered): a cancellation
// that comes from now on, without an upload running, is late for it and leaves no mark, and a
// mark one left is used up. With `uploads_mutex` held.
void upload_ended(AppState& state, const std::string& file_id) {
  const auto now = Clock::now();
  if (auto it = state.uploads.find(file_id); it != state.uploads.end() && it->second.cancel_waiting_since)
    state.uploads.erase(it);
  std::erase_if(state.uploads_ended, [&](const auto& ended) { return now - ended.second > kCancelWaits; });
  state.uploads_ended[file_id] = now;
}

}  // namespace

shell::CommandResult upload_file(shell::App& app, const Storage& storage, const std::string& file_id,
                                 const std::string& url, const std::string& content_type,
                                 const shell::Channel& on_progress) {
  auto& state = app.get<AppState>();
  const auto refuse = [&](const char* sentence) -> shell::CommandResult {
    std::lock_guard lock(state.uploads_mutex);
    upload_ended(state, file_id);
    return std::unexpected(std::string(sentence));
  };
  if (!media::is_s3_url(url, storage.domain) || !allowed_content_type(content_type))
    return refuse(kTargetRefused);
  std::optional<PickedFile> file;
  {
    std::lock_guard lock(state.files_mutex);
    if (auto it = state.files.find(file_id); it != state.files.end()) file = it->second;
  }
  if (!file) return refuse(kAttachAgain);
  diagnostics::log(
      "upload", "start " + file->path + " (" + std::to_string(file->size) + " bytes, " + content_type + ")");

  UploadHandle handle;
  {
    std::lock_guard lock(state.uploads_mutex);
    auto it = state.uploads.find(file_id);
    if (it != state.uploads.end() && it->second.cancel_waiting_since &&
        Clock::now() - *it->second.cancel_waiting_since <= kCancelWaits)
      handle.cancelled->store(true);
    state.uploads[file_id] = handle;
  }
  const std::atomic<bool>& cancelled = *handle.cancelled;
  auto result = put_file(
      file->path, url, content_type, storage,
      [&on_progress](uint64_t count) { on_progress.send(shell::Json(count)); }, cancelled);
  {
    std::lock_guard lock(state.uploads_mutex);
    state.uploads.erase(file_id);
    upload_ended(state, file_id);
  }
  if (!result) {
    diagnostics::log("upload", "failed " + file->name + ": " + result.error());
    return std::unexpected(result.error());
  }
  diagnostics::log("upload", "done " + file->name);
  return nullptr;
}

shell::CommandResult cancel_upload(shell::App& app, const std::string& file_id) {
  auto& state = app.get<AppState>();
  std::lock_guard lock(state.uploads_mutex);
  auto it = state.uploads.find(file_id);
  const auto now = Clock::now();
  if (it == state.uploads.end()) {
    // Late for an upload that has just ended: no mark for the next one.
    if (const auto ended = state.uploads_ended.find(file_id);
        ended != state.uploads_ended.end() && now - ended->second <= kCancelWaits)
      return nullptr;
    // The upload may not have registered yet: it starts cancelled when it does.
    UploadHandle waiting;
    waiting.cancelled->store(true);
    waiting.cancel_waiting_since = now;
    state.uploads.emplace(file_id, std::move(waiting));
    return nullptr;
  }
  if (it->second.cancel_waiting_since) {
    it->second.cancel_waiting_since = now;
    return nullptr;
  }
  it->second.cancelled->store(true);
  state.uploads.erase(it);
  return nullptr;
}

shell::CommandResult upload_file(shell::App& app, const std::string& file_id, const std::string& url,
                                 const std::string& content_type, const shell::Channel& on_progress) {
  return upload_file(app, built_in_storage(), file_id, url, content_type, on_progress);
}

}  // namespace app
