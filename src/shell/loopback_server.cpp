#include "shell/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/app.h"
#include "shell/command_channel.h"
#include "shell/fd_io.h"
#include "shell/guard.h"

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kPipeChunk = 256 * 1024;
constexpr uint64_t kFileChunk = 1 << 20;
// After an accept the system refused (no descriptor left, say), the listener rests this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Event tags: the listener, the wake-up descriptor, then per connection its socket (id * 2)
// and the descriptor its answer's body comes from (id * 2 + 1); ids start at 1.
constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The head of `response` as HTTP/1.1. The connection is kept for another request only when
// the body's length is known and `may_keep`; `keep` tells which.
std::string response_head(const Response& response, bool may_keep, bool& keep) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) {
    if (name == "content-length" || name == "connection" || name == "transfer-encoding") continue;
    head += name + ": " + value + "\r\n";
  }
  const auto length = response.body.is_empty() ? std::optional<uint64_t>(0) : response.body.length();
  if (length) head += "content-length: " + std::to_string(*length) + "\r\n";
  keep = length.has_value() && may_keep;
  head += keep ? "connection: keep-alive\r\n\r\n" : "connection: close\r\n\r\n";
  return head;
}

// Answers handed over by handlers, on any thread, to the loop.
struct Mailbox {
  std::mutex mutex;
  std::deque<std::pair<uint64_t, Response>> answers;
  UniqueFd wake;  // an event counter the loop watches
  bool closed = false;

  void post(uint64_t connection, Response response) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;  // the loop has ended: the answer (and its descriptor) goes
      answers.emplace_back(connection, std::move(response));
    }
    ring();
  }
  void ring() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

// The responder of one request: the first answer goes to the loop; a responder dropped without
// an answer answers 500, so no connection waits for ever.
SchemeResponder responder_for(std::shared_ptr<Mailbox> mailbox, uint64_t connection) {
  struct Pending {
    Pending(std::shared_ptr<Mailbox> m, uint64_t c) : mailbox(std::move(m)), connection(c) {}
    ~Pending() {
      if (answered.exchange(true)) return;
      Response failed;
      failed.status = 500;
      mailbox->post(connection, std::move(failed));
    }
    std::shared_ptr<Mailbox> mailbox;
    uint64_t connection;
    std::atomic<bool> answered{false};
  };
  auto pending = std::make_shared<Pending>(std::move(mailbox), connection);
  return [pending](Response response) {
    if (!pending->answered.exchange(true)) pending->mailbox->post(pending->connection, std::move(response));
  };
}

struct Connection {
  enum class Phase { kHead, kWaiting, kWriting };
  uint64_t id = 0;
  UniqueFd socket;
  Phase phase = Phase::kHead;
  std::string input;                // received, not yet taken as a request
  bool peer_done = false;           // the peer has sent all it will send
  bool head_started = false;        // a byte of the next request has arrived
  Clock::time_point deadline;       // for the request head, or for progress while writing
  Clock::time_point last_progress;  // the last byte read or written, or the accept
  uint32_t socket_events = EPOLLIN;
  // The answer being written.
  bool head_only = false;
  bool keep = false;
  std::string out;  // the head, then pieces read from a body descriptor
  size_t out_at = 0;
  Body bytes;  // a body in memory
  size_t bytes_at = 0;
  UniqueFd source;  // a body read from a descriptor
  bool source_is_file = false;
  bool source_is_pipe = false;  // moved into the socket in the kernel, never copied out
  bool source_watched = false;
  std::optional<uint64_t> left;  // body bytes still to send, when known
};

}  // namespace

struct LoopbackServer::Loop {
  Loop(App& a, std::map<std::string, SchemeHandler> h, Limits l)
      : app(a), handlers(std::move(h)), limits(l), token(random_key()) {}

  App& app;
  std::map<std::string, SchemeHandler> handlers;
  Limits limits;
  std::string token;
  uint16_t port = 0;
  UniqueFd listener;
  UniqueFd poller;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  std::unordered_map<uint64_t, Connection> connections;
  uint64_t next_id = 1;
  std::atomic<bool> stopping{false};
  std::optional<Clock::time_point> accept_paused_until;
  std::thread thread;

  bool open();
  void run();
  void accept_all();
  bool make_room();
  void add_watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd, &e);
  }
  void change_watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    ::epoll_ctl(poller.get(), EPOLL_CTL_MOD, fd, &e);
  }
  void watch_socket(Connection& c, uint32_t events) {
    if (c.socket_events == events) return;
    c.socket_events = events;
    change_watch(c.socket.get(), c.id * 2, events);
  }
  // A body's descriptor is watched only while the loop waits for it: a pipe whose writer has
  // gone would report so for as long as it stays watched.
  void watch_source(Connection& c, bool on) {
    if (on == c.source_watched) return;
    if (on) {
      add_watch(c.source.get(), c.id * 2 + 1, EPOLLIN);
    } else {
      ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, c.source.get(), nullptr);
    }
    c.source_watched = on;
  }
  // Waits for room on the socket, or for more of the body.
  void wait_for_socket(Connection& c) {
    watch_source(c, false);
    watch_socket(c, EPOLLOUT);
  }
  void wait_for_source(Connection& c) {
    watch_socket(c, 0);
    watch_source(c, true);
  }
  void close(uint64_t id);
  void on_socket(uint64_t id, uint32_t events);
  void on_source(uint64_t id);
  void read_input(Connection& c);
  void take_requests(Connection& c);
  void handle_head(Connection& c, const std::string& head);
  void refuse(Connection& c, int status);
  void start_answer(Connection& c, Response response, bool may_keep);
  void write_some(Connection& c);
  void finish(Connection& c);
  void deliver_answers();
  void expire(Clock::time_point now);
  int wait_ms(Clock::time_point now) const;
};

bool LoopbackServer::Loop::open() {
  listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 128) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  port = ntohs(addr.sin_port);
  poller.reset(::epoll_create1(EPOLL_CLOEXEC));
  mailbox->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (poller.get() < 0 || mailbox->wake.get() < 0) return false;
  add_watch(listener.get(), kListenerTag, EPOLLIN);
  add_watch(mailbox->wake.get(), kWakeTag, EPOLLIN);
  return true;
}

void LoopbackServer::Loop::run() {
  std::vector<epoll_event> events(64);
  while (!stopping.load()) {
    const int n =
        ::epoll_wait(poller.get(), events.data(), static_cast<int>(events.size()), wait_ms(Clock::now()));
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(kAcceptPause);  // never spin
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenerTag) {
        accept_all();
      } else if (tag == kWakeTag) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(mailbox->wake.get(), &count, sizeof count);
      } else if (tag % 2 == 0) {
        on_socket(tag / 2, events[i].events);
      } else {
        on_source(tag / 2);
      }
    }
    deliver_answers();
    const auto now = Clock::now();
    expire(now);
    if (accept_paused_until && now >= *accept_paused_until) {
      accept_paused_until.reset();
      change_watch(listener.get(), kListenerTag, EPOLLIN);
    }
  }
}

// Until the next deadline; with none (no connection, or only ones waiting for their answer),
// until something happens: a connection, an answer, or the end.
int LoopbackServer::Loop::wait_ms(Clock::time_point now) const {
  std::optional<Clock::time_point> next = accept_paused_until;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting) next = next ? std::min(*next, c.deadline) : c.deadline;
  if (!next) return -1;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX - 1)) + 1;
}

void LoopbackServer::Loop::accept_all() {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Anything else (no descriptor left, no memory): the listener rests a moment and
      // the loop goes on; the waiting connections stay queued meanwhile.
      accept_paused_until = Clock::now() + kAcceptPause;
      change_watch(listener.get(), kListenerTag, 0);
      return;
    }
    UniqueFd socket(fd);
    if (connections.size() >= limits.connections && !make_room()) continue;  // every one is busy
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t id = next_id++;
    Connection& c = connections[id];
    c.id = id;
    c.socket = std::move(socket);
    c.last_progress = Clock::now();
    c.deadline = c.last_progress + limits.head_wait;
    add_watch(fd, id * 2, EPOLLIN);
    // The request usually arrives with the connection: read it at once.
    read_input(c);
  }
}

// Closes the connection that has moved no byte for longest: one idle between requests, or
// one whose peer takes no more of its answer (requests sent ahead and never read, say). A
// connection whose answer is still being made is left to it; false when every one is such.
bool LoopbackServer::Loop::make_room() {
  const Connection* stalest = nullptr;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting && (!stalest || c.last_progress < stalest->last_progress))
      stalest = &c;
  if (!stalest) return false;
  close(stalest->id);
  return true;
}

void LoopbackServer::Loop::close(uint64_t id) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, it->second.socket.get(), nullptr);
  if (it->second.source_watched) ::epoll_ctl(poller.get(), EPOLL_CTL_DEL, it->second.source.get(), nullptr);
  connections.erase(it);  // the socket and any body descriptor close here
}

void LoopbackServer::Loop::on_socket(uint64_t id, uint32_t events) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  Connection& c = it->second;
  switch (c.phase) {
    case Connection::Phase::kHead:
      read_input(c);
      break;
    case Connection::Phase::kWaiting:
      // Nothing is read while a request is served; only a connection that is gone for good
      // is reported here, and its answer is not wanted any more.
      if (events & (EPOLLHUP | EPOLLERR)) close(id);
      break;
    case Connection::Phase::kWriting:
      if (events & (EPOLLHUP | EPOLLERR)) return close(id);  // nothing can be written any more
      write_some(c);
      break;
  }
}

void LoopbackServer::Loop::on_source(uint64_t id) {
  const auto it = connections.find(id);
  if (it != connections.end() && it->second.phase == Connection::Phase::kWriting) write_some(it->second);
}

void LoopbackServer::Loop::read_input(Connection& c) {
  const uint64_t id = c.id;
  // A head never grows past the limit: beyond it, nothing more is read before it is refused.
  while (!c.peer_done && c.input.size() < kMaxHead) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.socket.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      c.input.append(chunk, static_cast<size_t>(n));
      c.last_progress = Clock::now();
      if (!c.head_started) {
        c.head_started = true;
        c.deadline = c.last_progress + limits.head_wait;
      }
      continue;
    }
    if (n == 0) {
      c.peer_done = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return close(id);
  }
  take_requests(c);
}

void LoopbackServer::Loop::take_requests(Connection& c) {
  if (c.phase != Connection::Phase::kHead) return;
  const size_t end = c.input.find("\r\n\r\n");
  if (end != std::string::npos && end + 4 <= kMaxHead) {
    const std::string head = c.input.substr(0, end);
    c.input.erase(0, end + 4);
    return handle_head(c, head);
  }
  if (end != std::string::npos || c.input.size() >= kMaxHead) return refuse(c, 431);
  if (c.peer_done) close(c.id);  // nothing more will come
}

void LoopbackServer::Loop::refuse(Connection& c, int status) {
  Response refusal;
  refusal.status = status;
  start_answer(c, std::move(refusal), false);
}

void LoopbackServer::Loop::handle_head(Connection& c, const std::string& head) {
  // Request line.
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return refuse(c, 400);
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  Headers headers;
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  bool has_body = false;
  size_t hosts = 0;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    const auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    std::string name = to_lower_ascii(h.substr(0, colon));
    if (name == "content-length" && value != "0") has_body = true;
    if (name == "transfer-encoding") has_body = true;
    if (name == "host") ++hosts;
    headers.emplace_back(std::move(name), std::move(value));
  }
  // Nothing but GET and HEAD without a body, for this very host (named once), is answered.
  const auto host = find_header(headers, "host");
  if (hosts != 1 || *host != "127.0.0.1:" + std::to_string(port) || has_body) return refuse(c, 400);
  if (method != "GET" && method != "HEAD") return refuse(c, 405);
  // "/<token>/<scheme>/<rest>"
  const std::string prefix = "/" + token + "/";
  bool token_ok = target.size() >= prefix.size();
  unsigned char diff = 0;
  for (size_t i = 0; token_ok && i < prefix.size(); ++i)
    diff |= static_cast<unsigned char>(target[i] ^ prefix[i]);
  token_ok = token_ok && diff == 0;
  const std::string rest = token_ok ? target.substr(prefix.size()) : std::string();
  const auto slash = rest.find('/');
  const auto handler = slash == std::string::npos ? handlers.end() : handlers.find(rest.substr(0, slash));
  if (!token_ok || handler == handlers.end()) return refuse(c, 404);

  SchemeRequest request;
  request.method = method;
  request.uri = handler->first + "://localhost/" + rest.substr(slash + 1);
  request.headers = std::move(headers);
  request.webview_label = "main";
  request.via_media_endpoint = true;
  c.phase = Connection::Phase::kWaiting;
  c.head_only = method == "HEAD";
  watch_socket(c, 0);
  // The handler answers now or from another thread; either way the answer comes back through
  // the mailbox.
  handler->second(app, std::move(request), responder_for(mailbox, c.id));
}

void LoopbackServer::Loop::deliver_answers() {
  std::deque<std::pair<uint64_t, Response>> answers;
  {
    std::lock_guard lock(mailbox->mutex);
    answers.swap(mailbox->answers);
  }
  for (auto& [id, response] : answers) {
    const auto it = connections.find(id);
    if (it == connections.end() || it->second.phase != Connection::Phase::kWaiting) continue;
    start_answer(it->second, std::move(response), true);
  }
}

void LoopbackServer::Loop::start_answer(Connection& c, Response response, bool may_keep) {
  c.out = response_head(response, may_keep, c.keep);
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

void LoopbackServer::Loop::expire(Clock::time_point now) {
  std::vector<uint64_t> late;
  for (const auto& [id, c] : connections)
    if (c.phase != Connection::Phase::kWaiting && now >= c.deadline) late.push_back(id);
  for (const uint64_t id : late) close(id);
}

LoopbackServer::LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers)
    : LoopbackServer(app, std::move(handlers), Limits{}) {}

LoopbackServer::LoopbackServer(App& app, std::map<std::string, SchemeHandler> handlers, Limits limits)
    : loop_(std::make_unique<Loop>(app, std::move(handlers), limits)) {}

LoopbackServer::~LoopbackServer() {
  loop_->stopping = true;
  if (loop_->thread.joinable()) {
    loop_->mailbox->ring();
    loop_->thread.join();
  }
  std::deque<std::pair<uint64_t, Response>> dropped;
  {
    std::lock_guard lock(loop_->mailbox->mutex);
    loop_->mailbox->closed = true;
    dropped.swap(loop_->mailbox->answers);
  }
}

bool LoopbackServer::start() {
  if (!loop_->open()) return false;
  try {
    loop_->thread = std::thread([loop = loop_.get()] {
      set_thread_name("media-endpoint");
      guarded([loop] { loop->run(); });
    });
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

uint16_t LoopbackServer::port() const { return loop_->port; }
const std::string& LoopbackServer::token() const { return loop_->token; }
std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(loop_->port); }
std::string LoopbackServer::base() const { return origin() + "/" + loop_->token + "/"; }

}  // namespace shell
