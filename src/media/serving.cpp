// Answers for the page: from a body in memory or from a signed storage address, with ranges.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "media/media.h"
#include "media/storage_client.h"

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPipeCapacity = 1 << 20;
// Storage delivers TLS-record-sized pieces; they are gathered into writes of this size, which
// costs one copy in memory but saves most of the pipe's system calls and wake-ups.
constexpr size_t kPipeWrite = 256 * 1024;

void add_common_headers(shell::Headers& headers, std::string_view content_type) {
  headers.emplace_back("accept-ranges", "bytes");
  headers.emplace_back("access-control-allow-origin", "*");
  headers.emplace_back("cache-control", "no-store");
  headers.emplace_back("content-type", std::string(content_type));
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// SIGPIPE stays blocked on this thread while it feeds a pipe, so a reader that went away
// shows as EPIPE; a pending signal is taken before the old mask returns.
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalGuard() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

enum class PipeWrite { kOk, kReaderGone, kTooSlow };

// Writes all of `data` to the non-blocking pipe `fd`, waiting for room until `deadline`.
PipeWrite write_pipe(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return PipeWrite::kTooSlow;
      pollfd p{fd, POLLOUT, 0};
      // Until there is room, the reader goes, or the deadline: nothing to do meanwhile.
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
      continue;
    }
    return PipeWrite::kReaderGone;
  }
  return PipeWrite::kOk;
}

}  // namespace

shell::Response empty(int status) {
  shell::Response r;
  r.status = status;
  r.headers.emplace_back("access-control-allow-origin", "*");
  return r;
}

shell::Response serve_body(const std::shared_ptr<const std::string>& body, std::string_view content_type,
                           std::optional<ByteRange> range) {
  const uint64_t len = body ? body->size() : 0;
  shell::Response r;
  if (!range) {
    r.status = 200;
    add_common_headers(r.headers, content_type);
    r.body = shell::Body::bytes(body, 0, static_cast<size_t>(len));
    return r;
  }
  if (range->start >= len) {
    r.status = 416;
    r.headers.emplace_back("content-range", "bytes */" + std::to_string(len));
    return r;
  }
  const uint64_t end = range->end && *range->end <= len - 1 ? *range->end : len - 1;
  r.status = 206;
  add_common_headers(r.headers, content_type);
  r.headers.emplace_back("content-range", "bytes " + std::to_string(range->start) + "-" +
                                              std::to_string(end) + "/" + std::to_string(len));
  r.body = shell::Body::bytes(body, static_cast<size_t>(range->start),
                              static_cast<size_t>(end - range->start + 1));
  return r;
}

namespace {

// Where an answer's bytes lie in the object: its first and last byte, and the object's
// length when told.
struct Span {
  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> total;
};

// The span of an answer of `length` bytes: from its Content-Range when it has one
// ("bytes a-b/total", the total possibly "*"), else the whole object from 0.
std::optional<Span> answer_span(const shell::Headers& headers, uint64_t length) {
  const auto range = shell::find_header(headers, "content-range");
  if (!range) return Span{0, length - 1, length};
  std::string_view text = *range;
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  uint64_t first = 0, last = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, first);
  if (ec != std::errc() || p == end || *p != '-') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, last);
  if (ec2 != std::errc() || q == end || *q != '/' || last < first || last - first + 1 != length)
    return std::nullopt;
  Span span{first, last, std::nullopt};
  uint64_t total = 0;
  auto [r, ec3] = std::from_chars(q + 1, end, total);
  if (ec3 == std::errc() && r == end && total > last) span.total = total;
  return span;
}

// Bytes of a known-length answer on their way into the page's pipe.
struct PipeFeed {
  int fd = -1;
  std::string buffer;  // pieces gathered into larger writes
  uint64_t taken = 0;  // bytes received for the page so far
  bool consumer_gone = false;

  bool take(std::string_view piece) {
    buffer.append(piece);
    taken += piece.size();
    return buffer.size() < kPipeWrite || flush();
  }
  bool flush() {
    if (!consumer_gone && !buffer.empty() &&
        write_pipe(fd, buffer, Clock::now() + kServeTimeout) != PipeWrite::kOk)
      consumer_gone = true;
    buffer.clear();
    return !consumer_gone;
  }
};

// Fetches bytes `first` to `last` of the object at `address` into `feed`: true when every one
// of them arrived (or the page stopped reading), false when the answer did not fit or broke off.
bool resume(const Context& context, const std::string& address, uint64_t first, uint64_t last,
            PipeFeed& feed) {
  if (first > last) return true;  // the break came after the last byte
  auto http = s3_client(context.storage_ca_pem);
  if (!http) return false;
  StorageRequest request;
  request.url = address;
  request.range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  request.idle_limit = kServeTimeout;
  bool fits = false;
  request.on_head = [&](const StorageHead& head) {
    const auto length = declared_length(head.headers);
    const auto span = length && *length > 0 ? answer_span(head.headers, *length) : std::nullopt;
    fits = head.status == 206 && span && span->first == first && span->last == last;
    return fits;
  };
  const uint64_t before = feed.taken;
  request.on_data = [&](std::string_view piece) { return feed.take(piece); };
  const auto result = http->get(request);
  feed.flush();
  return feed.consumer_gone || (fits && result && feed.taken - before == last - first + 1);
}

// One window of a longer answer: bytes `first` to `last` from `address`; after a break, the
// rest of them once more from a fresh address, which then serves the windows after it too.
bool fetch_window(const Context& context, std::string& address, uint64_t first, uint64_t last, PipeFeed& feed,
                  const FreshAddress& fresh_address) {
  const uint64_t before = feed.taken;
  if (resume(context, address, first, last, feed)) return true;
  if (!fresh_address) return false;
  const auto fresh = fresh_address();
  if (!fresh) return false;
  address = *fresh;
  return resume(context, address, first + (feed.taken - before), last, feed);
}

}  // namespace

Served serve_signed(const Context& context, const std::string& address, std::optional<ByteRange> range,
                    const std::function<void(shell::Response)>& answer, const FreshAddress& fresh_address,
                    OpenRange open_range, const std::function<void()>& broke_off) {
  auto http = s3_client(context.storage_ca_pem);
  if (!http) return Served::kFailed;

  // The most the answer may carry: the window for a range; without one, 32 MiB when the
  // length is unknown (the body is held in memory). A whole object of known length is
  // streamed, whatever its size: WebKitGTK's media player asks for the whole video first.
  uint64_t cap = kMaxWholeObject;
  const bool to_end = range && !range->end && open_range == OpenRange::kToTheEnd;
  StorageRequest request;
  request.url = address;
  // A whole video, or the rest of one, streams as fast as the player reads it: no limit on
  // the exchange, only on silence.
  request.total_limit = range && !to_end ? kServeTimeout : std::chrono::seconds(0);
  if (!range || to_end) request.idle_limit = kServeTimeout;
  if (range) {
    const uint64_t window_end = saturating_add(range->start, kRangeWindow - 1);
    const uint64_t end = range->end && *range->end <= window_end ? *range->end : window_end;
    cap = end - range->start + 1;
    request.range = "bytes=" + std::to_string(range->start) + "-" + std::to_string(end);
  }

  bool answered = false;
  bool refused = false;  // status or length not servable
  bool over_cap = false;
  std::optional<Span> span;  // of a streamed answer, for a resumption
  // The bytes after the first window that an open range answered to the end still needs.
  std::optional<std::pair<uint64_t, uint64_t>> rest;
  PipeFeed feed;
  std::string buffer;  // an answer of unknown length, up to `cap`
  shell::Response pending;
  PipeSignalGuard signals;

  request.on_head = [&](const StorageHead& head) {
    if (range && head.status == 416) {
      answer(empty(416));
      answered = true;
      return false;
    }
    if (head.status < 200 || head.status > 299) {
      refused = true;
      return false;
    }
    const auto type = shell::find_header(head.headers, "content-type");
    pending.status = range ? static_cast<int>(head.status) : 200;
    add_common_headers(pending.headers, type ? *type : range ? "video/mp4" : "application/octet-stream");
    std::optional<std::string> content_range;
    if (range)
      if (const auto value = shell::find_header(head.headers, "content-range"))
        content_range = std::string(*value);
    const auto length = declared_length(head.headers);
    if (!length) {
      if (content_range) pending.headers.emplace_back("content-range", *content_range);
      return true;  // collected into `buffer`
    }
    if (range && *length > cap) {
      refused = true;
      return false;
    }
    if (*length > 0) span = answer_span(head.headers, *length);
    uint64_t body_length = *length;
    if (to_end && head.status == 206 && span && span->first == range->start && span->total &&
        *span->total - 1 > span->last) {
      rest = std::make_pair(span->last + 1, *span->total - 1);
      content_range = "bytes " + std::to_string(range->start) + "-" + std::to_string(rest->second) + "/" +
                      std::to_string(*span->total);
      body_length = *span->total - range->start;
    }
    if (content_range) pending.headers.emplace_back("content-range", *content_range);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      refused = true;
      return false;
    }
    ::fcntl(fds[1], F_SETPIPE_SZ, kPipeCapacity);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    feed.fd = fds[1];
    feed.buffer.reserve(kPipeWrite);
    pending.body = shell::Body::fd(fds[0], body_length);
    answer(std::move(pending));
    answered = true;
    return true;
  };
  request.on_data = [&](std::string_view piece) {
    if (feed.fd >= 0) return feed.take(piece);
    if (piece.size() > cap - buffer.size()) {
      over_cap = true;
      return false;
    }
    buffer.append(piece);
    return true;
  };

  const auto result = http->get(request);
  if (feed.fd >= 0) {
    feed.flush();
    bool complete = result.has_value() || feed.consumer_gone;
    std::string in_use = address;
    // The head went to the page already, so a break cannot become an error status: the rest
    // of the same bytes is fetched once more, from a fresh address.
    if (!complete && span && fresh_address)
      if (const auto fresh = fresh_address()) {
        in_use = *fresh;
        complete = resume(context, in_use, span->first + feed.taken, span->last, feed);
      }
    // The rest of an open range, one window at a time, so memory stays flat however long it is.
    if (rest)
      for (uint64_t first = rest->first; complete && !feed.consumer_gone && first <= rest->second;) {
        const uint64_t last = std::min(rest->second, saturating_add(first, kRangeWindow - 1));
        complete = fetch_window(context, in_use, first, last, feed, fresh_address);
        first = last + 1;
      }
    if (!complete && broke_off) broke_off();
    ::close(feed.fd);
    return complete ? Served::kAnswered : Served::kBrokenAfterHead;
  }
  if (answered) return Served::kAnswered;
  if (!result || refused || over_cap) return Served::kFailed;
  pending.body = shell::Body::bytes(std::move(buffer));
  answer(std::move(pending));
  return Served::kAnswered;
}

std::optional<uint64_t> declared_length(const shell::Headers& headers) {
  const auto value = shell::find_header(headers, "content-length");
  if (!value || value->empty()) return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

}  // namespace media
