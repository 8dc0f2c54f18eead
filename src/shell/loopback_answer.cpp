#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "shell/loopback_http.h"
#include "shell/loopback_loop.h"

namespace shell {

using loopback::kFileChunk;
using loopback::kPipeChunk;

void LoopbackServer::Loop::start_answer(Connection& c, Response response, bool may_keep) {
  c.out = loopback::response_head(response, may_keep, c.keep);
  c.out_at = 0;
  c.left.reset();
  if (!c.head_only) {
    c.left = response.body.is_empty() ? std::optional<uint64_t>(0) : response.body.length();
    if (response.body.is_fd()) {
      c.source.reset(response.body.release_fd());
      struct stat st {};
      const bool known = ::fstat(c.source.get(), &st) == 0;
      c.source_is_file = known && S_ISREG(st.st_mode) && c.left;
      c.source_is_pipe = known && S_ISFIFO(st.st_mode);
      if (!c.source_is_file) ::fcntl(c.source.get(), F_SETFL, ::fcntl(c.source.get(), F_GETFL) | O_NONBLOCK);
    } else {
      c.bytes = std::move(response.body);
      c.bytes_at = 0;
    }
  }
  c.phase = Connection::Phase::kWriting;
  c.deadline = Clock::now() + limits.stall_wait;
  write_some(c);
}

void LoopbackServer::Loop::write_some(Connection& c) {
  const uint64_t id = c.id;
  const auto progressed = [&] {
    c.last_progress = Clock::now();
    c.deadline = c.last_progress + limits.stall_wait;
  };
  // Sends from `data`; false when the socket is full (wait for it) or the connection broke
  // (it is then closed and `broken` set).
  bool broken = false;
  const auto send_from = [&](const char* data, size_t size, size_t& at) {
    for (;;) {
      if (at == size) return true;
      const ssize_t n = ::send(c.socket.get(), data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at += static_cast<size_t>(n);
        progressed();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      broken = true;
      return false;
    }
  };
  for (;;) {
    if (!send_from(c.out.data(), c.out.size(), c.out_at)) {
      if (broken) return close(id);
      return wait_for_socket(c);
    }
    c.out.clear();
    c.out_at = 0;
    if (c.head_only) break;
    if (!c.bytes.is_empty()) {
      const std::string_view view = c.bytes.view();
      if (!send_from(view.data(), view.size(), c.bytes_at)) {
        if (broken) return close(id);
        return wait_for_socket(c);
      }
      break;
    }
    if (c.source.get() < 0 || (c.left && *c.left == 0)) break;
    if (c.source_is_file) {
      const ssize_t n = ::sendfile(c.socket.get(), c.source.get(), nullptr, std::min(*c.left, kFileChunk));
      if (n > 0) {
        *c.left -= static_cast<uint64_t>(n);
        progressed();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_socket(c);
      return close(id);  // a file shorter than it said, or a broken connection
    }
    if (c.source_is_pipe) {
      const size_t most = c.left ? std::min<uint64_t>(*c.left, kPipeChunk) : kPipeChunk;
      const ssize_t n =
          ::splice(c.source.get(), nullptr, c.socket.get(), nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        if (c.left) *c.left -= static_cast<uint64_t>(n);
        progressed();
        continue;
      }
      if (n == 0 && !c.left) break;  // the end of a body of unknown length
      if (n == 0) return close(id);  // the producer ended short of what it promised
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // Either side may be the one not ready: an empty pipe waits for its writer, a full
        // socket for the page.
        int waiting = 0;
        if (::ioctl(c.source.get(), FIONREAD, &waiting) == 0 && waiting == 0) return wait_for_source(c);
        return wait_for_socket(c);
      }
      if (errno != EINVAL) return close(id);  // a broken connection
      c.source_is_pipe = false;               // this kind of pipe can't be spliced: copy instead
    }
    // Anything else: read a piece, then send it.
    c.out.resize(c.left ? std::min<uint64_t>(*c.left, kPipeChunk) : kPipeChunk);
    const ssize_t n = ::read(c.source.get(), c.out.data(), c.out.size());
    if (n > 0) {
      c.out.resize(static_cast<size_t>(n));
      if (c.left) *c.left -= static_cast<uint64_t>(n);
      continue;
    }
    c.out.clear();
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_source(c);
    if (n == 0 && !c.left) break;  // the end of a body of unknown length
    return close(id);              // the producer ended short of what it promised
  }
  finish(c);
}

void LoopbackServer::Loop::finish(Connection& c) {
  watch_source(c, false);
  c.source.reset();
  c.bytes = Body();
  if (!c.keep) return close(c.id);
  c.phase = Connection::Phase::kHead;
  c.last_progress = Clock::now();
  c.head_started = !c.input.empty();
  c.deadline = c.last_progress + (c.head_started ? limits.head_wait : limits.idle_wait);
  watch_socket(c, EPOLLIN);
  take_requests(c);  // a request sent ahead may be waiting already
}

}  // namespace shell
